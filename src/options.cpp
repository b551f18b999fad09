/*
 * Holds the storage for the program-folder prefix, an empty string until start-up fills it.
 */
#include "src/options.h"

char g_base[4096];
