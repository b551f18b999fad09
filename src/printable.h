// Text from outside the program as its lines and boxes show it: paths, and names from the
// network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The length of the well-formed UTF-8 character (shortest form, no surrogate, at most U+10FFFF)
// that starts at text[at], with its code point in *cp; 0 when none starts there.
size_t utf8_at(const std::string& text, size_t at, uint32_t* cp);
// Control characters (C0, DEL, C1), bytes that are not UTF-8 and the backslash written as \xNN
// escapes, all else as it is: what is shown stays on its line, sets no terminal state, and
// reads back unambiguously.
std::string printable(const std::string& text);
