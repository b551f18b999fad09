/*
 * Turns the runtime's coverage bitmap into a text file and runs the cartridge guard, reporting
 * both outcomes on standard output.
 */
#include "src/recomp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "src/platform/folder.h"

void covWrite(const char* path) {
  if (g_covNew == 0) return;
  std::string shown = folder_shown(path);
  FILE* f = fopen(path, "w");
  if (!f) {
    printf("can't write %s\n", shown.c_str());
    return;
  }
  int count = 0;
  // Eight bytes are read per step, so covSize must be a multiple of 8.
  for (uint32_t n = 0; n < covSize; n += 8) {
    uint64_t word;
    memcpy(&word, g_cov + n, 8);
    if (!word) continue;  // most of the bitmap is empty
    for (uint32_t k = n; k < n + 8; k++)
      for (int m = 0; m < 8; m++)
        if (g_cov[k] & (1 << m)) {
          // Byte offset, then bit: 0x05 at offset 0x1234 gives "001234 0" and "001234 2".
          fprintf(f, "%06x %d\n", k, m);
          count++;
        }
  }
  // A disk that fills meanwhile is a file not written, not a success.
  bool ok = !ferror(f);
  // Closing flushes buffered output, so a write error may first appear here.
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    printf("can't write %s\n", shown.c_str());
    return;
  }
  printf("wrote %d coverage entries to %s\n", count, shown.c_str());
}

int guardCheck(Snes* snes) {
  // Silences repeats only; each call still applies the guard and returns its count.
  static bool printed = false;
  int off = guardApplyCart(snes);
  if (off && !printed) {
    printf("image guard: %d of %d translated entries differ from this cartridge and run interpreted\n", off,
           rc_insn_count);
    printed = true;
  }
  return off;
}
