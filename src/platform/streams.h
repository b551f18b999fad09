// Where the standard streams go: none left closed, the play modes' log file, the terminal for
// the other modes' output that goes nowhere.
#pragma once

#include <string>

// Before anything else is opened: each of descriptors 0-2 that is not open at all is pointed
// at /dev/null, so that nothing the program opens takes its number (a write to standard error
// would go there). False, with a line on standard error, when /dev/null cannot be opened.
// mp_console and mp_logfile come after it.
bool mp_openStandardStreams();
// Standard output and standard error that were not open before mp_openStandardStreams go to
// the terminal, when there is one.
void mp_console();
// Standard output, unbuffered, to the log file at path, emptied, when it goes nowhere yet;
// to standard error when the log cannot be opened. A standard output that is a file already
// is the log instead. A relaunched copy is given its predecessor's log as standard output (or
// its standard error) and writes on after its lines; it passes the log on in turn.
void mp_logfile(const char* path);
bool has_stdout();
// Which standard streams carry the log, to be passed on to a relaunched copy: output when it
// is the log file (or a file it already was), error when the lines go there instead; and the
// log's path: as mp_logfile was given it, or the file's.
struct MpLogStreams {
  bool out, err;
  std::string path;
};
MpLogStreams mp_logStreams();
