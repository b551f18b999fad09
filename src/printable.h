// Text from outside the program (typed addresses, paths, names from the network): one reading
// of its characters, for the address rule and for the form lines and boxes show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The length of the well-formed UTF-8 character (shortest form, no surrogate, at most U+10FFFF)
// that starts at text[at], with its code point in *cp; 0 when none starts there.
size_t utf8_at(const std::string& text, size_t at, uint32_t* cp);

enum CharKind {
  CHAR_PLAIN,
  // A blank that keeps to its line: the space and the Unicode spaces (no-break, en, em, thin,
  // ideographic, ...).
  CHAR_SPACE,
  // A blank that moves or breaks the line: tab, line feed, vertical tab, form feed, carriage
  // return, the line and paragraph separators.
  CHAR_BREAK,
  // Shows nothing, or changes how what follows is shown: what a copy from a page or a chat
  // brings along unseen (zero-width spaces and joiners, direction marks, embeddings, overrides
  // and isolates, the byte-order mark, the soft hyphen).
  CHAR_INVISIBLE,
  CHAR_CONTROL,   // the rest of C0, DEL and C1
  CHAR_NOT_UTF8,  // a byte that starts no well-formed UTF-8 character
};
// The kind of the character at text[at], with its length in *len and its code point in *cp
// (for a byte that is not UTF-8: 1, and the byte).
CharKind char_kind(const std::string& text, size_t at, size_t* len, uint32_t* cp);
// text without the blanks and invisible characters around it, as a paste often leaves them.
std::string without_blanks_around(const std::string& text);

// Controls, blanks that move or break the line, invisible characters, bytes that are not
// UTF-8 and the backslash written as \xNN escapes (one a byte), all else as it is: what is
// shown stays on its line in its order, sets no terminal state, and reads back unambiguously.
std::string printable(const std::string& text);
