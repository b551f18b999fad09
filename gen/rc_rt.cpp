/*
 * Holds the storage of the translated-instruction counter, which starts at zero.
 */
#include "gen/rc_rt.h"

uint64_t rc_icount = 0;
