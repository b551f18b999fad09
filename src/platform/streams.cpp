#include "src/platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/platform/fileid.h"
#include "src/platform/files.h"

// Standard output is the log file: opened by mp_logfile, or passed on by the copy before.
static bool logIsStdout;
// The log could not be opened: the lines go to standard error, which a relaunch passes on.
static bool linesOnStderr;
static std::string logPath;

MpLogStreams mp_logStreams() { return {logIsStdout, linesOnStderr, logPath}; }

// Standard output counts as already sent somewhere when it is a file or a pipe. A terminal,
// /dev/null or a socket does not: play modes then write the log, like a program started from
// a desktop, whose output goes to /dev/null, nowhere, or the session journal's socket.
bool has_stdout() {
  struct stat st;
  if (fstat(1, &st) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
}

// Descriptors 0-2 that were not open at the start.
static bool closedAtStart[3];

bool mp_openStandardStreams() {
  for (int fd = 0; fd < 3; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower ones are open: the lowest free descriptor is this one.
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) {
      fprintf(stderr, "can't open /dev/null: %s\n", strerror(errno));
      return false;
    }
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
    closedAtStart[fd] = true;
  }
  return true;
}

// The console only for a stream that was not open at the start (then pointed at /dev/null):
// any redirection, /dev/null included, was chosen by whoever started the program.
void mp_console() {
  bool out = closedAtStart[1], err = closedAtStart[2];
  if (!out && !err) return;
  int fd = open("/dev/tty", O_WRONLY);
  if (fd < 0) return;
  fflush(stdout);
  fflush(stderr);
  // With a stream closed, the new descriptor may already be 1 or 2.
  if (out && fd != 1) dup2(fd, 1);
  if (err && fd != 2) dup2(fd, 2);
  if (fd > 2) close(fd);
}

void mp_logfile(const char* path) {
  logPath = path;
  if (has_stdout()) {
    // A file is the log, whoever chose it: a relaunched copy is given it to write on after this
    // copy's lines (and has its predecessor's log as standard output in turn). A pipe's reader
    // is not kept for the new copy: that one writes the log file.
    struct stat out, log;
    logIsStdout = fstat(1, &out) == 0 && S_ISREG(out.st_mode);
    if (logIsStdout && !(stat(path, &log) == 0 && sameFile(out, log))) {
      char name[4096];
      ssize_t n = readlink("/proc/self/fd/1", name, sizeof name);
      logPath = n > 0 && (size_t)n < sizeof name ? std::string(name, (size_t)n) : "standard output";
    }
    return;
  }
  // A FIFO or a device there would block the program or take its lines: no log then. The
  // lines go where errors go instead, so that a failed save is still told somewhere.
  int fd = openRegularFd(path, true);
  if (fd < 0) {
    fflush(stdout);
    dup2(2, 1);
    linesOnStderr = true;
    return;
  }
  // Every line at the end, whichever copy writes it.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
  logIsStdout = true;
  fflush(stdout);
  dup2(fd, 1);
  close(fd);
  setvbuf(stdout, nullptr, _IONBF, 0);
}
