/*
 * Rewrites control bytes in one pass, with Printable and Shown fixing the tab rule and taking the
 * encoding from MessagesUtf8().
 */
#include "app/shown.h"

#include <cstdio>

#include "app/print.h"

namespace tovix {

std::string Escaped(std::string_view text, Tabs tabs, bool utf8) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = uint8_t(text[i]);
    if ((b < 0x20 && !(b == '\t' && tabs == Tabs::kKept)) || b == 0x7F) {
      s += '^';
      // Flipping bit 6 gives the caret character: 0x1B becomes 0x5B, "[", and 0x7F becomes 0x3F,
      // "?".
      s += char(b ^ 0x40);
    } else if (utf8 && b == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
               uint8_t(text[i + 1]) <= 0x9F) {
      char code[9];
      // After C2 the second byte equals the code point; ++i consumes it. "<U+009B>" and its
      // terminator fill code exactly.
      std::snprintf(code, sizeof code, "<U+%04X>", unsigned(uint8_t(text[++i])));
      s += code;
    } else {
      s += char(b);
    }
  }
  return s;
}

std::string Printable(std::string_view text) { return Escaped(text, Tabs::kKept, MessagesUtf8()); }

std::string Printable(const std::vector<uint8_t>& text) {
  return Printable(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

std::string Shown(std::string_view name) { return Escaped(name, Tabs::kEscaped, MessagesUtf8()); }

}  // namespace tovix
