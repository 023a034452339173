// Texts as they may go to a terminal: a file name, an argument or a text
// from a file reaches the user's terminal inside a message, where an escape
// sequence in it (ESC ] 0 ; ... BEL, ESC [ 2 J) would retitle or clear the
// terminal instead of being read. These give what is shown in its place;
// the text itself, a name used as a path, keeps its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovix {

// Whether a tab is shown as it is or escaped.
enum class Tabs : uint8_t {
  kKept,     // in a text from a file, where it lays the text out
  kEscaped,  // in a name, where it would pass for spaces
};

// text with the control bytes 0x00 to 0x1F and 0x7F in caret notation, as
// cat -v and less show them (ESC as ^[, BEL as ^G, CR as ^M, LF as ^J, DEL as
// ^?; a tab as ^I unless tabs keeps it). Bytes from 0x80 on stay as they
// are, so that Shift-JIS and UTF-8 text shows as itself; where utf8 (the
// messages go to a UTF-8 terminal) the C1 controls U+0080 to U+009F, the
// pairs C2 80 to C2 9F that such a terminal may obey as ESC [ and the like,
// are shown as <U+009B>. In Shift-JIS the same bytes are a half-width kana
// and the first byte of a double-byte character, and stay.
std::string Escaped(std::string_view text, Tabs tabs, bool utf8);

// A text from a file (a PIC's tags, author, comment) for a message in the
// encoding messages are written in: tabs kept.
std::string Printable(std::string_view text);
std::string Printable(const std::vector<uint8_t>& text);

// A file name or a command-line argument for a message, in the encoding
// messages are written in: tabs escaped too.
std::string Shown(std::string_view name);

}  // namespace tovix
