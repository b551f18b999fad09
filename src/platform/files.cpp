#include "src/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/platform/fileid.h"
#include "src/platform/folder.h"

int (*files_stepHook)(FileStep step);

// Why what stat found is not a file to open: EISDIR for a folder, EINVAL for the others.
static int notRegular(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : EINVAL; }

int openRegularFd(const std::string& path, bool write) {
  // Anything but a regular file is refused before it is opened: a device may act on an open.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = notRegular(st);
    return -1;
  }
  // Non-blocking: opening a FIFO put there since waits for its other end otherwise.
  int flags = (write ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), flags, 0666);  // as fopen, before the umask
  if (fd < 0) return -1;
  bool known = fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = known ? notRegular(st) : EINVAL;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 || (write && ftruncate(fd, 0) != 0)) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

FILE* openRegular(const std::string& path, const char* mode) {
  int fd = openRegularFd(path, false);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

// The errno a test makes this step fail with; 0 for none.
static int injected(FileStep step) { return files_stepHook ? files_stepHook(step) : 0; }

// The new file's name while it is written: hidden, and marked as this program's, so that it
// is never a name a player gives a file of their own.
static std::string tmpPrefix(const std::string& name) { return "." + name + ".vxrs-tmp-"; }
static const size_t tmpLetters = 6;

// f tried on names tmpPrefix(name) and six letters or digits until it finds one not taken:
// its result, -1 (errno set) when it failed.
template <class F>
static int onFreshName(const std::string& name, std::string* tmp, F f) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static uint32_t counter;
  for (int tries = 0; tries < 100; tries++) {
    uint8_t r[tmpLetters];
    if (getrandom(r, sizeof r, GRND_NONBLOCK) != (ssize_t)sizeof r) {
      uint32_t x = (uint32_t)getpid() * 2654435761u + ++counter * 40503u;
      for (uint8_t& b : r) b = (uint8_t)(x >>= 5);
    }
    *tmp = tmpPrefix(name);
    for (uint8_t b : r) *tmp += letters[b % 62];
    int rc = f(tmp->c_str());
    if (rc >= 0 || errno != EEXIST) return rc;
  }
  return -1;
}

// All of data to fd; 0, or the errno of the write that failed.
static int writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (int e = injected(FileStep::write)) return e;
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    size -= (size_t)n;
  }
  return 0;
}

// A save holds an exclusive lock on its new file from its creation until the rename, so that
// the sweep of another copy saving in the same folder leaves it alone (removeLeftovers). Where
// the file system has no locks the save goes on without one. False when another process
// holds it: a sweep that took the file for a leftover in the moment after it was made.
static bool lockNew(int fd) {
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc == 0 || errno != EWOULDBLOCK;
}

// Whether the name in dir is still the file fd holds.
static bool stillNamed(int dir, const char* name, int fd) {
  struct stat named, held;
  return fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 && sameFile(named, held);
}

// Returned by saveBeside when the unnamed file could not be given a name.
static const int notNamed = -1;

// The new file in the folder dir, renamed over `name` once it is complete; 0, or the errno of
// the step that failed (the new file is then gone). unnamed: a file without a name until it is
// synced (where the file system has such files), so that a kill while it is written leaves
// nothing; it is given one just before the rename. old: the file replaced, or null.
static int saveBeside(int dir, const std::string& name, const struct stat* old, const void* data, size_t size,
                      bool unnamed) {
  std::string tmp;
  int err = injected(FileStep::create);
  int fd = -1;
  if (!err && unnamed) fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) lockNew(fd);  // before it has a name, so nobody else can have it
  if (!err && fd < 0) {
    unnamed = false;
    fd = onFreshName(name, &tmp, [&](const char* n) {
      int f = openat(dir, n, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (f < 0) return f;
      // A sweep that locked the file in the moment before this save did takes it for a
      // leftover and removes it: another name then.
      if (!injected(FileStep::lock) && lockNew(f) && stillNamed(dir, n, f)) return f;
      close(f);
      errno = EEXIST;
      return -1;
    });
  }
  if (fd < 0) return err ? err : errno;
  if (old) {
    // Where they cannot be kept, the file is saved as this process creates files.
    if (old->st_uid != geteuid() || old->st_gid != getegid()) (void)!fchown(fd, old->st_uid, old->st_gid);
    (void)!fchmod(fd, old->st_mode & 07777);
  }
  err = writeAll(fd, data, size);
  if (!err && !(err = injected(FileStep::sync)) && fsync(fd) != 0) err = errno;
  if (!err && unnamed) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int rc = injected(FileStep::name) ? -1 : onFreshName(name, &tmp, [&](const char* n) {
      int r = linkat(AT_FDCWD, self.c_str(), dir, n, AT_SYMLINK_FOLLOW);
      return r != 0 && errno == ENOENT ? linkat(fd, "", dir, n, AT_EMPTY_PATH) : r;  // without /proc
    });
    if (rc != 0) {
      close(fd);
      return notNamed;
    }
  }
  if (!err) err = injected(FileStep::close);
  // The lock stays with a second descriptor until the rename is done.
  int hold = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // Closed in every case; an error the disk reports only now fails the save too.
  if (close(fd) != 0 && !err) err = errno;
  if (!err && !(err = injected(FileStep::rename)) && renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err && !tmp.empty()) unlinkat(dir, tmp.c_str(), 0);
  if (hold >= 0) close(hold);
  return err;
}

// Links the kernel follows in one path before it says ELOOP (MAXSYMLINKS): a chain the read
// of the file follows is followed by its save.
static const int linkLimit = 40;

// The file a path names: symbolic links followed, dangling ones too, so that a save lands
// where the link says; false (errno set) for a loop of links.
static bool linkTarget(const std::string& path, std::string* target) {
  *target = path;
  for (int hops = 0;; hops++) {
    struct stat st;
    if (lstat(target->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (hops == linkLimit) break;
    char to[PATH_MAX];
    ssize_t n = readlink(target->c_str(), to, sizeof to - 1);
    if (n <= 0) return false;
    to[n] = 0;
    size_t slash = target->rfind('/');
    *target = to[0] == '/' || slash == std::string::npos ? std::string(to) : target->substr(0, slash + 1) + to;
  }
  errno = ELOOP;
  return false;
}

// Whether the leftover n in dir is a regular file no live save holds: true with it locked by
// this process (through *fd, to be closed) and still under that name.
static bool unheld(int dir, const char* n, int* fd) {
  *fd = -1;
  struct stat st;
  // Nothing but a regular file is opened: a device may act on an open.
  if (fstatat(dir, n, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  const int how = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  *fd = openat(dir, n, O_RDONLY | how);
  if (*fd < 0) *fd = openat(dir, n, O_WRONLY | how);  // a file saved with a write-only mode
  if (*fd < 0) return false;
  struct stat held;
  if (fstat(*fd, &held) != 0 || !S_ISREG(held.st_mode) || flock(*fd, LOCK_EX | LOCK_NB) != 0) return false;
  // Renamed away by its save, or removed by another sweep, since the folder was read.
  return stillNamed(dir, n, *fd);
}

// Removes what a killed save left: regular files named tmpPrefix(name) and six letters or
// digits, in the folder dir, that no live save holds locked (another copy of the program may
// be saving the same file), and nothing else.
static void removeLeftovers(int dir, const std::string& name) {
  int fd = dup(dir);
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) {
    if (fd >= 0) close(fd);
    return;
  }
  std::string prefix = tmpPrefix(name);
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (strncmp(n, prefix.c_str(), prefix.size()) != 0 || strlen(n) != prefix.size() + tmpLetters) continue;
    bool six = true;
    for (const char* c = n + prefix.size(); *c; c++) six = six && isalnum((unsigned char)*c);
    int fd = -1;
    if (six && unheld(dir, n, &fd)) unlinkat(dir, n, 0);
    if (fd >= 0) close(fd);
  }
  closedir(d);
}

// The new file in target's folder, renamed over target itself; old is the file replaced, whose
// mode and owner the new one takes (null: as a new file).
static bool replaceAt(const std::string& target, const struct stat* old, const void* data, size_t size) {
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  removeLeftovers(dir, name);
  int err = saveBeside(dir, name, old, data, size, true);
  if (err == notNamed) err = saveBeside(dir, name, old, data, size, false);
  // The rename on the disk too; where a folder cannot be synced, nothing more can be done.
  if (!err && !injected(FileStep::syncFolder)) fsync(dir);
  close(dir);
  errno = err;
  return !err;
}

bool replaceFile(const std::string& path, const void* data, size_t size) {
  std::string target;
  if (!linkTarget(path, &target)) return false;
  // The old file is checked as writing it in place would: a regular file this process may
  // write. Nothing else at the path is opened, so a FIFO or a device is never touched.
  struct stat st;
  bool had = stat(target.c_str(), &st) == 0;
  if (!had && errno != ENOENT) return false;
  if (had && !S_ISREG(st.st_mode)) {
    errno = notRegular(st);
    return false;
  }
  if (had && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
  return replaceAt(target, had ? &st : nullptr, data, size);
}

// The line of a save that failed with err: printed, and in *line when given. False.
static bool saveFailed(const std::string& path, int err, std::string* line) {
  const char* gone = folder_gone(path);
  std::string text = "can't write " + folder_shown(path) + ": " + (gone ? gone : fileErrorText(err));
  printf("%s\n", text.c_str());
  // The log, when it was in that folder, went with it: the line goes where errors go too.
  if (gone && !sameFileFds(1, 2)) fprintf(stderr, "%s\n", text.c_str());
  if (line) *line = text;
  return false;
}

bool saveFile(const std::string& path, const void* data, size_t size, std::string* line) {
  if (replaceFile(path, data, size)) {
    if (line) line->clear();
    return true;
  }
  return saveFailed(path, errno, line);
}

// Where a file system has no hard links, or refuses this one (a file of another user's).
static bool refusesLinks(int err) { return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS; }

// Gives the entry at path (a symbolic link itself, not what it points to) the name path + suffix
// (".bad", then ".bad.1", ".bad.2", ...), never over an existing file: a hard link, so that it
// stays at its path too, or, where links are refused, a rename (then *moved). That name, or empty
// (errno set) when none could be taken.
static std::string keepAside(const std::string& path, const char* suffix, bool* moved) {
  bool links = true;
  for (int n = 0; n < 1000; n++) {
    std::string to = path + suffix + (n ? "." + std::to_string(n) : std::string());
    // Both fail when the name is taken, so nothing is ever replaced.
    int rc = links ? linkat(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), 0) : -1;
    if (rc != 0 && links && refusesLinks(errno)) links = false;
    if (!links) rc = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc == 0) {
      *moved = !links;
      return to;
    }
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
}

// Whether two paths are one directory entry's file (links not followed).
static bool sameEntry(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sameFile(sa, sb);
}

bool saveKeepingAside(const std::string& path, const std::string& why, const void* data, size_t size,
                      std::string* line) {
  bool moved = false;
  std::string kept = keepAside(path, ".bad", &moved);
  if (kept.empty()) {
    int err = errno;
    if (!pathExists(path)) return saveFile(path, data, size, line);  // gone meanwhile: nothing to keep
    std::string text = folder_shown(path) + why + " and cannot be moved aside (" + strerror(err) + "): not saved";
    printf("%s\n", text.c_str());
    if (line) *line = text;
    return false;
  }
  auto sayKept = [&] {
    printf("%s%s: kept as %s\n", folder_shown(path).c_str(), why.c_str(), folder_shown(kept).c_str());
  };
  // The entry itself is replaced, as a new file: the kept one's mode and a link's target stay
  // the kept file's.
  if (replaceAt(path, nullptr, data, size)) {
    sayKept();
    if (line) line->clear();
    return true;
  }
  int err = errno;
  // Not saved: the file is at its path as it was, and only there, unless another file took the
  // path meanwhile.
  bool back = moved ? renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0
                    : sameEntry(path, kept) && unlink(kept.c_str()) == 0;
  if (!back) sayKept();
  return saveFailed(path, err, line);
}

std::string fileErrorText(int err) { return err == EINVAL ? "not a regular file" : strerror(err); }

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
