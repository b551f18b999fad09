#include "src/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

FILE* openRegular(const std::string& path, const char* mode) {
  bool write = mode[0] == 'w';
  // Non-blocking: opening a FIFO waits for its other end otherwise.
  int flags = (write ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), flags, 0666);  // as fopen, before the umask
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (write && ftruncate(fd, 0) != 0)) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

std::string keepAside(const std::string& path, const char* suffix) {
  for (int n = 0; n < 1000; n++) {
    std::string to = path + suffix + (n ? "." + std::to_string(n) : std::string());
    // Both fail when the name is taken, so nothing is ever replaced; a hard link serves
    // file systems without the no-replace rename.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EINVAL || errno == ENOSYS) {
      if (link(path.c_str(), to.c_str()) == 0) {
        unlink(path.c_str());
        return to;
      }
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
