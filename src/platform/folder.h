// The program folder held open from the start: its files are named through the descriptor,
// so that a folder renamed or moved while the program runs (in a file manager, with mv)
// keeps them, and nothing is made at the path it had.
#pragma once

#include <string>

// Holds the folder at path (with its trailing separator) open and returns the prefix that
// names the files in it through the descriptor ("/proc/self/fd/N/"), wherever the folder
// goes; a folder already held gives the prefix it has. Where it cannot be held (not a
// folder, no /proc), path itself.
std::string folder_hold(const std::string& path);
// A path that names the file itself: one under a held folder's prefix names the folder where
// it is now (where it was when it was removed; where it was when it was taken, when the system
// cannot give its path now); any other path as it is.
std::string folder_path(const std::string& path);
// folder_path as the program's lines and boxes show it (printable): a control character in a
// path neither splits its line nor acts on the terminal.
std::string folder_shown(const std::string& path);
// Why nothing can be saved at a path under a held folder's prefix once that folder is gone
// (removed, or moved to another file system, which is a copy and a removal); null while it is
// there, and for any other path.
const char* folder_gone(const std::string& path);
