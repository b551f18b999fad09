// The host's side of the translated code: the coverage file and the image guard's start-up
// line. The dispatcher, its counters and the coverage bitmap are the runtime's (gen/rc_rt.h).
#pragma once

#include "gen/rc_rt.h"

struct Snes;

// Writes one "%06x %d" line per set bit; does nothing at all while g_covNew is 0.
void covWrite(const char* path);

// The check the shell runs after building the machine: guardApplyCart, with one line
// printed (once) when any entry differs.
int guardCheck(Snes* snes);
