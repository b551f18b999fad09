// Text from outside the program as its lines and boxes show it: paths, and names from the
// network.
#pragma once

#include <string>

// Control characters (C0, DEL, C1), bytes that are not UTF-8 and the backslash written as \xNN
// escapes, all else as it is: what is shown stays on its line, sets no terminal state, and
// reads back unambiguously.
std::string printable(const std::string& text);
