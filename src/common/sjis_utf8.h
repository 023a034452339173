// The UTF-8 form of the Shift-JIS texts of the messages.
#pragma once

#include <cstddef>

namespace tovix {

// Writes the UTF-8 form of the Shift-JIS text sjis (up to its terminator)
// to out, which holds cap bytes, terminates it and returns its length.
// ASCII stays as it is, half-width katakana become U+FF61..U+FF9F and the
// double-byte characters of the messages become theirs; any other byte or
// pair becomes U+FFFD. A text that does not fit is cut before a character.
std::size_t SjisToUtf8(const char* sjis, char* out, std::size_t cap);

}  // namespace tovix
