#include "src/platform/outchildren.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "src/platform/outwriter.h"
#include "src/platform/quitsignal.h"

extern char** environ;

namespace {

using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                      char* const[], char* const[]);
using Run = int (*)(const char*);

struct Real {
  Spawn spawn, spawnp;
  Run system;
};

const Real& real() {
  static const Real functions = {(Spawn)dlsym(RTLD_NEXT, "posix_spawn"), (Spawn)dlsym(RTLD_NEXT, "posix_spawnp"),
                                 (Run)dlsym(RTLD_NEXT, "system")};
  return functions;
}

// Found while the program starts, before any thread of its own.
__attribute__((constructor)) void findTheFunctions() { real(); }

// A spawn with the caller's attributes, and where they set no signal mask the one a program is to
// get (quit_maskForAProgram), not this thread's as it is: the quit signals are held by every
// thread but the main one, and by that one at times.
int withProgramMask(Spawn spawn, pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                    const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  short flags = 0;
  if (attr && posix_spawnattr_getflags(attr, &flags) == 0 && (flags & POSIX_SPAWN_SETSIGMASK))
    return spawn(pid, path, actions, attr, argv, envp);
  posix_spawnattr_t own;
  if (attr) {
    own = *attr;  // a plain struct in this C library: a copy is the caller's attributes
  } else {
    posix_spawnattr_init(&own);
  }
  sigset_t mask = quit_maskForAProgram();
  posix_spawnattr_setsigmask(&own, &mask);
  posix_spawnattr_setflags(&own, (short)(flags | POSIX_SPAWN_SETSIGMASK));
  int rc = spawn(pid, path, actions, &own, argv, envp);
  if (!attr) posix_spawnattr_destroy(&own);
  return rc;
}

// system() as the C library has it (the caller ignores SIGINT and SIGQUIT while the shell runs,
// the first of several callers setting them and the last putting them back; each caller blocks
// SIGCHLD meanwhile and has its own mask back), with the shell started by posix_spawn below.
int systemWithOutputs(const char* command) {
  static std::mutex m;
  static int running;
  static struct sigaction intr, quit;
  {
    std::lock_guard<std::mutex> lock(m);
    if (running++ == 0) {
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGINT, &ignore, &intr);
      sigaction(SIGQUIT, &ignore, &quit);
    }
  }
  sigset_t shellMask = quit_maskForAProgram();  // the caller's, before SIGCHLD is blocked here
  sigset_t child, mask;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &child, &mask);
  sigset_t reset;
  sigemptyset(&reset);
  if (intr.sa_handler != SIG_IGN) sigaddset(&reset, SIGINT);
  if (quit.sa_handler != SIG_IGN) sigaddset(&reset, SIGQUIT);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &shellMask);
  posix_spawnattr_setsigdefault(&attr, &reset);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const char* argv[] = {"sh", "-c", "--", command, nullptr};
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, (char* const*)argv, environ) == 0) {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;
        break;
      }
    }
  } else {
    status = 127 << 8;  // as a shell that could not be run
  }
  posix_spawnattr_destroy(&attr);
  {
    std::lock_guard<std::mutex> lock(m);
    if (--running == 0) {
      sigaction(SIGINT, &intr, nullptr);
      sigaction(SIGQUIT, &quit, nullptr);
    }
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  return status;
}

}  // namespace

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  Spawn spawn = real().spawn;
  return spawn ? withProgramMask(spawn, pid, path, actions, attr, argv, envp) : ENOSYS;
}

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  Spawn spawn = real().spawnp;
  return spawn ? withProgramMask(spawn, pid, file, actions, attr, argv, envp) : ENOSYS;
}

extern "C" int system(const char* command) {
  if (!out_waits(1) && !out_waits(2)) return real().system ? real().system(command) : -1;
  ErrnoKept kept;  // a wait that a signal ended and that went on
  int status = command ? systemWithOutputs(command) : systemWithOutputs("exit 0") == 0;
  if (status == -1) kept.fail(errno);
  return status;
}

extern "C" int isatty(int fd) {
  termios t;
  return tcgetattr(out_waits(fd) ? out_original(fd) : fd, &t) == 0;
}
