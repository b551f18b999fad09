// A file's identity, whatever path names it: the device and inode that stat gives. Below both
// the program's files and its held folder, which compare files by it.
#pragma once

#include <sys/stat.h>

// Whether two stat results are one file (the same device and inode).
bool sameFile(const struct stat& a, const struct stat& b);
// Whether two open descriptors are one file (false when either cannot be told).
bool sameFileFds(int a, int b);
