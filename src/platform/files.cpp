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
#include <functional>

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

// The last step of a save: the complete new file *tmp in the folder dir put at `name`; 0, or the
// errno of what failed. One that renames the new file on the way leaves its name in *tmp.
using PutStep = std::function<int(int dir, const std::string& name, std::string* tmp)>;

static int renameOver(int dir, const std::string& name, std::string* tmp) {
  if (int e = injected(FileStep::rename)) return e;
  return renameat(dir, tmp->c_str(), dir, name.c_str()) == 0 ? 0 : errno;
}

// The new file in the folder dir, put over `name` by `put` (a rename when null) once it is
// complete; 0, or the errno of the step that failed (the new file is then gone). unnamed: a file
// without a name until it is synced (where the file system has such files), so that a kill while
// it is written leaves nothing; it is given one just before the rename. old: the file replaced,
// or null.
static int saveBeside(int dir, const std::string& name, const struct stat* old, const void* data, size_t size,
                      bool unnamed, const PutStep& put) {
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
  if (!err) err = put ? put(dir, name, &tmp) : renameOver(dir, name, &tmp);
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

// The folder of path, open (-1 when it cannot be), its path (as in path: with its separator, empty
// for none) in *folder when given, and the file's name in it in *name.
static int openFolderOf(const std::string& path, std::string* folder, std::string* name) {
  size_t at = path.rfind('/') + 1;  // 0 without one
  *name = path.substr(at);
  if (folder) *folder = path.substr(0, at);
  return open(at ? path.substr(0, at).c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The name the complete new file of a save where links are refused has while the old file is
// renamed to `aside` (a name beside it) and it goes over the path: "." + aside + ".vxrs-new".
static const char readyEnd[] = ".vxrs-new";
static std::string readyName(const std::string& aside) { return "." + aside + readyEnd; }

// The aside name the entry n is the ready name for, when n is one for the file `name` (the aside
// name: name, a dot, lower-case letters, and a dot and digits or not); empty for any other name.
static std::string readyFor(const std::string& name, const char* n) {
  size_t len = strlen(n), end = strlen(readyEnd);
  if (n[0] != '.' || len < 1 + name.size() + end || strcmp(n + len - end, readyEnd) != 0) return std::string();
  std::string aside(n + 1, len - 1 - end);
  if (aside.compare(0, name.size(), name) != 0) return std::string();
  const char* p = aside.c_str() + name.size();
  if (*p++ != '.' || !islower((unsigned char)*p)) return std::string();
  while (islower((unsigned char)*p)) p++;
  if (*p == '.' && isdigit((unsigned char)p[1])) {
    for (p++; isdigit((unsigned char)*p);) p++;
  }
  return *p ? std::string() : aside;
}

// f on the name of each entry of the folder dir until it returns false.
template <class F>
static void eachEntry(int dir, F f) {
  int fd = dup(dir);
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) {
    if (fd >= 0) close(fd);
    return;
  }
  while (dirent* e = readdir(d)) {
    if (!f(e->d_name)) break;
  }
  closedir(d);
}

// Removes what a killed save left: regular files named tmpPrefix(name) and six letters or
// digits, in the folder dir, that no live save holds locked (another copy of the program may
// be saving the same file), and, while a file is at `name`, ready names (readyFor) no save
// holds, and nothing else. Without a file at `name`, a ready one is the save that a kill stopped
// after the old file moved: the start puts it there (finishCutSave).
static void removeLeftovers(int dir, const std::string& name) {
  std::string prefix = tmpPrefix(name);
  struct stat st;
  bool here = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  eachEntry(dir, [&](const char* n) {
    bool leftover = here && !readyFor(name, n).empty();
    if (strncmp(n, prefix.c_str(), prefix.size()) == 0 && strlen(n) == prefix.size() + tmpLetters) {
      leftover = true;
      for (const char* c = n + prefix.size(); *c; c++) leftover = leftover && isalnum((unsigned char)*c);
    }
    int fd = -1;
    if (leftover && unheld(dir, n, &fd)) unlinkat(dir, n, 0);
    if (fd >= 0) close(fd);
    return true;
  });
}

// The new file in target's folder, put over target itself by `put` (a rename when null); old is
// the file replaced, whose mode and owner the new one takes (null: as a new file).
static bool replaceAt(const std::string& target, const struct stat* old, const void* data, size_t size,
                      const PutStep& put = nullptr) {
  std::string name;
  int dir = openFolderOf(target, nullptr, &name);
  if (dir < 0) return false;
  removeLeftovers(dir, name);
  int err = saveBeside(dir, name, old, data, size, true, put);
  if (err == notNamed) err = saveBeside(dir, name, old, data, size, false, put);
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

// f tried on the names that keep `path` aside, path + suffix, then path + suffix + ".1", ".2",
// ..., until it does not fail with EEXIST (0 when it took the name, else an errno): the name it
// took, or empty (errno set).
template <class F>
static std::string onAsideName(const std::string& path, const char* suffix, F f) {
  for (int n = 0; n < 1000; n++) {
    std::string to = path + suffix + (n ? "." + std::to_string(n) : std::string());
    int err = f(to);
    if (!err) return to;
    if (err != EEXIST) {
      errno = err;
      return std::string();
    }
  }
  errno = EEXIST;
  return std::string();
}

// The last step of a save where links are refused, so that the old file can have only one name:
// it is renamed to the first free aside name only now that the new file is complete, the new file
// then over the path, and the old one back when that fails. Before each rename of the old file
// the new one takes the ready name of that aside name (readyName), so that a kill between the two
// renames leaves it where the next start finds it (finishCutSave). *aside: the name the old file
// has (empty when it was gone or is back); *notMoved: why no name could be had (0 when one was).
static int putMovingAside(int dir, const std::string& name, const char* suffix, std::string* tmp, std::string* aside,
                          int* notMoved) {
  if ((*notMoved = injected(FileStep::moveAside))) return *notMoved;
  *aside = onAsideName(name, suffix, [&](const std::string& to) {
    struct stat st;
    if (fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    std::string ready = readyName(to);
    // EEXIST: the ready name of another copy's save in progress.
    if (renameat2(dir, tmp->c_str(), dir, ready.c_str(), RENAME_NOREPLACE) != 0) return errno;
    *tmp = ready;
    return renameat2(dir, name.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  });
  if (aside->empty() && errno != ENOENT) return *notMoved = errno;  // ENOENT: gone meanwhile, nothing to keep
  int err = renameOver(dir, name, tmp);
  if (err && !aside->empty() && renameat2(dir, aside->c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0)
    aside->clear();
  return err;
}

// Whether two paths are one directory entry's file (links not followed).
static bool sameEntry(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sameFile(sa, sb);
}

// saveKeepingAside, its aside names made with suffix.
static bool keepAside(const std::string& path, const char* suffix, const std::string& why,
                      bool (*takes)(const std::string& file), const void* data, size_t size, std::string* line) {
  // A hard link of the entry itself first: the file stays at its path until the new one replaces it.
  bool refused = false;
  std::string kept = onAsideName(path, suffix, [&](const std::string& to) {
    if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return 0;
    refused = refusesLinks(errno);
    return errno;
  });
  int err = errno, notMoved = 0;
  bool saved = false;
  if (refused) {
    // The entry itself is replaced, as a new file: the kept one's mode and a link's target stay
    // the kept file's.
    std::string aside;
    saved = replaceAt(path, nullptr, data, size, [&](int dir, const std::string& name, std::string* tmp) {
      return putMovingAside(dir, name, suffix, tmp, &aside, &notMoved);
    });
    err = errno;
    if (!aside.empty()) kept = path.substr(0, path.rfind('/') + 1) + aside;
  } else if (!kept.empty()) {
    saved = replaceAt(path, nullptr, data, size);
    err = errno;
    // Not saved: the file is at its path as it was, and only there, unless another file took the
    // path meanwhile.
    if (!saved && sameEntry(path, kept) && unlink(kept.c_str()) == 0) kept.clear();
  } else if (!pathExists(path)) {
    return saveFile(path, data, size, line);  // gone meanwhile: nothing to keep
  } else {
    notMoved = err;
  }
  if (notMoved) {
    std::string text = folder_shown(path) + why + " and cannot be moved aside (" + strerror(notMoved) + "): not saved";
    printf("%s\n", text.c_str());
    if (line) *line = text;
    return false;
  }
  // What the aside name holds is another copy's save when that copy saved over the file judged
  // before it was taken (that copy kept the file itself): it is replaced as any save replaces
  // it, and this save kept nothing.
  if (!kept.empty() && takes(kept) && unlink(kept.c_str()) == 0) kept.clear();
  if (!kept.empty()) printf("%s%s: kept as %s\n", folder_shown(path).c_str(), why.c_str(), folder_shown(kept).c_str());
  if (!saved) return saveFailed(path, err, line);
  if (line) line->clear();
  return true;
}

bool saveKeepingAside(const std::string& path, const std::string& why, bool (*takes)(const std::string& file),
                      const void* data, size_t size, std::string* line) {
  return keepAside(path, ".bad", why, takes, data, size, line);
}

void finishCutSave(const std::string& path) {
  if (pathExists(path)) return;
  std::string folder, name;
  int dir = openFolderOf(path, &folder, &name);
  if (dir < 0) return;
  eachEntry(dir, [&](const char* n) {
    std::string aside = readyFor(name, n);
    int held = -1;
    // One no save holds: a copy still in its save holds its new file.
    if (aside.empty() || !unheld(dir, n, &held)) {
      if (held >= 0) close(held);
      return true;
    }
    std::string ready = folder_shown(folder + n);
    bool put = renameat2(dir, n, dir, name.c_str(), RENAME_NOREPLACE) == 0;
    int err = errno;
    close(held);
    if (put) {
      fsync(dir);
      printf("%s: the last save was cut short and is completed now", folder_shown(path).c_str());
      if (pathExists(folder + aside)) printf("; the file it replaces is kept as %s", folder_shown(folder + aside).c_str());
      printf("\n");
    } else if (err != EEXIST) {
      printf("%s is not there: the last save, cut short, is in %s (%s)\n", folder_shown(path).c_str(), ready.c_str(),
             strerror(err));
    }
    return false;
  });
  close(dir);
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
