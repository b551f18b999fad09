// Child processes of the shell: the process a message box waits for, ended on a quit signal;
// starting a program; relaunching this one.
#pragma once

#include <string>
#include <vector>

// Runs show(ctx), a box that may wait for a process of its own (as SDL's box does on X11 and
// Wayland, forked by the thread that shows it); when a quit signal comes meanwhile, that
// process is ended, so that it returns. Its result.
int mp_showUntilQuit(int (*show)(void* ctx), void* ctx);

// The argument vector of a relaunch: words split at blanks, a double-quoted part kept
// as one word without its quotes.
std::vector<std::string> mp_splitArgs(const char* text);
// Starts program with the words of args; the child's standard streams are /dev/null (but
// standard output with keepLog, standard error with keepErr) and it inherits no other
// descriptor. 1 when it started, else 0 with errno set.
int mp_spawn(const char* program, const char* args);
int mp_spawn(const char* program, std::vector<std::string> words, bool keepLog = false, bool keepErr = false);
// Ignores sig in this program (SIGPIPE, SIGXFSZ: the write fails instead). The programs it
// starts get sig as this program was given it, since an ignored signal stays ignored across
// exec.
void mp_ignoreSignal(int sig);
// Tests: told of every spawn, before it starts (null: nothing).
extern void (*mp_spawnHook)(const char* program, const std::vector<std::string>& words);

// The path of the program's file, symlinks resolved, as it was when the program started: a
// version installed over it since (a new file renamed to its name) is the file there now. The
// first call takes it; shellMain makes that call at its start.
const char* mp_program();
// Starts the program at mp_program() again with the words of args, given the log's streams
// (mp_logStreams); 1 when it started, else 0 and, with failure, the line that says why
// ("can't start PATH: reason").
int mp_relaunch(const char* args);
// The same with the words given one by one: each reaches the new copy exactly as it is.
int mp_relaunch(const std::vector<std::string>& args, std::string* failure = nullptr);
