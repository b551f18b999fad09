#include "src/platform/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "src/platform/fileid.h"
#include "src/printable.h"

namespace {

struct Held {
  int fd;              // O_PATH: it grants no access, only the folder's identity
  std::string prefix;  // "/proc/self/fd/N/"
  std::string path;    // where it was when it was taken
};

// Set at start-up, read from then on; never closed (the process needs them to its end).
std::vector<Held>& held() {
  static std::vector<Held> folders;
  return folders;
}

// The held folder whose prefix starts path, or null.
const Held* holding(const std::string& path) {
  for (const Held& h : held()) {
    if (path.compare(0, h.prefix.size(), h.prefix) == 0) return &h;
  }
  return nullptr;
}

}  // namespace

std::string folder_hold(const std::string& path) {
  if (path.empty()) return path;  // no folder known: names relative to the working folder
  int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return path;
  struct stat st, other;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return path;
  }
  for (const Held& h : held()) {
    if (fstat(h.fd, &other) == 0 && sameFile(st, other)) {
      close(fd);
      return h.prefix;
    }
  }
  // The kernel resolves /proc/self/fd/N to the folder the descriptor holds, whatever its path
  // is now; without /proc the prefix would lead nowhere.
  std::string prefix = "/proc/self/fd/" + std::to_string(fd) + "/";
  if (stat(prefix.c_str(), &other) != 0 || !sameFile(st, other)) {
    close(fd);
    return path;
  }
  held().push_back({fd, prefix, path.back() == '/' ? path : path + "/"});
  return prefix;
}

std::string folder_path(const std::string& path) {
  const Held* h = holding(path);
  if (!h) return path;
  std::string rest = path.substr(h->prefix.size());
  char now[PATH_MAX];
  std::string link = h->prefix.substr(0, h->prefix.size() - 1);
  ssize_t n = readlink(link.c_str(), now, sizeof now);
  // A path the system cannot give (longer than it writes out) is shown as the one it had.
  if (n <= 0 || (size_t)n == sizeof now) return h->path + rest;
  std::string folder(now, (size_t)n);
  // A removed folder reads as its last path followed by this; a folder that has that name
  // is the one held.
  static const std::string removed = " (deleted)";
  size_t at = folder.size() - std::min(folder.size(), removed.size());
  struct stat named, kept;
  if (at > 0 && folder.compare(at, removed.size(), removed) == 0 &&
      !(stat(folder.c_str(), &named) == 0 && fstat(h->fd, &kept) == 0 && sameFile(named, kept)))
    folder.resize(at);
  if (folder.back() != '/') folder += '/';
  return folder + rest;
}

std::string folder_shown(const std::string& path) { return printable(folder_path(path)); }

const char* folder_gone(const std::string& path) {
  const Held* h = holding(path);
  struct stat st;
  // A removed folder has no link left; a move to another file system is a copy and a removal.
  if (!h || fstat(h->fd, &st) != 0 || st.st_nlink > 0) return nullptr;
  return "the program folder was removed or moved to another file system while the program ran";
}
