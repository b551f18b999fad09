// Loaded with LD_PRELOAD into a copy of the program: the C library's posix_spawn, as the
// program's own posix_spawn reaches it, with a step before and after, for the first spawn only.
// VX_SPAWN_SIGNAL: a signal the process sends itself as the spawn is entered; VX_SPAWN_BEFORE_MS:
// the time taken before the C library's spawn; VX_SPAWN_AFTER (1): once it returns, a wait until
// the new program waits for its start word (it reads descriptor 3), a minute at most. The programs
// it starts are not given the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

int number(const char* name) {
  const char* value = getenv(name);
  return value ? atoi(value) : 0;
}

void take(int ms) {
  timespec t = {ms / 1000, ms % 1000 * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

// Until pid is in a read of descriptor 3, or gone; a minute at most.
void untilItReadsItsWord(pid_t pid) {
  char path[64], now[64], want[16];
  snprintf(path, sizeof path, "/proc/%d/syscall", (int)pid);
  snprintf(want, sizeof want, "%d 0x3 ", SYS_read);
  for (int i = 0; i < 60000; i++, take(1)) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t n = read(fd, now, sizeof now - 1);
    close(fd);
    if (n > 0 && strncmp(now, want, strlen(want)) == 0) return;
  }
}

__attribute__((constructor)) void notPassedOn() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const[], char* const[]);
  static const Spawn next = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
  static std::atomic<bool> stretched{false};
  if (stretched.exchange(true)) return next(pid, path, actions, attr, argv, envp);
  if (int sig = number("VX_SPAWN_SIGNAL")) kill(getpid(), sig);
  take(number("VX_SPAWN_BEFORE_MS"));
  int rc = next(pid, path, actions, attr, argv, envp);
  if (rc == 0 && number("VX_SPAWN_AFTER")) untilItReadsItsWord(*pid);
  return rc;
}
