// Writes the end-to-end test image into a program folder: vxtestimage [--replace] [folder]
// A file already at its name is replaced only when it is a test image (of any build), or with
// --replace; any other is kept as it is, with a line that says so, and the exit code is 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/testimage/testimage.h"

namespace {

// Why the file at path may not be replaced; empty when it may (none there, or a test image).
// A FIFO or a device is never opened: reading one could wait or act on it.
std::string keepReason(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : "can't look at it: " + std::string(strerror(errno));
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::string why = fd < 0 ? "can't read it: " + std::string(strerror(errno)) : "not a regular file";
    if (fd >= 0) close(fd);
    return why;
  }
  std::vector<uint8_t> bytes;
  // A test image is 4 MiB: a larger file is none, and is not read whole.
  if (st.st_size == 4 << 20) {
    bytes.resize((size_t)st.st_size);
    size_t got = 0;
    for (ssize_t n; got < bytes.size() && (n = read(fd, bytes.data() + got, bytes.size() - got)) > 0;) got += (size_t)n;
    bytes.resize(got);
  }
  close(fd);
  return testimage_is(bytes) ? "" : "not a test image";
}

// The image at path, whole: written beside it under a name of its own, then renamed over it, so
// a file there (or a link's target) is never left cut short. False, errno set, when it failed.
bool writeWhole(const std::string& folder, const std::string& path, const std::vector<uint8_t>& image) {
  std::string tmp = folder + ".vxtestimage-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  for (size_t at = 0; ok && at < image.size();) {
    ssize_t n = write(fd, image.data() + at, image.size() - at);
    ok = n > 0;
    if (ok) at += (size_t)n;
  }
  ok = close(fd) == 0 && ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool replace = false;
  std::string folder;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--replace")) {
      replace = true;
    } else if (argv[i][0] == '-' || !folder.empty()) {
      fprintf(stderr, "usage: vxtestimage [--replace] [folder]\n");
      return 2;
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty()) folder = ".";
  if (folder.back() != '/') folder += '/';
  std::string path = folder + "Vexaris (USA).sfc";
  std::string why = replace ? "" : keepReason(path);
  if (!why.empty()) {
    fprintf(stderr, "vxtestimage: %s is kept (%s; --replace writes over it)\n", path.c_str(), why.c_str());
    return 1;
  }
  std::vector<uint8_t> image;
  if (!testimage_buildDefault(image, VX_ROM_CRC32)) {
    fprintf(stderr, "vxtestimage: could not build the image\n");
    return 1;
  }
  if (!writeWhole(folder, path, image)) {
    fprintf(stderr, "vxtestimage: can't write %s: %s\n", path.c_str(), strerror(errno));
    return 1;
  }
  printf("wrote %s (CRC-32 %08X)\n", path.c_str(), (unsigned)VX_ROM_CRC32);
  return 0;
}
