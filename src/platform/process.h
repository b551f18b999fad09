// Child processes of the shell: starting a program; relaunching this one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "src/platform/streams.h"

// The argument vector of a relaunch: words split at blanks, a double-quoted part kept
// as one word without its quotes.
std::vector<std::string> mp_splitArgs(const char* text);
// Starts program with words as its arguments, in a session of its own (no terminal's); the
// child's standard streams are /dev/null but those that carry the log (log.out: standard
// output, log.err: standard error; the output itself where the writer took it over), and it
// inherits no other descriptor, nor this program's handlers, but descriptor 3 and
// VX_START_FD=3:INODE in its environment: a pipe (that inode) on which a word says, once the
// spawn has returned, that the program may start; with `after`, the pipe's end then comes only
// as this program ends (mp_predecessorEnd). A copy of this program waits for the word before
// anything of its own. 1 when it started, 0 with errno set when it could not, -1 when a quit
// signal came before the spawn returned: the quit ends this program, and what it would start
// with it (a program started meanwhile is ended before it had the word).
int mp_spawn(const char* program, std::vector<std::string> words, MpLogStreams log = {}, bool after = false);
// In a copy that mp_spawn started with `after`: a descriptor (close-on-exec) that reaches its
// end once the program that started it has ended, which this copy's outputs are to write after;
// -1 in any other. The start word's descriptor 3 is free again either way.
int mp_predecessorEnd();
// Ignores sig in this program (SIGPIPE, SIGXFSZ: the write fails instead). The programs it
// starts get sig as this program was given it, since an ignored signal stays ignored across
// exec.
void mp_ignoreSignal(int sig);
// Tests: told of every spawn that no quit stopped yet, just before the last look (null: nothing).
extern void (*mp_spawnHook)(const char* program, const std::vector<std::string>& words);

// The path of the program's file: the name it had when the program started (symlinks
// resolved), in the program's folder where that folder is now (renamed or moved since). A
// version installed over it since (a new file renamed to its name) is the file there now. The
// first call takes the name and holds the folder; shellMain makes that call at its start, with
// the command line's program word: where the system cannot say which file runs (no /proc),
// the file that word names from the working folder or PATH, else the word itself.
std::string mp_program(const char* argv0 = nullptr);
// Starts the program at mp_program() again with args, each word reaching the new copy exactly
// as it is, given the log's streams (mp_logStreams), and, where one of them is an output whose
// lines wait here (out_waits), holding its lines until this copy has ended (mp_spawn's `after`);
// 1 when it started, -1 when a quit signal came first (mp_spawn), else 0 and, with failure, the
// line that says why ("can't start PATH: reason").
int mp_relaunch(const std::vector<std::string>& args, std::string* failure = nullptr);
// Where the copy that mp_relaunch starts writes its lines, as a line names it: the log at its
// path now (passed on, or opened by the new copy), or standard error when this copy's lines go
// there because the log could not be opened and the new copy cannot open it either.
std::string mp_relaunchOutput();
