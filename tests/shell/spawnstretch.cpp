// Loaded with LD_PRELOAD into a copy of the program: the C library's posix_spawn, as the
// program's own posix_spawn reaches it, with a step before and after, for the first spawn only.
// VX_SPAWN_SIGNAL: a signal the process sends itself as the spawn is entered; VX_SPAWN_BEFORE_MS
// and VX_SPAWN_AFTER_MS: the time taken before the C library's spawn and after it returns, the
// new program running meanwhile. The programs it starts are not given the library.
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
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
  take(number("VX_SPAWN_AFTER_MS"));
  return rc;
}
