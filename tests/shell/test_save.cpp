// Saving over the player's files: the battery file, the settings and the image copy are
// replaced whole or not at all, whatever fails or stops the program on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "folder_test.h"
#include "src/controls.h"
#include "src/platform/fileid.h"
#include "src/platform/files.h"
#include "src/platform/folder.h"
#include "src/settings.h"

using SettingsRecord = Settings;

namespace {

enum Which { battery, settings };
const Which both[] = {battery, settings};
const char* const names[] = {"vxrs.srm", "settings.ini"};

FileStep failAt;
// The unnamed new file cannot be named, so the save starts again with a file named from the
// start; then failAt fails in that second try.
bool namedFile, secondTry;
int failHook(FileStep step) {
  if (namedFile && step == FileStep::name) {
    secondTry = true;
    return EIO;
  }
  return step == failAt && (!namedFile || secondTry) ? EIO : 0;
}
int stopHook(FileStep step) {
  if (step == failAt) raise(SIGSTOP);
  return 0;
}

// Runs f in a child whose standard output goes into a pipe; what it printed. The child ends
// with f.
template <class F>
std::string inChild(F f) {
  ChildResult r = runInChild([&](int fd) {
    dup2(fd, 1);
    f();
  });
  if (r.status >= 0 && !WIFEXITED(r.status)) r.out += "[child ended by signal " + std::to_string(WTERMSIG(r.status)) + "]";
  return r.out;
}

const std::string gone = "the program folder was removed or moved to another file system while the program ran";

// How the folder takes links, as a seccomp filter makes it for a child: as usual; the link of
// the old file refused (a file of another user's under protected hard links), the new file's own
// link that names it taken; or, as on a FAT stick, every link refused and no unnamed files.
enum Links { linksTaken, oldFileLinkRefused, noLinks };
const char* const linkRows[] = {"links taken", "the old file's link refused", "no links"};

// The system calls that change a folder (a name made, renamed, linked or removed) that this
// architecture has; the architecture as seccomp names it (0: none known, the tests skipped).
const long folderCalls[] = {
#ifdef SYS_open
    SYS_open, SYS_creat, SYS_rename, SYS_unlink, SYS_link, SYS_symlink, SYS_mkdir, SYS_rmdir, SYS_mknod,
#endif
    SYS_openat, SYS_openat2, SYS_renameat, SYS_renameat2, SYS_unlinkat, SYS_linkat, SYS_symlinkat, SYS_mkdirat,
    SYS_mknodat};
#ifdef SYS_open
const long sysOpen = SYS_open, sysLink = SYS_link;
#else
const long sysOpen = -1, sysLink = -1;
#endif
// The calls that sync a file to the disk, supervised where a test asks to see them.
const long syncCalls[] = {SYS_fsync, SYS_fdatasync};
#if defined(__x86_64__)
const uint32_t auditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
const uint32_t auditArch = AUDIT_ARCH_AARCH64;
#else
const uint32_t auditArch = 0;
#endif

// A child run under supervise: its exit status and what it printed; `skip` says why it could not
// be run so.
struct Supervised {
  int status = -1;
  std::string out, skip;
};

// What a supervised call does: refused with an errno, made, or made as a step of the save.
struct Verdict {
  int refuse;
  bool step;
};

Verdict judgeCall(Links links, const seccomp_data& call) {
  const __u64* a = call.args;
  long nr = call.nr;
  if (std::find(std::begin(syncCalls), std::end(syncCalls), nr) != std::end(syncCalls)) return {0, false};
  if (nr == SYS_linkat || nr == sysLink) {
    // The new file's own link (of /proc/self/fd/N, or AT_EMPTY_PATH) follows what it names.
    bool own = nr == SYS_linkat && (a[4] & (AT_SYMLINK_FOLLOW | AT_EMPTY_PATH));
    if (links == noLinks || (links == oldFileLinkRefused && !own)) return {EPERM, false};
    return {0, true};
  }
  uint64_t flags = nr == SYS_openat ? a[2] : nr == sysOpen ? a[1] : O_CREAT;  // creat, openat2: as made
  if ((flags & __O_TMPFILE) == __O_TMPFILE) return {links == noLinks ? EOPNOTSUPP : 0, false};
  bool opens = nr == SYS_openat || nr == sysOpen;
  return {0, !opens || (flags & O_CREAT)};
}

// Runs f in a child where links are taken as `links` says, and every system call that changes
// a folder waits, before it is made, until atStep(n) (n from 1) has run in this process; the
// child (and any it forks, with every call of theirs) is killed there at the step killAt (0:
// none). With atSync, every sync of a file waits too until atSync(pid, fd) has run, with the
// calling process and the descriptor synced. What the child prints is read once it has ended.
Supervised supervise(Links links, const std::function<void()>& f, const std::function<void(int)>& atStep = {},
                     int killAt = 0, const std::function<void(pid_t, int)>& atSync = {}) {
  Supervised r;
  int out[2], fdNo[2];
  if (!auditArch || pipe(out) != 0 || pipe(fdNo) != 0) {
    r.skip = auditArch ? "no pipe" : "no seccomp architecture known";
    return r;
  }
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    close(fdNo[0]);
    dup2(out[1], 1);
    std::vector<sock_filter> prog = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, auditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    std::vector<long> calls(std::begin(folderCalls), std::end(folderCalls));
    if (atSync) calls.insert(calls.end(), std::begin(syncCalls), std::end(syncCalls));
    size_t n = calls.size();
    for (size_t i = 0; i < n; i++)
      prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)calls[i], (uint8_t)(n - i), 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    sock_fprog fprog = {(unsigned short)prog.size(), prog.data()};
    int listener = -1;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
      listener = (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog);
    (void)!write(fdNo[1], &listener, sizeof listener);
    if (listener < 0) _exit(3);
    f();
    fflush(stdout);
    _exit(0);
  }
  close(out[1]);
  close(fdNo[1]);
  int theirs = -1, listener = -1, pidfd = -1;
  if (pid > 0 && read(fdNo[0], &theirs, sizeof theirs) == sizeof theirs && theirs >= 0 &&
      (pidfd = (int)syscall(SYS_pidfd_open, pid, 0)) >= 0)
    listener = (int)syscall(SYS_pidfd_getfd, pidfd, theirs, 0);
  close(fdNo[0]);
  if (pidfd >= 0) close(pidfd);
  seccomp_notif_sizes sizes = {};
  if (listener < 0 || syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
    r.skip = "no seccomp listener";
    if (pid > 0) kill(pid, SIGKILL);
  } else {
    std::vector<uint64_t> req((std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)) + 7) / 8),
        resp((std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)) + 7) / 8);
    int steps = 0;
    for (;;) {
      pollfd p = {listener, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) {
        if (waitpid(pid, &r.status, p.revents & POLLHUP ? 0 : WNOHANG) == pid) break;
        continue;
      }
      std::fill(req.begin(), req.end(), 0);
      auto* call = reinterpret_cast<seccomp_notif*>(req.data());
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) continue;  // ended meanwhile
      Verdict v = judgeCall(links, call->data);
      if (!v.step && !v.refuse && atSync &&
          std::find(std::begin(syncCalls), std::end(syncCalls), (long)call->data.nr) != std::end(syncCalls))
        atSync((pid_t)call->pid, (int)call->data.args[0]);
      if (v.step) {
        steps++;
        if (atStep) atStep(steps);
        if (steps == killAt) {
          kill(pid, SIGKILL);
          continue;
        }
      }
      std::fill(resp.begin(), resp.end(), 0);
      auto* answer = reinterpret_cast<seccomp_notif_resp*>(resp.data());
      answer->id = call->id;
      answer->error = -v.refuse;
      answer->flags = v.refuse ? 0 : SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
    }
  }
  if (listener >= 0) close(listener);
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, (size_t)n);
  close(out[0]);
  if (pid > 0 && r.status == -1) waitpid(pid, &r.status, 0);
  return r;
}

class Saving : public MachineFolderTest {
 protected:
  SettingsRecord cfg;
  std::vector<uint8_t> ram;  // the battery RAM the game has now
  void SetUp() override {
    MachineFolderTest::SetUp();
    loadSram(snes);  // no file: nothing refused is waiting to be moved aside
    ram.resize(8192);
    for (size_t i = 0; i < ram.size(); i++) ram[i] = static_cast<uint8_t>(i * 13 + 5);
    ASSERT_TRUE(snes_loadBattery(snes, ram.data(), static_cast<int>(ram.size())));
    cfg.port = 7900;
    cfg.delay = 4;
    g_playerInput[0] = g_playerInput[1] = {SRC_AUTO, 0};
  }
  void TearDown() override {
    files_stepHook = nullptr;
    MachineFolderTest::TearDown();
  }
  std::string path(Which w) { return std::string(g_base) + names[w]; }
  // The file the player has before the save: another game's battery RAM; settings with notes
  // of their own.
  static std::vector<uint8_t> old(Which w) {
    if (w == battery) return std::vector<uint8_t>(8192, 0x5A);
    std::string text = "; my notes\nnet_port = 7002\nplayer1 = keyboard\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  // Saves as play does (in a child: its lines go to its standard output).
  void rawSave(Which w) {
    if (w == battery) {
      saveSram(snes);
    } else {
      cfgSave(cfg);
    }
  }
  // The same; what it printed (on standard error: in err).
  std::string err;
  std::string save(Which w) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    rawSave(w);
    err = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
  }
  std::string saveOverOld(Which w) {
    EXPECT_TRUE(writeFile(path(w), old(w)));
    return save(w);
  }
  // Whether the file (the one at the path when empty) holds what this save writes.
  bool saved(Which w, std::string file = "") {
    if (file.empty()) file = path(w);
    if (w == battery) return readFile(file) == ram;
    std::string text = readText(file);
    return text.rfind("; Vexaris - native: settings", 0) == 0 && has(text, "\nnet_port = 7900    ;") &&
           has(text, "\nplayer2 = auto      ;");
  }
  // Saves in a child stopped before `step`, and kills it there; what the file held meanwhile.
  std::vector<uint8_t> killedAt(Which w, FileStep step) {
    failAt = step;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      files_stepHook = stopHook;
      rawSave(w);
      _exit(0);
    }
    int status = 0;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    std::vector<uint8_t> during = readFile(path(w));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return during;
  }
  std::string cantWrite(Which w, const std::string& why) { return "can't write " + path(w) + ": " + why + "\n"; }
  // A save made to fail at each step in turn, the file put there by `put` before each: it stays
  // as `was`, byte for byte and alone in the folder, and the line says why.
  void failAtEachStep(Which w, bool named, const std::function<void()>& put, const std::vector<uint8_t>& was) {
    const FileStep steps[] = {FileStep::create, FileStep::write, FileStep::sync, FileStep::close, FileStep::rename};
    namedFile = named;
    for (FileStep step : steps) {
      SCOPED_TRACE(std::string(names[w]) + (named ? ", named" : "") + ", step " +
                   std::to_string(static_cast<int>(step)));
      put();
      failAt = step;
      secondTry = false;
      files_stepHook = failHook;
      EXPECT_EQ(save(w), cantWrite(w, "Input/output error"));
      files_stepHook = nullptr;
      EXPECT_EQ(readFile(path(w)), was);
      EXPECT_EQ(listDir(dir), std::vector<std::string>{names[w]});  // nothing left behind
    }
  }
  // A file at the path whose values the program does not take: a battery file of the wrong size,
  // settings over 64 KiB. The load sees it first (the battery's is refused there).
  static std::vector<uint8_t> unused(Which w) {
    return w == battery ? std::vector<uint8_t>(100, 0x5A) : std::vector<uint8_t>(65600, ';');
  }
  void putUnused(Which w) {
    ASSERT_TRUE(writeFile(path(w), unused(w)));
    testing::internal::CaptureStdout();  // its "can't read" line
    if (w == battery) {
      loadSram(snes);
    } else {
      cfgLoad(&cfg);
    }
    testing::internal::GetCapturedStdout();
  }
  // What a save says that keeps it aside, or cannot: the start of that line.
  std::string keptStart(Which w) {
    return path(w) +
           (w == battery ? " (100 bytes) does not fit the cartridge's 8192-byte battery RAM" : " could not be read");
  }
  std::string keptAs(Which w, const std::string& aside) { return keptStart(w) + ": kept as " + aside + "\n"; }
  // A start's load of the file; what it printed.
  std::string load(Which w) {
    testing::internal::CaptureStdout();
    if (w == battery) {
      loadSram(snes);
    } else {
      cfgLoad(&cfg);
    }
    return testing::internal::GetCapturedStdout();
  }
  void clearDir() {
    for (const std::string& name : listDir(dir)) unlink((dir + name).c_str());
  }
  // In a child with a mount namespace of its own: a small tmpfs at fs as the program folder,
  // where `put` makes files before it is remounted read-only, and `use` then runs; what the
  // child printed ("skip: WHY" where no such mount can be had).
  std::string onReadOnlyFolder(const std::string& fs, const std::function<void()>& put,
                               const std::function<void()>& use) {
    if (mkdir(fs.c_str(), 0755) != 0) return "skip: no folder for the mount";
    return inChild([&] {
      if (const char* missing = enterMountNamespace()) {
        printf("skip: %s\n", missing);
        return;
      }
      if (mount("vxtest", fs.c_str(), "tmpfs", 0, "size=1m") != 0) {
        printf("skip: no tmpfs\n");
        return;
      }
      snprintf(g_base, sizeof g_base, "%s", fs.c_str());
      put();
      if (mount(nullptr, fs.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        printf("skip: no read-only remount\n");
        return;
      }
      use();
    });
  }
};

// With the new file unnamed until it is complete, and named from the start (as where the
// file system has no unnamed files).
TEST_F(Saving, AFailureAtAnyStepKeepsTheOldFileByteForByte) {
  for (Which w : both) {
    for (bool named : {false, true}) {
      failAtEachStep(w, named, [&] { ASSERT_TRUE(writeFile(path(w), old(w))); }, old(w));
      // A file that cannot be named, or a folder that cannot be synced: the file is in place
      // all the same.
      for (FileStep step : {FileStep::name, FileStep::syncFolder}) {
        failAt = step;
        secondTry = false;
        files_stepHook = failHook;
        EXPECT_EQ(saveOverOld(w), "");
        files_stepHook = nullptr;
        EXPECT_TRUE(saved(w)) << names[w];
        EXPECT_EQ(listDir(dir), std::vector<std::string>{names[w]});
      }
    }
    namedFile = false;
    EXPECT_EQ(saveOverOld(w), "");
    EXPECT_TRUE(saved(w)) << names[w];
    EXPECT_EQ(listDir(dir), std::vector<std::string>{names[w]});
    unlink(path(w).c_str());
  }
}

// SIGKILL while the save is stopped before each step: the file holds the old bytes or the new
// ones, whole, at every moment; at most the unfinished new file is left beside it, and only
// once it has its name where the file system has unnamed files.
TEST_F(Saving, KilledAtAnyStepLeavesOneWholeFile) {
  const FileStep steps[] = {FileStep::create, FileStep::write,  FileStep::sync,      FileStep::name,
                            FileStep::close,  FileStep::rename, FileStep::syncFolder};
  int probe = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  bool unnamed = probe >= 0;
  if (unnamed) close(probe);
  for (Which w : both) {
    for (FileStep step : steps) {
      SCOPED_TRACE(std::string(names[w]) + ", step " + std::to_string(static_cast<int>(step)));
      ASSERT_TRUE(writeFile(path(w), old(w)));
      std::vector<uint8_t> during = killedAt(w, step);
      bool replaced = step == FileStep::syncFolder;
      if (replaced) {
        EXPECT_TRUE(saved(w));
        EXPECT_EQ(readFile(path(w)), during);
      } else {
        EXPECT_EQ(during, old(w));
        EXPECT_EQ(readFile(path(w)), old(w));
      }
      for (const std::string& name : listDir(dir)) {
        if (name == names[w]) continue;
        EXPECT_EQ(name.rfind("." + std::string(names[w]) + ".vxrs-tmp-", 0), 0u) << name;
        EXPECT_TRUE(step != FileStep::create && !replaced) << name;
        EXPECT_TRUE(!unnamed || step == FileStep::close || step == FileStep::rename) << name;
        unlink((dir + name).c_str());
      }
    }
    unlink(path(w).c_str());
  }
}

// What a save killed between naming its new file and the rename left goes at the next save
// of that file: regular files of exactly the program's hidden name form, nothing else; a
// player's own files beside it stay, those of the form the program once used among them.
TEST_F(Saving, TheNextSaveRemovesOnlyWhatAKilledOneLeft) {
  enum Kind { file, folder, link };
  for (Which w : both) {
    SCOPED_TRACE(names[w]);
    ASSERT_TRUE(writeFile(path(w), old(w)));
    killedAt(w, FileStep::rename);
    std::vector<std::string> left = listDir(dir);
    ASSERT_EQ(left.size(), 2u);
    std::string base = names[w], other = names[w == battery ? settings : battery];
    std::string tmp = "." + base + ".vxrs-tmp-";
    EXPECT_EQ(left[0].rfind(tmp, 0), 0u) << left[0];
    EXPECT_EQ(left[0].size(), tmp.size() + 6) << left[0];
    struct Row {
      std::string name;
      Kind kind;
      bool removed;
    } rows[] = {
        {tmp + "Zz09aB", file, true},
        {tmp + "000000", file, true},
        {base + ".tmp-backup", file, false},  // a player's own copy
        {base + ".tmp-ab12Cd", file, false},  // the form of older versions
        {base + ".tmp-dir456", folder, false},
        {base + ".tmp-lnk123", link, false},
        {tmp + "dir123", folder, false},
        {tmp + "lnk123", link, false},
        {tmp + "ab12C", file, false},
        {tmp + "ab12CDe", file, false},
        {tmp + "ab_12C", file, false},
        {tmp + "ab12Cd.bak", file, false},
        {base + ".vxrs-tmp-ab12Cd", file, false},  // not hidden
        {"." + other + ".vxrs-tmp-abc123", file, false},
        {"x" + tmp + "abc123", file, false},
        // The complete new file of a save where links are refused, left while the old file was
        // still at the path.
        {"." + base + ".bad.vxrs-new", file, true},
        {"." + base + ".bad.12.vxrs-new", file, true},
        {"." + base + ".bad.vxrs-new.x", file, false},
        {"." + base + ".bad.1x.vxrs-new", file, false},
        {"." + base + ".bad..vxrs-new", file, false},
        {"." + base + ".Bad.vxrs-new", file, false},
        {"." + base + ".vxrs-new", file, false},
        {"." + base + ".bad.7.vxrs-new", folder, false},
        {"." + other + ".bad.vxrs-new", file, false},
        {base + ".bad.vxrs-new", file, false},
    };
    std::vector<std::string> kept = {base};
    for (const Row& r : rows) {
      std::string p = dir + r.name;
      if (r.kind == file) {
        ASSERT_TRUE(writeFile(p, std::vector<uint8_t>(8192, 0x33))) << r.name;
      } else if (r.kind == folder) {
        ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << r.name;
      } else {
        ASSERT_EQ(symlink(base.c_str(), p.c_str()), 0) << r.name;  // to the file itself
      }
      if (!r.removed) kept.push_back(r.name);
    }
    EXPECT_EQ(save(w), "");
    EXPECT_TRUE(saved(w));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(listDir(dir), kept);
    EXPECT_EQ(readFile(dir + base + ".tmp-backup"), std::vector<uint8_t>(8192, 0x33));
    for (const std::string& name : listDir(dir)) {
      if (rmdir((dir + name).c_str()) != 0) unlink((dir + name).c_str());
    }
  }
}

// Another copy of the program saving the same file in the same folder (a host and a guest
// started from one folder both write settings.ini): its new file, stopped before each step
// with it (up to the rename), is left alone by this copy's save, and its save then completes.
// Named from the start too, as where the file system has no unnamed files.
TEST_F(Saving, ASaveInProgressInAnotherCopyIsLeftAlone) {
  const FileStep steps[] = {FileStep::write, FileStep::sync, FileStep::close, FileStep::rename};
  for (bool named : {false, true}) {
    for (FileStep step : steps) {
      SCOPED_TRACE(std::string(named ? "named" : "unnamed") + ", step " + std::to_string(static_cast<int>(step)));
      ASSERT_TRUE(writeFile(path(settings), old(settings)));
      failAt = step;
      fflush(stdout);
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      pid_t pid = fork();
      if (pid == 0) {
        close(p[0]);
        dup2(p[1], 1);
        namedFile = named;
        secondTry = false;
        files_stepHook = [](FileStep st) {
          if (namedFile && st == FileStep::name) {
            secondTry = true;
            return EIO;
          }
          if (st == failAt && (!namedFile || secondTry)) raise(SIGSTOP);
          return 0;
        };
        cfg.port = 7001;
        _exit(cfgSave(cfg) ? 0 : 3);
      }
      close(p[1]);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status));
      std::vector<std::string> during = listDir(dir);
      EXPECT_EQ(save(settings), "");  // this copy's save, with its sweep
      EXPECT_TRUE(saved(settings));
      kill(pid, SIGCONT);
      std::string out;
      char buf[512];
      for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
      close(p[0]);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
      EXPECT_EQ(out, "");
      EXPECT_TRUE(has(readText(path(settings)), "\nnet_port = 7001    ;"));  // the other copy's, saved last
      EXPECT_EQ(listDir(dir), std::vector<std::string>{names[settings]});
      // Where its new file had a name while it was stopped, it was there through this save.
      if (during.size() > 1) {
        EXPECT_EQ(during[0].rfind(".settings.ini.vxrs-tmp-", 0), 0u) << during[0];
      }
    }
  }
  namedFile = false;
}

// Two copies of the program saving settings.ini in one folder over and over: no save fails,
// and nothing is left beside the file. VX_SAVE_RACE_ROUNDS sets the rounds each copy saves.
// Named from the start, the new file exists unlocked for a moment after its creation; there,
// in every round, the first copy waits while the second copy's sweep takes the file for a
// leftover and removes it, so the first copy must go on under another name.
int handOff[2] = {-1, -1}, swept[2] = {-1, -1};  // the first copy's file is there; it was swept
bool handedOff, retried;
int firstCopyHook(FileStep st) {
  if (st == FileStep::name) return EIO;
  if (st != FileStep::lock) return 0;
  if (handedOff) {
    retried = true;  // a second name in this round
    return 0;
  }
  handedOff = true;
  char c = 0;
  (void)!write(handOff[1], &c, 1);
  (void)!read(swept[0], &c, 1);
  return 0;
}
int secondCopyHook(FileStep st) {
  if (st == FileStep::name) return EIO;
  if (st == FileStep::create && !handedOff) {  // after this save's sweep
    handedOff = true;
    char c = 0;
    (void)!write(swept[1], &c, 1);
  }
  return 0;
}

TEST_F(Saving, TwoCopiesSavingInOneFolderNeverBreakEachOther) {
  const char* env = getenv("VX_SAVE_RACE_ROUNDS");
  int rounds = env ? atoi(env) : 300;
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    std::vector<pid_t> copies;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(pipe(handOff), 0);
    ASSERT_EQ(pipe(swept), 0);
    fflush(stdout);
    for (int copy = 0; copy < 2; copy++) {
      pid_t pid = fork();
      if (pid == 0) {
        close(p[0]);
        // Each end that is not its own is closed: when one copy ends, the other's wait ends.
        close(copy == 0 ? handOff[0] : handOff[1]);
        close(copy == 0 ? swept[1] : swept[0]);
        signal(SIGPIPE, SIG_IGN);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (named) files_stepHook = copy == 0 ? firstCopyHook : secondCopyHook;
        int report[3] = {copy, 0, 0};  // which copy; failed saves; rounds where its new file was swept
        for (int i = 0; i < rounds; i++) {
          handedOff = retried = false;
          char c;
          // The second copy saves once the first one's file is there (or the first has ended).
          if (named && copy == 1) handedOff = read(handOff[0], &c, 1) != 1;
          cfg.port = 1000 + copy * 10000 + i % 1000;
          report[1] += cfgSave(cfg) ? 0 : 1;
          report[2] += retried ? 1 : 0;
        }
        (void)!write(p[1], report, sizeof report);
        _exit(0);
      }
      ASSERT_GT(pid, 0);
      copies.push_back(pid);
    }
    for (int fd : {p[1], handOff[0], handOff[1], swept[0], swept[1]}) close(fd);
    int failed = 0, sweptFirst = 0;
    for (int copy = 0; copy < 2; copy++) {
      int report[3] = {-1, 0, 0};
      EXPECT_EQ(read(p[0], report, sizeof report), (ssize_t)sizeof report);
      failed += report[1];
      if (report[0] == 0) sweptFirst = report[2];
    }
    close(p[0]);
    for (pid_t pid : copies) waitpid(pid, nullptr, 0);
    printf("%s: %d failed saves in %d rounds of two copies", named ? "named" : "unnamed", failed, rounds);
    if (named) printf("; the first copy's new file swept by the second in %d rounds", sweptFirst);
    printf("\n");
    EXPECT_EQ(failed, 0);
    if (named) {
      EXPECT_EQ(sweptFirst, rounds);
    }
    EXPECT_EQ(listDir(dir), std::vector<std::string>{names[settings]});
    std::string text = readText(path(settings));
    EXPECT_EQ(text.rfind("; Vexaris - native: settings", 0), 0u) << text;
  }
}

// A file size limit cuts the new file short in the middle of its write (as a disk that fills
// does): no privileges needed.
TEST_F(Saving, AWriteCutShortKeepsTheOldFile) {
  for (Which w : both) {
    SCOPED_TRACE(names[w]);
    ASSERT_TRUE(writeFile(path(w), old(w)));
    rlim_t limit = w == battery ? 4096 : 200;  // about half of what is written
    std::string out = inChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit r = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &r);
      rawSave(w);
    });
    EXPECT_EQ(out, cantWrite(w, "File too large"));
    EXPECT_EQ(readFile(path(w)), old(w));
    EXPECT_EQ(listDir(dir), std::vector<std::string>{names[w]});
    unlink(path(w).c_str());
  }
}

// Fills the file system that `filler` is on with that file, leaving `free` bytes (whole
// pages) free.
void fillUp(const std::string& filler, off_t free) {
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  static const char block[4096] = {};
  off_t size = 0;
  for (ssize_t n; (n = write(fd, block, sizeof block)) > 0;) size += n;
  if (ftruncate(fd, size - free) != 0) printf("cannot free %ld bytes\n", (long)free);
  close(fd);
}

// Another program filling the disk while the save runs: at the save's first write.
std::string filler;
int fillAtWrite(FileStep step) {
  if (step == FileStep::write && !exists(filler)) fillUp(filler, 0);
  return 0;
}

// A file the program did not use stays at its path until the new file replaces it: it is first
// given the name ".bad" beside its own, so a save that fails at any step leaves it there byte for
// byte, with no other name and only the failed save's line; one that succeeds leaves it as
// ".bad", with its line. Named from the start too, as where the file system has no unnamed files.
TEST_F(Saving, AFileKeptAsideStaysAtItsPathUntilTheSaveReplacesIt) {
  for (Which w : both) {
    for (bool named : {false, true}) failAtEachStep(w, named, [&] { putUnused(w); }, unused(w));
    namedFile = false;
    SCOPED_TRACE(names[w]);
    EXPECT_EQ(save(w), keptStart(w) + ": kept as " + path(w) + ".bad\n");
    EXPECT_TRUE(saved(w));
    EXPECT_EQ(readFile(path(w) + ".bad"), unused(w));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{names[w], std::string(names[w]) + ".bad"}));
    EXPECT_EQ(save(w), "");  // the file there now is the program's
    for (const std::string& name : listDir(dir)) unlink((dir + name).c_str());
  }
}

// Where the file system refuses the link (a file of another user's, which protected links keep
// a user from linking: as a user other than root, in a child), the file stays at its path when
// the save fails before the new file is complete; after a save, ".bad" holds it.
TEST_F(Saving, WhereTheLinkIsRefusedTheFileIsRenamedAsideAndBack) {
  if (geteuid() != 0 || readText("/proc/sys/fs/protected_hardlinks") != "1\n")
    GTEST_SKIP() << "needs root, to make a file of another user's, and protected hard links";
  for (Which w : both) putUnused(w);
  for (Which w : both) ASSERT_EQ(chmod(path(w).c_str(), 0600), 0);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  std::string out = inChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    loadSram(snes);  // not readable by this user
    for (Which w : both) {
      failAt = FileStep::write;
      files_stepHook = failHook;
      rawSave(w);
      files_stepHook = nullptr;
      std::string left;
      for (const std::string& name : listDir(dir)) left += " " + name;
      printf("%s back:%s\n", names[w], left.c_str());
      rawSave(w);
    }
  });
  std::string srm = dir + "vxrs.srm", ini = dir + "settings.ini";
  EXPECT_EQ(out, "can't read " + srm + ": Permission denied\n"
                 "can't write " + srm + ": Input/output error\n"
                 "vxrs.srm back: settings.ini vxrs.srm\n" +
                     srm + " could not be read: kept as " + srm + ".bad\n" +
                     "can't write " + ini + ": Input/output error\n"
                     "settings.ini back: settings.ini vxrs.srm vxrs.srm.bad\n" +
                     ini + " could not be read: kept as " + ini + ".bad\n");
  for (Which w : both) {
    EXPECT_EQ(readFile(path(w) + ".bad"), unused(w)) << names[w];
    EXPECT_TRUE(saved(w)) << names[w];
  }
}

// A folder where nothing can be moved (a read-only file system, in a mount namespace of its
// own): nothing is saved over the file, and the line says why. Skipped where no mount
// namespace can be had.
TEST_F(Saving, AFileThatCannotBeMovedAsideSaysWhy) {
  std::string fs = dir + "fs/";
  std::string report = onReadOnlyFolder(fs, [&] {
    for (Which w : both) putUnused(w);
  }, [&] {
    for (Which w : both) {
      rawSave(w);
      printf("%s %s\n", names[w], readFile(path(w)) == unused(w) ? "kept" : "changed");
    }
  });
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
  std::string why = " and cannot be moved aside (Read-only file system): not saved\n";
  EXPECT_EQ(report, fs + "vxrs.srm (100 bytes) does not fit the cartridge's 8192-byte battery RAM" + why +
                        "vxrs.srm kept\n" + fs + "settings.ini could not be read" + why + "settings.ini kept\n");
}

// Where the folder refuses links (as a FAT stick does: no links and no unnamed files; or the
// link of the old file alone), the new file is complete and synced before the file kept aside
// leaves its path: before every call that changes the folder a file is at the path, but for the
// rename of the new file over it, when the new one is complete under its ready name and the old
// one aside. Killed before each such call, then started and saved again: the start finds a file at
// the path (the old one, or the new one, completing a save cut short between its renames and
// saying where the old one went), and after the save the folder holds the new file and the old one
// under ".bad" names only. With links taken, a file is at the path before every call.
TEST_F(Saving, AFileKeptAsideIsAtItsPathAtEveryStepOfTheSave) {
  for (Which w : both) {
    for (Links links : {linksTaken, oldFileLinkRefused, noLinks}) {
      SCOPED_TRACE(std::string(names[w]) + ", " + linkRows[links]);
      std::string bad = path(w) + ".bad", ready = dir + "." + names[w] + ".bad.vxrs-new";
      int steps = 0, absent = 0;
      putUnused(w);
      Supervised r = supervise(links, [&] { rawSave(w); }, [&](int step) {
        steps = step;
        if (pathExists(path(w))) return;
        absent++;
        EXPECT_TRUE(saved(w, ready)) << "step " << step << ": nothing at the path and no complete new file";
        EXPECT_EQ(readFile(bad), unused(w)) << "step " << step;
      });
      if (!r.skip.empty()) GTEST_SKIP() << r.skip;
      EXPECT_EQ(r.out, keptAs(w, bad));
      printf("%s, %s: %d calls that change the folder, nothing at the path before %d\n", names[w], linkRows[links],
             steps, absent);
      EXPECT_EQ(absent, links == linksTaken ? 0 : 1);
      EXPECT_TRUE(saved(w));
      EXPECT_EQ(readFile(bad), unused(w));
      EXPECT_EQ(listDir(dir), (std::vector<std::string>{names[w], std::string(names[w]) + ".bad"}));
      clearDir();
      for (int kill = 1; kill <= steps; kill++) {
        SCOPED_TRACE("killed before step " + std::to_string(kill) + " of " + std::to_string(steps));
        putUnused(w);
        Supervised k = supervise(links, [&] { rawSave(w); }, {}, kill);
        EXPECT_TRUE(WIFSIGNALED(k.status)) << k.out;
        bool cut = !pathExists(path(w));
        std::string said = load(w);  // the next start
        bool replaced = saved(w);
        if (cut) {
          EXPECT_EQ(said, path(w) + ": the last save was cut short and is completed now; the file it replaces is kept as " +
                              bad + "\n");
          EXPECT_TRUE(replaced);
        } else if (!replaced) {
          EXPECT_EQ(readFile(path(w)), unused(w));
          EXPECT_EQ(said, w == settings ? "can't read " + path(w) + ": File too large (64 KiB at most)\n" : "");
        } else {
          EXPECT_EQ(said, "");
        }
        std::string aside = pathExists(bad) ? bad + ".1" : bad;
        EXPECT_EQ(save(w), replaced ? "" : keptAs(w, aside));
        EXPECT_TRUE(saved(w));
        for (const std::string& name : listDir(dir)) {
          if (name == names[w]) continue;
          EXPECT_EQ(name.rfind(std::string(names[w]) + ".bad", 0), 0u) << name;
          EXPECT_EQ(readFile(dir + name), unused(w)) << name;
        }
        clearDir();
      }
    }
  }
}

// The new file is synced to the disk before the old one leaves its path: at each sync of the file
// that the save leaves at the path, the old file is still there (where links are refused, not
// yet renamed aside), so a crash at any point leaves one of them whole on the disk. A plain save
// over a file and one that keeps the file aside, with links taken and refused.
TEST_F(Saving, TheNewFileIsSyncedBeforeTheOldOneLeavesItsPath) {
  for (Which w : both) {
    for (bool keep : {false, true}) {
      for (Links links : {linksTaken, oldFileLinkRefused, noLinks}) {
        SCOPED_TRACE(std::string(names[w]) + (keep ? ", kept aside, " : ", over the file, ") + linkRows[links]);
        if (keep) {
          putUnused(w);
        } else {
          ASSERT_TRUE(writeFile(path(w), old(w)));
        }
        struct stat was, at;
        ASSERT_EQ(lstat(path(w).c_str(), &was), 0);
        std::vector<std::pair<struct stat, bool>> syncs;  // the file synced; whether the old one was at the path
        Supervised r = supervise(links, [&] { rawSave(w); }, {}, 0, [&](pid_t pid, int fd) {
          struct stat synced;
          std::string held = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
          if (stat(held.c_str(), &synced) == 0 && S_ISREG(synced.st_mode))
            syncs.push_back({synced, lstat(path(w).c_str(), &at) == 0 && sameFile(at, was)});
        });
        if (!r.skip.empty()) GTEST_SKIP() << r.skip;
        EXPECT_EQ(r.out, keep ? keptAs(w, path(w) + ".bad") : "");
        EXPECT_TRUE(saved(w));
        ASSERT_EQ(lstat(path(w).c_str(), &at), 0);
        int synced = 0;
        for (const auto& [file, oldThere] : syncs) {
          if (!sameFile(file, at)) continue;
          synced++;
          EXPECT_TRUE(oldThere) << "the new file was synced after the old one left the path";
        }
        EXPECT_GE(synced, 1) << "the new file was never synced";
        clearDir();
      }
    }
  }
}

// Two copies that both found the file unused at their start, saving one after the other: the
// first keeps it aside, and the second finds the first one's save at the path, which it replaces
// as any save does, keeping nothing. With the second copy's save inside the first one's (before
// its rename; where links are refused, before the old file moves), each keeps what it finds: both
// names then hold the old file, or the first copy finds the second one's save and keeps nothing.
// Each "kept as" line names a file that holds the old file.
int firstPort = 7001;
TEST_F(Saving, EachCopyNamesOnlyTheFileItKeptAside) {
  std::vector<uint8_t> firstRam(8192, 0x3C);
  for (Which w : both) {
    std::string bad = path(w) + ".bad";
    struct Row {
      Links links;
      bool during;
      std::string out;                // the lines of both copies
      std::vector<std::string> left;  // the folder after both
    } rows[] = {
        {linksTaken, false, keptAs(w, bad) + "first done\nsecond done\n", {"", ".bad"}},
        {noLinks, false, keptAs(w, bad) + "first done\nsecond done\n", {"", ".bad"}},
        {linksTaken, true, keptAs(w, bad + ".1") + "second done\n" + keptAs(w, bad) + "first done\n",
         {"", ".bad", ".bad.1"}},
        {noLinks, true, keptAs(w, bad) + "second done\nfirst done\n", {"", ".bad"}},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(names[w]) + ", " + linkRows[row.links] + (row.during ? ", second inside first" : ""));
      putUnused(w);
      Supervised r = supervise(row.links, [&] {
        pid_t first = fork();
        if (first == 0) {
          if (w == battery) snes_loadBattery(snes, firstRam.data(), (int)firstRam.size());
          cfg.port = firstPort;
          failAt = row.links == noLinks ? FileStep::moveAside : FileStep::rename;
          if (row.during) files_stepHook = stopHook;
          rawSave(w);
          printf("first done\n");
          fflush(stdout);
          _exit(0);
        }
        int status;
        waitpid(first, &status, row.during ? WUNTRACED : 0);
        rawSave(w);
        printf("second done\n");
        fflush(stdout);
        if (row.during) {
          kill(first, SIGCONT);
          waitpid(first, &status, 0);
        }
      });
      if (!r.skip.empty()) GTEST_SKIP() << r.skip;
      EXPECT_EQ(r.out, row.out);
      std::vector<std::string> left;
      for (const std::string& end : row.left) {
        left.push_back(names[w] + end);
        if (!end.empty()) {
          EXPECT_EQ(readFile(path(w) + end), unused(w)) << end;
        }
      }
      EXPECT_EQ(listDir(dir), left);
      if (row.during) {
        EXPECT_TRUE(w == battery ? readFile(path(w)) == firstRam
                                 : has(readText(path(w)), "\nnet_port = " + std::to_string(firstPort) + "    ;"));
      } else {
        EXPECT_TRUE(saved(w));
      }
      clearDir();
    }
  }
}

// Where links are refused, a save that fails at any step leaves the file at its path byte for
// byte and nothing beside it: before the old file moves the new one is removed, after it the old
// one comes back.
TEST_F(Saving, WhereLinksAreRefusedAFailedSaveLeavesTheFileAtItsPath) {
  const FileStep steps[] = {FileStep::create, FileStep::write,     FileStep::sync,
                            FileStep::close,  FileStep::moveAside, FileStep::rename};
  for (Which w : both) {
    for (FileStep step : steps) {
      SCOPED_TRACE(std::string(names[w]) + ", step " + std::to_string(static_cast<int>(step)));
      putUnused(w);
      Supervised r = supervise(noLinks, [&] {
        failAt = step;
        namedFile = false;
        files_stepHook = failHook;
        rawSave(w);
      });
      if (!r.skip.empty()) GTEST_SKIP() << r.skip;
      EXPECT_EQ(r.out, step == FileStep::moveAside
                           ? keptStart(w) + " and cannot be moved aside (Input/output error): not saved\n"
                           : cantWrite(w, "Input/output error"));
      EXPECT_EQ(readFile(path(w)), unused(w));
      EXPECT_EQ(listDir(dir), std::vector<std::string>{names[w]});
    }
    clearDir();
  }
}

// Changes in the folder while a save keeps a file aside, with links taken and refused: another
// file put at the path before the new one's rename, which fails: the old file cannot come back,
// stays aside, and the line says where; the file gone before it moves: nothing to keep; the
// ready name for ".bad" held by another copy's save: ".bad.1"; a file put at the path since the
// load that the program cannot take either (another battery file of a wrong size, settings over
// 64 KiB): it is the one kept.
std::string changedPath;
int putAtRename(FileStep st) {
  if (st != FileStep::rename) return 0;
  writeText(changedPath + ".new", "another program's\n");
  rename((changedPath + ".new").c_str(), changedPath.c_str());
  return EIO;
}
int removeAtMoveAside(FileStep st) {
  if (st == FileStep::moveAside) unlink(changedPath.c_str());
  return 0;
}
TEST_F(Saving, AKeptFileIsNamedWhateverChangesInTheFolderDuringTheSave) {
  for (Which w : both) {
    std::string name = names[w], bad = path(w) + ".bad", readyBad = "." + name + ".bad.vxrs-new";
    std::vector<uint8_t> since = w == battery ? std::vector<uint8_t>(200, 0x11) : std::vector<uint8_t>(65601, '#');
    std::string failed = cantWrite(w, "Input/output error");
    struct Row {
      const char* what;
      Links links;
      int (*hook)(FileStep);
      bool heldReady, putSince;
      std::string out;
      std::vector<std::string> left;  // sorted
    } rows[] = {
        {"another file at the path", linksTaken, putAtRename, false, false, keptAs(w, bad) + failed, {name, name + ".bad"}},
        {"another file at the path", noLinks, putAtRename, false, false, keptAs(w, bad) + failed, {name, name + ".bad"}},
        {"the file gone", noLinks, removeAtMoveAside, false, false, "", {name}},
        {"the ready name held", noLinks, nullptr, true, false, keptAs(w, bad + ".1"), {readyBad, name, name + ".bad.1"}},
        {"put there since", linksTaken, nullptr, false, true, keptAs(w, bad), {name, name + ".bad"}},
        {"put there since", noLinks, nullptr, false, true, keptAs(w, bad), {name, name + ".bad"}},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(name + ", " + row.what + ", " + linkRows[row.links]);
      putUnused(w);
      changedPath = path(w);
      if (row.putSince) {
        ASSERT_TRUE(writeFile(dir + "since", since));
        ASSERT_EQ(rename((dir + "since").c_str(), path(w).c_str()), 0);
      }
      int held = -1;
      if (row.heldReady) {
        ASSERT_TRUE(writeText(dir + readyBad, ""));
        held = open((dir + readyBad).c_str(), O_RDONLY);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
      }
      Supervised r = supervise(row.links, [&] {
        files_stepHook = row.hook;
        rawSave(w);
      });
      if (held >= 0) close(held);
      if (!r.skip.empty()) GTEST_SKIP() << r.skip;
      EXPECT_EQ(r.out, row.out);
      EXPECT_EQ(listDir(dir), row.left);
      for (const std::string& left : row.left) {
        if (left.rfind(name + ".bad", 0) == 0) {
          EXPECT_EQ(readFile(dir + left), row.putSince ? since : unused(w)) << left;
        }
      }
      if (row.hook == putAtRename) {
        EXPECT_EQ(readText(path(w)), "another program's\n");
      } else {
        EXPECT_TRUE(saved(w));
      }
      clearDir();
    }
  }
}

// A start that finds nothing at the path, and beside it the complete new file of a save cut short
// between its renames: while a save holds it (another copy between those renames now), it is left
// to that save and the start says nothing; then it is completed, and the line names the old file
// when it is there. On a read-only file system it cannot be: the line says where it is.
TEST_F(Saving, AStartCompletesASaveCutShortOrSaysWhereItIs) {
  for (Which w : both) {
    SCOPED_TRACE(names[w]);
    std::string ready = dir + "." + names[w] + ".bad.vxrs-new", bad = path(w) + ".bad";
    putUnused(w);
    ASSERT_EQ(rename(path(w).c_str(), bad.c_str()), 0);
    EXPECT_EQ(save(w), "");
    ASSERT_EQ(rename(path(w).c_str(), ready.c_str()), 0);
    int held = open(ready.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(load(w), "");
    EXPECT_FALSE(pathExists(path(w)));
    close(held);
    std::string completed = path(w) + ": the last save was cut short and is completed now";
    EXPECT_EQ(load(w), completed + "; the file it replaces is kept as " + bad + "\n");
    EXPECT_TRUE(saved(w));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{names[w], std::string(names[w]) + ".bad"}));
    ASSERT_EQ(unlink(bad.c_str()), 0);
    ASSERT_EQ(rename(path(w).c_str(), ready.c_str()), 0);
    EXPECT_EQ(load(w), completed + "\n");
    EXPECT_TRUE(saved(w));
    clearDir();
  }
  std::string fs = dir + "fs/";
  std::string report = onReadOnlyFolder(fs, [&] {
    for (Which w : both) writeFile(fs + "." + names[w] + ".bad.vxrs-new", old(w));
  }, [&] {
    for (Which w : both) printf("%s", load(w).c_str());
  });
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
  std::string out;
  for (Which w : both)
    out += fs + names[w] + " is not there: the last save, cut short, is in " + fs + "." + names[w] +
           ".bad.vxrs-new (Read-only file system)\n";
  EXPECT_EQ(report, out);
}

// A small file system that is full, or fills during the save: in a mount namespace of its own
// (as root, or in a user namespace where the system allows one); skipped where neither can be had.
TEST_F(Saving, AFullFileSystemKeepsTheOldFile) {
  std::string fs = dir + "fs/";
  ASSERT_EQ(mkdir(fs.c_str(), 0755), 0);
  std::string report = inChild([&] {
    auto skip = [](const char* what) {
      printf("skip: %s: %s\n", what, strerror(errno));
      fflush(stdout);
      _exit(0);
    };
    if (const char* missing = enterMountNamespace()) skip(missing);
    if (mount("vxtest", fs.c_str(), "tmpfs", 0, "size=64k") != 0) skip("no tmpfs");
    snprintf(g_base, sizeof g_base, "%s", fs.c_str());
    filler = fs + "fill";
    struct Case {
      Which w;
      const char* when;
      off_t free;  // bytes left free when the save starts; -1: filled at its first write
    } cases[] = {{battery, "4096 bytes free", 4096},
                 {battery, "full", 0},
                 {battery, "filling", -1},
                 {settings, "full", 0},
                 {settings, "filling", -1}};
    for (const Case& c : cases) {
      writeFile(path(c.w), old(c.w));
      if (c.free >= 0) fillUp(filler, c.free);
      files_stepHook = fillAtWrite;
      rawSave(c.w);
      files_stepHook = nullptr;
      unlink(filler.c_str());
      std::string left;
      for (const std::string& name : listDir(fs)) left += " " + name;
      std::vector<uint8_t> now = readFile(path(c.w));
      std::string kept = now == old(c.w) ? "old file kept" : "old file lost, " + std::to_string(now.size()) + " bytes";
      printf("%s, %s: %s, left%s\n", names[c.w], c.when, kept.c_str(), left.c_str());
      unlink(path(c.w).c_str());
    }
  });
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
  std::string srm = "can't write " + fs + "vxrs.srm: No space left on device\n",
              ini = "can't write " + fs + "settings.ini: No space left on device\n";
  EXPECT_EQ(report, srm + "vxrs.srm, 4096 bytes free: old file kept, left vxrs.srm\n" + srm +
                        "vxrs.srm, full: old file kept, left vxrs.srm\n" + srm +
                        "vxrs.srm, filling: old file kept, left vxrs.srm\n" + ini +
                        "settings.ini, full: old file kept, left settings.ini\n" + ini +
                        "settings.ini, filling: old file kept, left settings.ini\n");
}

// n links from vxrs.srm, one to the next, the last to `to`: (name, target) pairs.
std::vector<std::pair<std::string, std::string>> chain(int n, const std::string& to) {
  std::vector<std::pair<std::string, std::string>> links;
  for (int i = 0; i < n; i++) {
    std::string name = i == 0 ? "vxrs.srm" : "l" + std::to_string(i) + ".lnk";
    links.push_back({name, i + 1 < n ? "l" + std::to_string(i + 1) + ".lnk" : to});
  }
  return links;
}

// What is at the path: a link is followed, a replaced file keeps its mode, and anything but a
// regular file is refused and stays as it was.
TEST_F(Saving, LinksModesAndWhatIsRefused) {
  ASSERT_TRUE(writeFile(path(battery), old(battery)));
  ASSERT_EQ(chmod(path(battery).c_str(), 0604), 0);
  EXPECT_EQ(save(battery), "");
  struct stat st;
  ASSERT_EQ(stat(path(battery).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_TRUE(saved(battery));
  unlink(path(battery).c_str());

  // A new file is made as any file this program creates.
  mode_t mask = umask(022);
  EXPECT_EQ(save(settings), "");
  ASSERT_EQ(stat(path(settings).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  umask(mask);
  unlink(path(settings).c_str());

  ASSERT_EQ(mkdir((dir + "saves").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(dir + "saves/mine.srm", old(battery)));
  ASSERT_EQ(symlink("saves/mine.srm", path(battery).c_str()), 0);
  EXPECT_EQ(save(battery), "");
  char link[64] = "";
  EXPECT_EQ(readlink(path(battery).c_str(), link, sizeof link - 1), 14);
  EXPECT_STREQ(link, "saves/mine.srm");
  EXPECT_EQ(readFile(dir + "saves/mine.srm"), ram);
  EXPECT_EQ(listDir(dir + "saves"), std::vector<std::string>{"mine.srm"});
  unlink(path(battery).c_str());
  unlink((dir + "saves/mine.srm").c_str());
  rmdir((dir + "saves").c_str());

  // A dangling link is followed as a live one is, so the file lands where the link says; a
  // chain of links too. Where it cannot land, nothing changes.
  ASSERT_EQ(mkdir((dir + "saves").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(dir + "saves/mine.srm", old(battery)));
  struct Linked {
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string lands;                                        // the file written, or empty
    const char* why;                                          // the failure's reason
  } linked[] = {
      {{{"vxrs.srm", "saves/new.srm"}}, "saves/new.srm", nullptr},
      {{{"vxrs.srm", dir + "saves/abs.srm"}}, "saves/abs.srm", nullptr},
      {{{"vxrs.srm", "a.lnk"}, {"a.lnk", "saves/mine.srm"}}, "saves/mine.srm", nullptr},
      {{{"vxrs.srm", "a.lnk"}, {"a.lnk", "saves/b.srm"}}, "saves/b.srm", nullptr},
      {{{"vxrs.srm", "nowhere/x.srm"}}, "", "No such file or directory"},
      {{{"vxrs.srm", "a.lnk"}, {"a.lnk", "vxrs.srm"}}, "", "Too many levels of symbolic links"},
      // As far as the system follows a chain when it opens the path (40 links), and no further.
      {chain(40, "saves/mine.srm"), "saves/mine.srm", nullptr},
      {chain(41, "saves/mine.srm"), "", "Too many levels of symbolic links"},
  };
  for (const Linked& l : linked) {
    SCOPED_TRACE(l.links[0].second + ", " + std::to_string(l.links.size()) + " link(s)");
    for (const auto& [name, to] : l.links) ASSERT_EQ(symlink(to.c_str(), (dir + name).c_str()), 0);
    std::vector<std::string> before = listDir(dir + "saves");
    if (l.links.size() >= 40) {
      // The read goes as far: the file loads through 40 links, and not through 41.
      FILE* f = openRegular(path(battery), "rb");
      EXPECT_EQ(f != nullptr, l.why == nullptr);
      if (f) fclose(f);
    }
    EXPECT_EQ(save(battery), l.why ? cantWrite(battery, l.why) : "");
    for (const auto& [name, to] : l.links) {
      char text[512] = "";
      EXPECT_GT(readlink((dir + name).c_str(), text, sizeof text - 1), 0);
      EXPECT_EQ(text, to);
      unlink((dir + name).c_str());
    }
    if (l.lands.empty()) {
      EXPECT_EQ(listDir(dir + "saves"), before);
    } else {
      EXPECT_EQ(readFile(dir + l.lands), ram);
      if (l.lands != "saves/mine.srm") unlink((dir + l.lands).c_str());
    }
    EXPECT_EQ(listDir(dir + "saves"), std::vector<std::string>{"mine.srm"});
  }
  unlink((dir + "saves/mine.srm").c_str());
  rmdir((dir + "saves").c_str());

  struct Refused {
    const char* what;
    std::function<bool(const std::string&)> make;
    const char* why;
  } refused[] = {
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }, "not a regular file"},
      {"device", [](const std::string& p) { return symlink("/dev/null", p.c_str()) == 0; }, "not a regular file"},
      {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }, "Is a directory"},
  };
  for (const Refused& r : refused) {
    for (Which w : both) {
      SCOPED_TRACE(std::string(r.what) + " as " + names[w]);
      ASSERT_TRUE(r.make(path(w)));
      struct stat before, after;
      ASSERT_EQ(lstat(path(w).c_str(), &before), 0);
      EXPECT_EQ(save(w), cantWrite(w, r.why));
      ASSERT_EQ(lstat(path(w).c_str(), &after), 0);
      EXPECT_EQ(before.st_mode, after.st_mode);
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(listDir(dir), std::vector<std::string>{names[w]});
      if (S_ISDIR(after.st_mode)) {
        rmdir(path(w).c_str());
      } else {
        unlink(path(w).c_str());
      }
    }
  }
}

// Importing the program folder's own copy over itself: a copy that fails keeps the image.
TEST_F(Saving, AnImportThatFailsKeepsTheImage) {
  std::string own = dir + "Vexaris (USA).sfc";
  ASSERT_TRUE(writeFile(own, testImage()));
  for (FileStep step : {FileStep::write, FileStep::rename}) {
    failAt = step;
    files_stepHook = failHook;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(importRom(own.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't write " + own + ": Input/output error\n");
    files_stepHook = nullptr;
    EXPECT_EQ(readFile(own), testImage());
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"Vexaris (USA).sfc"});
  }
  testing::internal::CaptureStdout();
  EXPECT_TRUE(importRom(own.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ROM copied to " + own + "\n");
  EXPECT_EQ(readFile(own), testImage());
}

// The program folder held as the program holds it, then renamed: saves land in it where it is
// now, a relative link is followed and a killed save's leftover removed there as in place, and
// the lines name the new path; nothing is made at the old one. Its new name ends as the kernel
// marks a removed folder's path, and is kept; removed, it is named by the path it had.
TEST_F(Saving, ThroughTheHeldFolderWhereverItIsMoved) {
  std::string held = folder_hold(dir);
  ASSERT_EQ(held.rfind("/proc/self/fd/", 0), 0u) << held;
  std::string moved = dir.substr(0, dir.size() - 1) + " (deleted)/";
  ASSERT_EQ(rename(dir.c_str(), moved.c_str()), 0);
  snprintf(g_base, sizeof g_base, "%s", held.c_str());
  ASSERT_EQ(mkdir((moved + "mine").c_str(), 0755), 0);
  ASSERT_EQ(symlink("mine/settings.ini", (moved + "settings.ini").c_str()), 0);
  ASSERT_TRUE(writeText(moved + ".vxrs.srm.vxrs-tmp-a1B2c3", "left by a killed save"));
  EXPECT_EQ(save(battery), "");
  EXPECT_EQ(save(settings), "");
  EXPECT_EQ(readFile(moved + "vxrs.srm"), ram);
  EXPECT_TRUE(has(readText(moved + "mine/settings.ini"), "\nnet_port = 7900    ;"));
  EXPECT_EQ(listDir(moved), (std::vector<std::string>{"mine", "settings.ini", "vxrs.srm"}));
  ASSERT_TRUE(writeFile(moved + "image.sfc", testImage()));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(importRom((moved + "image.sfc").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ROM copied to " + moved + "Vexaris (USA).sfc\n");
  ASSERT_EQ(unlink((moved + "vxrs.srm").c_str()), 0);
  ASSERT_EQ(mkdir((moved + "vxrs.srm").c_str(), 0755), 0);
  EXPECT_EQ(save(battery), "can't write " + moved + "vxrs.srm: Is a directory\n");
  EXPECT_FALSE(exists(dir));

  removeTree(moved);
  std::string line = "can't write " + moved + "vxrs.srm: " + gone + "\n";
  EXPECT_EQ(save(battery), line);
  EXPECT_EQ(err, line);  // standard error is another file here
  EXPECT_FALSE(exists(dir));
  EXPECT_FALSE(exists(moved));
}

// Renamed into a path longer than the system gives out (4,096 bytes), the held folder still
// takes its files, and the lines name it by the path it had.
TEST_F(Saving, AFolderPastThePathLimitIsNamedByThePathItHad) {
  std::string held = folder_hold(dir);
  snprintf(g_base, sizeof g_base, "%s", held.c_str());
  std::string parent = makeTempDir();  // the chain of folders goes there
  int deep = open(parent.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(deep, 0);
  const std::string part(200, 'd');
  for (int i = 0; i < 21; i++) {
    ASSERT_EQ(mkdirat(deep, part.c_str(), 0755), 0);
    int next = openat(deep, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(deep);
    ASSERT_GE(deep = next, 0);
  }
  ASSERT_EQ(renameat(AT_FDCWD, dir.c_str(), deep, "moved"), 0);
  EXPECT_EQ(folder_shown(held + "vxrs.srm"), dir + "vxrs.srm");
  EXPECT_EQ(save(battery), "");
  ASSERT_EQ(mkdirat(deep, "moved/settings.ini", 0755), 0);
  EXPECT_EQ(save(settings), "can't write " + dir + "settings.ini: Is a directory\n");
  ASSERT_EQ(renameat(deep, "moved", AT_FDCWD, dir.c_str()), 0);
  close(deep);
  EXPECT_EQ(readFile(dir + "vxrs.srm"), ram);
  removeTree(parent);
}

// A held folder that is gone: removed and made again under its name, or moved to another file
// system (a copy and a removal; onto a tmpfs in a mount namespace of its own, where one can be
// had). The save says so, on standard error too (another file here), and nothing is made in
// the folder at the old path or in the copy.
TEST_F(Saving, AFolderThatIsGoneIsSaidSo) {
  std::string held = folder_hold(dir);
  snprintf(g_base, sizeof g_base, "%s", held.c_str());
  removeTree(dir);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string line = "can't write " + dir + "vxrs.srm: " + gone + "\n";
  EXPECT_EQ(save(battery), line);
  EXPECT_EQ(err, line);
  EXPECT_TRUE(listDir(dir).empty());

  std::string other = makeTempDir(), folder = other + "folder/";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string report = inChild([&] {
    dup2(1, 2);  // one file: the line once
    if (const char* missing = enterMountNamespace()) {
      printf("skip: %s\n", missing);
      return;
    }
    std::string fs = other + "fs/";
    if (mkdir(fs.c_str(), 0755) != 0 || mount("vxtest", fs.c_str(), "tmpfs", 0, "size=1m") != 0) {
      printf("skip: no tmpfs\n");
      return;
    }
    snprintf(g_base, sizeof g_base, "%s", folder_hold(folder).c_str());
    if (system(("mv '" + folder + "' '" + fs + "'").c_str()) != 0) printf("mv failed\n");
    rawSave(battery);
    printf("%s", listDir(fs + "folder").empty() ? "empty\n" : "saved\n");
  });
  removeTree(other);
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "can't write " + folder + "vxrs.srm: " + gone + "\nempty\n");
}

}  // namespace
