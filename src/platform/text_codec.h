// Text from image files in the program's own encoding and back: the
// comment and author of a PIC are Shift-JIS, other formats carry Latin-1 or
// UTF-8. The conversions go through the C library's converters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovix::platform {

enum class TextFrom : uint8_t {
  kLatin1,  // ISO 8859-1, one byte per character
  kUtf8,
  // Latin-1, unless the text is valid UTF-8 holding at least one multi-byte
  // sequence: tools that should write Latin-1 often write UTF-8, and Latin-1
  // text is hardly ever valid UTF-8 by chance.
  kLatin1OrUtf8,
};

// The text in Shift-JIS (the Windows code page 932 form, in which the ASCII
// bytes stand for themselves). A character Shift-JIS cannot hold becomes
// '?', as does each byte of the input that is not a character of its
// encoding (a stray byte of bad UTF-8).
std::string ToShiftJis(std::string_view text, TextFrom from);

// Shift-JIS text in UTF-8. A byte that begins no Shift-JIS character (or a
// lead byte without its second) becomes U+FFFD.
std::string ShiftJisToUtf8(std::string_view text);

}  // namespace tovix::platform
