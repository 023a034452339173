#include "platform/text_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace tovix::platform {
namespace {

struct ToSjisCase {
  const char* label;
  std::string in;
  TextFrom from;
  std::string want;
};

class ToShiftJisTest : public testing::TestWithParam<ToSjisCase> {};

TEST_P(ToShiftJisTest, Converts) {
  const ToSjisCase& c = GetParam();
  EXPECT_EQ(ToShiftJis(c.in, c.from), c.want);
}

// 漢字 is 8A BF 8E 9A; ｱ (half-width) A1; 〜 (wave dash) 81 60.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToShiftJisTest,
    testing::Values(
        ToSjisCase{"AsciiStaysAscii", "Tovix \\ ~ 1.0", TextFrom::kUtf8, "Tovix \\ ~ 1.0"},
        ToSjisCase{"Kanji", "\xE6\xBC\xA2\xE5\xAD\x97", TextFrom::kUtf8, "\x8A\xBF\x8E\x9A"},
        ToSjisCase{"HalfWidthKana", "\xEF\xBD\xB1", TextFrom::kUtf8, "\xB1"},
        ToSjisCase{"WaveDash", "\xE3\x80\x9C", TextFrom::kUtf8, "\x81\x60"},
        ToSjisCase{"EmojiIsOneQuestionMark", "a\xF0\x9F\x98\x80z", TextFrom::kUtf8, "a?z"},
        ToSjisCase{"LatinAccentIsQuestionMark", "caf\xC3\xA9!", TextFrom::kUtf8, "caf?!"},
        ToSjisCase{"StrayBytesOneEach", "a\x80\xFFz", TextFrom::kUtf8, "a??z"},
        ToSjisCase{"CutSequenceAtEnd", "ab\xE6\xBC", TextFrom::kUtf8, "ab?"},
        ToSjisCase{"Latin1Accent", "caf\xE9", TextFrom::kLatin1, "caf?"},
        ToSjisCase{"Latin1Ascii", "Author 2026", TextFrom::kLatin1, "Author 2026"},
        ToSjisCase{"Empty", "", TextFrom::kUtf8, ""},
        // What ImageMagick writes into a Latin-1 chunk: UTF-8.
        ToSjisCase{"Utf8InLatin1Chunk", "Caf\xC3\xA9 \xE6\xBC\xA2", TextFrom::kLatin1OrUtf8, "Caf? \x8A\xBF"},
        ToSjisCase{"Latin1InLatin1Chunk", "caf\xE9", TextFrom::kLatin1OrUtf8, "caf?"},
        // A lead byte whose sequence the text cuts short is no UTF-8.
        ToSjisCase{"CutUtf8IsLatin1", "a\xC3", TextFrom::kLatin1OrUtf8, "a?"},
        // Latin-1 "Ã©" happens to be UTF-8 "é": either way no Shift-JIS.
        ToSjisCase{"AsciiOnlyEither", "plain", TextFrom::kLatin1OrUtf8, "plain"}),
    [](const testing::TestParamInfo<ToSjisCase>& info) { return info.param.label; });

struct ToUtf8Case {
  const char* label;
  std::string in;
  std::string want;
};

class ShiftJisToUtf8Test : public testing::TestWithParam<ToUtf8Case> {};

TEST_P(ShiftJisToUtf8Test, Converts) {
  const ToUtf8Case& c = GetParam();
  EXPECT_EQ(ShiftJisToUtf8(c.in), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftJisToUtf8Test,
    testing::Values(ToUtf8Case{"Ascii", "PIC 98", "PIC 98"},
                    ToUtf8Case{"Kanji", "\x8A\xBF\x8E\x9A", "\xE6\xBC\xA2\xE5\xAD\x97"},
                    ToUtf8Case{"HalfWidthKana", "\xB1", "\xEF\xBD\xB1"},
                    ToUtf8Case{"LoneLeadAtEnd", "a\x8A", "a\xEF\xBF\xBD"},
                    // A lead byte before a space: the space is kept.
                    ToUtf8Case{"LeadBeforeSpace", "\x8A b", "\xEF\xBF\xBD b"},
                    ToUtf8Case{"NoCharacterByte", "a\xA0z", "a\xEF\xBF\xBDz"}),
    [](const testing::TestParamInfo<ToUtf8Case>& info) { return info.param.label; });

// What ToShiftJis makes of text that Shift-JIS holds, ShiftJisToUtf8 gives back.
TEST(TextCodec, RoundTripOfHeldText) {
  const std::string text = "\xE7\x94\xBB\xE5\x83\x8F tovix \xEF\xBD\xB1\xEF\xBD\xB2";  // 画像 tovix ｱｲ
  EXPECT_EQ(ShiftJisToUtf8(ToShiftJis(text, TextFrom::kUtf8)), text);
}

}  // namespace
}  // namespace tovix::platform
