#include "app/shown.h"

#include <gtest/gtest.h>

#include <string>

#include "app/print.h"
#include "app/texts.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using namespace std::string_literals;

struct EscapeCase {
  const char* label;
  std::string text;
  Tabs tabs;
  bool utf8;
  std::string shown;
};

const EscapeCase kEscapes[] = {
    {"TitleAndClear", "a\x1B]0;owned\x07\x1B[2J", Tabs::kKept, false, "a^[]0;owned^G^[[2J"},
    {"LineBreaksAndDelete", "1\r2\n3\x7F", Tabs::kKept, false, "1^M2^J3^?"},
    {"NulAndUnitSeparator", "x\x00\x1Fy"s, Tabs::kKept, false, "x^@^_y"},
    {"TabKept", "a\tb", Tabs::kKept, false, "a\tb"},
    {"TabEscaped", "a\tb", Tabs::kEscaped, false, "a^Ib"},
    {"PrintableAsciiAndCaret", " ~^[!", Tabs::kEscaped, true, " ~^[!"},
    {"ShiftJisWithBackslashTrails", "\x83\x5C\x95\x5C", Tabs::kEscaped, false, "\x83\x5C\x95\x5C"},
    {"Utf8Text", "\xE5\xA4\x8F \xC3\xA9", Tabs::kEscaped, true, "\xE5\xA4\x8F \xC3\xA9"},
    // U+009B is CSI, U+009D OSC, U+0085 NEL: in UTF-8 they are shown.
    {"C1InUtf8", "\xC2\x9B" "2J\xC2\x9D" "0;t\xC2\x85", Tabs::kEscaped, true, "<U+009B>2J<U+009D>0;t<U+0085>"},
    {"C1Bounds", "\xC2\x80\xC2\x9F\xC2\xA0\xC2\x7F", Tabs::kEscaped, true, "<U+0080><U+009F>\xC2\xA0\xC2^?"},
    {"LoneLeadAtTheEnd", "a\xC2", Tabs::kEscaped, true, "a\xC2"},
    // In Shift-JIS C2 is a half-width kana and 9B the first byte of a
    // double-byte character: both stay.
    {"SameBytesInShiftJis", "\xC2\x9B\x83", Tabs::kEscaped, false, "\xC2\x9B\x83"},
};

TEST(Escaped, ShowsWhatWouldActOnTheTerminal) {
  for (const EscapeCase& c : kEscapes) {
    EXPECT_EQ(Escaped(c.text, c.tabs, c.utf8), c.shown) << c.label;
  }
}

// Names escape tabs, texts from files keep them; both follow the encoding
// messages are written in.
TEST(Escaped, NamesAndTextsInTheMessagesEncoding) {
  const std::string text = "a\tb\xC2\x9B\x1B";
  EXPECT_EQ(Shown(text), "a^Ib\xC2\x9B^[");
  EXPECT_EQ(Printable(text), "a\tb\xC2\x9B^[");
  EXPECT_EQ(Printable(std::vector<uint8_t>(text.begin(), text.end())), "a\tb\xC2\x9B^[");
  SetMessagesUtf8(true);
  EXPECT_EQ(Shown(text), "a^Ib<U+009B>^[");
  EXPECT_EQ(Printable(text), "a\tb<U+009B>^[");
}

// The name that leads a message about a file is shown escaped; the name the
// subject holds stays as it is.
TEST(Escaped, TheLeadOfAMessageAboutAFile) {
  const std::string name = "x\x1B[2J\t.bmp";
  test::CaptureMessages capture;
  {
    MessageSubject about(name.c_str());
    PrintAbout("%s", kSeekError);
  }
  EXPECT_EQ(capture.Text(), "x^[[2J^I.bmp: " + test::Sjis("シーク・エラー\n"));
  EXPECT_EQ(name, "x\x1B[2J\t.bmp");
}

}  // namespace
}  // namespace tovix
