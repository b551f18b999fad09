// The decimal-number reader of the command line, the settings and the dialogs' fields.
#pragma once

#include <cstdint>

// The leading decimal digits of s as a number, saturating at max instead of wrapping; 0 when
// s starts with no digit. *end (when given) receives the first character after the digits.
uint32_t decimalPrefix(const char* s, const char** end = nullptr, uint32_t max = UINT32_MAX);
// s as a number when it is decimal digits and nothing else (no sign, blank or any other
// character before or after them), saturating at max; false for anything else, "" too.
bool decimalNumber(const char* s, uint32_t* value, uint32_t max = UINT32_MAX);
