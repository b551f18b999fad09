/*
 * Matches open or stat'ed files by identity, not path.
 */
#include "src/platform/fileid.h"

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool sameFileFds(int a, int b) {
  struct stat sa, sb;
  // The && order keeps an unfilled struct from being compared.
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sameFile(sa, sb);
}
