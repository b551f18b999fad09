#include "src/platform/mpwin.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "src/platform/files.h"
#include "src/platform/quitsignal.h"

extern char** environ;

// The box's own process: a fork made by the thread that shows the box, while it shows it
// (SDL's box forks one on X11 and Wayland). The fork's parent side opens a pidfd on it before
// fork returns, so before the box can have waited for it: the handle names that process and
// no other, whatever becomes of its id. Forks of other threads, and processes started
// otherwise, are not the box's.
struct BoxProcess {
  int pidfd;  // -1 where the system has no pidfd
  pid_t pid;
};
static thread_local int boxForks = -1;             // the watcher's pipe while this thread shows a box
static thread_local int forkHandoff[2] = {-1, -1};  // the child's id, from the fork's child side

static void beforeFork() {
  if (boxForks >= 0 && pipe2(forkHandoff, O_CLOEXEC) != 0) forkHandoff[0] = forkHandoff[1] = -1;
}

// In the fork's child (the box's process, when the box's thread forked), the forks it makes
// are its own and not the box's: a pidfd opened there would name nothing in the watcher's
// process.
static void inForkChild() {
  if (boxForks >= 0 && forkHandoff[1] >= 0) {
    pid_t self = getpid();
    (void)!write(forkHandoff[1], &self, sizeof self);
  }
  for (int& fd : forkHandoff) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  boxForks = -1;
}

static void inForkParent() {
  if (boxForks < 0 || forkHandoff[0] < 0) return;
  close(forkHandoff[1]);  // a fork that failed leaves no writer: the read ends at once
  BoxProcess b = {-1, 0};
  if (read(forkHandoff[0], &b.pid, sizeof b.pid) == (ssize_t)sizeof b.pid) {
    b.pidfd = (int)syscall(SYS_pidfd_open, b.pid, 0);
    if (b.pidfd >= 0) fcntl(b.pidfd, F_SETFD, FD_CLOEXEC);
    (void)!write(boxForks, &b, sizeof b);
  }
  close(forkHandoff[0]);
  forkHandoff[0] = forkHandoff[1] = -1;
}

// Ends the box's process. Without a pidfd, only while it is still this process's child and
// has not ended (its id is then not free for another).
static void endBoxProcess(const BoxProcess& b) {
  if (b.pidfd >= 0) {
    syscall(SYS_pidfd_send_signal, b.pidfd, SIGKILL, nullptr, 0);
    return;
  }
  siginfo_t info = {};
  if (waitid(P_PID, (id_t)b.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) kill(b.pid, SIGKILL);
}

int mp_showUntilQuit(int (*show)(void* ctx), void* ctx) {
  static std::once_flag handlers;
  std::call_once(handlers, [] { pthread_atfork(beforeFork, inForkParent, inForkChild); });
  int stop[2], forks[2];
  if (quit_fd() < 0 || pipe2(stop, O_CLOEXEC) != 0) return show(ctx);
  if (pipe2(forks, O_CLOEXEC) != 0) {
    close(stop[0]);
    close(stop[1]);
    return show(ctx);
  }
  std::thread watcher([&] {
    std::vector<BoxProcess> boxes;
    bool quit = false;
    // Nothing but these wakes it: the quit pipe until a quit was seen (it stays readable from
    // then on), a new box process, and the end of the box.
    pollfd p[3] = {{quit_fd(), POLLIN, 0}, {forks[0], POLLIN, 0}, {stop[0], POLLIN, 0}};
    for (;;) {
      if (poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[2].revents) break;
      if (p[1].revents & POLLIN) {
        BoxProcess b;
        if (read(forks[0], &b, sizeof b) == (ssize_t)sizeof b) {
          boxes.push_back(b);
          if (quit) endBoxProcess(b);  // the box started it only now
        }
      }
      if (p[0].revents) {
        p[0].fd = -1;
        quit = quit_signal() != 0;
        // The box holds nothing to keep: SIGKILL, which nothing delays.
        if (quit) {
          for (const BoxProcess& b : boxes) endBoxProcess(b);
        }
      }
    }
    for (const BoxProcess& b : boxes) {
      if (b.pidfd >= 0) close(b.pidfd);
    }
  });
  boxForks = forks[1];
  int answer = show(ctx);
  boxForks = -1;
  (void)!write(stop[1], "x", 1);
  watcher.join();
  for (int fd : {stop[0], stop[1], forks[0], forks[1]}) close(fd);
  return answer;
}

// SDL's own box. -1 when SDL cannot show one here (no usable backend: on X11 it needs the
// server's core font, or a helper program some desktops lack), or when a quit signal ended it:
// on X11 and Wayland it waits for a process of its own, which is then ended.
static int sdlBox(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel) {
  // Alone, OK takes Esc as well as Enter.
  const SDL_MessageBoxButtonData buttons[2] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | (okCancel ? 0u : (Uint32)SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT), 1, "OK"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"},
  };
  SDL_MessageBoxData box = {};
  box.flags = icon == MP_ICON_WARNING ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
  box.window = owner;
  box.title = caption;
  box.message = text;
  box.numbuttons = okCancel ? 2 : 1;
  box.buttons = buttons;
  struct Call {
    SDL_MessageBoxData* box;
    int hit;
  } call = {&box, 0};
  int rc = mp_showUntilQuit(
      [](void* v) {
        Call* c = static_cast<Call*>(v);
        return SDL_ShowMessageBox(c->box, &c->hit);
      },
      &call);
  if (rc != 0) return -1;
  return call.hit == 1;
}

static void gtkDrain() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// The same box through GTK; -1 when GTK cannot start (no display).
static int gtkBox(int icon, const char* caption, const char* text, bool okCancel) {
  if (!gtk_init_check(nullptr, nullptr)) return -1;
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                          icon == MP_ICON_WARNING ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                                          okCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title(GTK_WINDOW(dlg), caption);
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
  // A quit signal ends it as its close button does.
  guint watch = g_timeout_add(50, [](gpointer d) -> gboolean {
    if (quit_signal()) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
  }, dlg);
  int answer = gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_OK ? 1 : 0;
  g_source_remove(watch);
  gtk_widget_destroy(dlg);
  gtkDrain();
  return answer;
}

// What a box that is not shown says: its text on standard error; the answer is Cancel.
static int notShown(const char* caption, const char* text) {
  fprintf(stderr, "%s: %s\n", caption, text);
  fflush(stderr);
  return 0;
}

// The program's one message box: SDL's, else GTK's; when neither can be shown, as one not
// shown. One that a quit signal ended answers Cancel.
static int showBox(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel) {
  int answer = sdlBox(owner, icon, caption, text, okCancel);
  if (answer < 0 && quit_signal()) return 0;
  if (answer < 0) answer = gtkBox(icon, caption, text, okCancel);
  return answer < 0 ? notShown(caption, text) : answer;
}

static int gtkOpenFile(const char* title, std::string* out) {
  if (!gtk_init_check(nullptr, nullptr)) return 0;
  GtkFileChooserNative* dlg =
      gtk_file_chooser_native_new(title, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Extensions in any letter case, as the images come from every kind of system.
  GtkFileFilter* roms = gtk_file_filter_new();
  gtk_file_filter_set_name(roms, "SNES ROM (*.sfc;*.smc)");
  gtk_file_filter_add_pattern(roms, "*.[Ss][Ff][Cc]");
  gtk_file_filter_add_pattern(roms, "*.[Ss][Mm][Cc]");
  gtk_file_chooser_add_filter(chooser, roms);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(chooser, all);
  gtk_file_chooser_set_filter(chooser, roms);
  int ok = 0;
  guint watch = g_timeout_add(50, [](gpointer d) -> gboolean {
    if (quit_signal()) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(d));  // ends the run, as Cancel
    return G_SOURCE_CONTINUE;
  }, dlg);
  int response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg));
  g_source_remove(watch);
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(chooser);
    struct stat st;
    if (path && stat(path, &st) == 0) {
      *out = path;
      ok = 1;
    }
    g_free(path);
  }
  g_object_unref(dlg);
  gtkDrain();
  return ok;
}

MpDialogs mp_dialogs = {showBox, gtkOpenFile};
bool mp_unattended;
void (*mp_modal_idle)(void* ctx) = nullptr;
void* mp_modal_ctx = nullptr;

// mp_modal_idle every 100 ms on a thread of its own for as long as this lives.
class ModalIdle {
 public:
  ModalIdle() {
    void (*idle)(void*) = mp_modal_idle;
    void* ctx = mp_modal_ctx;
    if (!idle) return;
    thread_ = std::thread([this, idle, ctx] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_) {
        lock.unlock();
        idle(ctx);
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
      }
    });
  }
  ~ModalIdle() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

int mp_box(SDL_Window* owner, int icon, const char* caption, const char* text, bool okCancel) {
  if (mp_unattended || quit_signal()) return notShown(caption, text);
  ModalIdle idle;
  return mp_dialogs.box(owner, icon, caption, text, okCancel);
}

void mp_message(SDL_Window* owner, const char* text) {
  mp_box(owner, MP_ICON_WARNING, "Vexaris - online play", text, false);
}

void mp_alert(SDL_Window* owner, const char* text) { mp_box(owner, MP_ICON_WARNING, "Vexaris", text, false); }

int mp_ask_rom(std::string* out) {
  static const char explain[] =
      "Vexaris needs your own game ROM.\n\nPick your Vexaris (USA) ROM file (.sfc or .smc).\n"
      "It is checked and copied into the game folder.";
  if (mp_box(nullptr, MP_ICON_INFO, "Vexaris", explain, true) != 1) return 0;
  out->clear();
  ModalIdle idle;
  return mp_dialogs.openFile("Pick your Vexaris (USA) ROM", out) == 1 ? 1 : 0;
}

std::vector<std::string> mp_splitArgs(const char* text) {
  std::vector<std::string> words;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    std::string word;
    bool quoted = false;
    for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
      if (*p == '"') {
        quoted = !quoted;
      } else {
        word += *p;
      }
    }
    words.push_back(word);
  }
  return words;
}

// Standard output is the log file: opened by mp_logfile, or passed on by the copy before.
static bool logIsStdout;
// The log could not be opened: the lines go to standard error, which a relaunch passes on.
static bool linesOnStderr;

int mp_spawn(const char* program, const char* args) { return mp_spawn(program, mp_splitArgs(args)); }

void (*mp_spawnHook)(const char* program, const std::vector<std::string>& words);

int mp_spawn(const char* program, std::vector<std::string> words, bool keepLog, bool keepErr) {
  if (mp_spawnHook) mp_spawnHook(program, words);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  int rc = posix_spawn_file_actions_init(&fa);
  if (rc != 0) {
    errno = rc;
    return 0;
  }
  // The streams are never left closed: a program writing to a closed descriptor would
  // end up writing into whatever file it opens next.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!keepLog) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!keepErr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid;
  // The exec's own failure (no file, not executable) is the result too.
  rc = posix_spawn(&pid, program, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) errno = rc;
  return rc == 0 ? 1 : 0;
}

// Read at start: once a new version is put in the file's place, /proc/self/exe names the old
// file, which is gone from there ("... (deleted)"). Started through a symlink, this is the
// file it points to, whose folder is the program folder (SDL's base path). Without /proc,
// the link itself.
const char* mp_program() {
  static const std::string path = [] {
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    return len > 0 ? std::string(self, (size_t)len) : std::string("/proc/self/exe");
  }();
  return path.c_str();
}

int mp_relaunch(const char* args) { return mp_relaunch(mp_splitArgs(args)); }

int mp_relaunch(const std::vector<std::string>& args, std::string* failure) {
  // The new copy writes on where this one stopped, so the log keeps what happened before the
  // relaunch (a battery save that failed, say).
  if (mp_spawn(mp_program(), args, logIsStdout, linesOnStderr)) return 1;
  if (failure) *failure = std::string("can't start ") + mp_program() + ": " + strerror(errno);
  return 0;
}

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

// The console only for a stream that is not open at all (or was not, before it was pointed
// at /dev/null): any redirection, /dev/null included, was chosen by whoever started the
// program.
void mp_console() {
  struct stat st;
  bool out = closedAtStart[1] || fstat(1, &st) != 0, err = closedAtStart[2] || fstat(2, &st) != 0;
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
  if (has_stdout()) {
    // A relaunched copy has its predecessor's log as standard output.
    struct stat out, log;
    logIsStdout = fstat(1, &out) == 0 && stat(path, &log) == 0 && out.st_dev == log.st_dev && out.st_ino == log.st_ino;
    return;
  }
  // A FIFO or a device there would block the program or take its lines: no log then. The
  // lines go where errors go instead, so that a failed save is still told somewhere.
  int fd = openRegularFd(path, true);
  if (fd < 0) {
    struct stat err;
    if (fstat(2, &err) == 0) {
      fflush(stdout);
      dup2(2, 1);
      linesOnStderr = true;
    }
    return;
  }
  // Every line at the end, whichever copy writes it.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
  logIsStdout = true;
  fflush(stdout);
  // With standard output closed, the file may already have descriptor 1 (then still marked
  // close-on-exec, which standard output is not).
  if (fd != 1) {
    dup2(fd, 1);
    close(fd);
  } else {
    fcntl(1, F_SETFD, 0);
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
}
