// Opening the program's own files. Only regular files are opened: a FIFO, a device or a
// folder at the path would block the open or make no sense to read, and is treated as a
// file that cannot be opened (errno is then EINVAL, or what the open itself set).
#pragma once

#include <cstdio>
#include <string>

// "rb" or "r": an existing regular file for reading. "wb" or "w": a regular file for
// writing, created or emptied. Null when the file cannot be had.
FILE* openRegular(const std::string& path, const char* mode);

// Renames `path` to `path` + suffix (".bad", then ".bad.1", ".bad.2", ...), never over an
// existing file; the new name, or empty when no free name could be taken.
std::string keepAside(const std::string& path, const char* suffix);

// Whether anything exists at the path.
bool pathExists(const std::string& path);
