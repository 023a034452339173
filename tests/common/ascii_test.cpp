#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tovix {
namespace {

TEST(UpperAscii, FoldsOnlyTheAsciiLowerCaseLetters) {
  for (int c = 0; c < 256; ++c) {
    const char ch = char(c);
    const char want = c >= 'a' && c <= 'z' ? char(c - 32) : ch;
    EXPECT_EQ(UpperAscii(ch), want) << "byte " << c;
  }
}

struct CompareCase {
  std::string_view a, b;
  bool equal;
};

TEST(EqualIgnoringAsciiCase, MatchesLettersInEitherCaseAndNothingElse) {
  using namespace std::string_view_literals;
  const CompareCase kCases[] = {
      {"", "", true},
      {"A.FAL", "a.fal", true},
      {"MiXeD.Ipr", "mIxEd.iPR", true},
      {"a.rgb", "a.rgb", true},
      {"A.FAL", "A.FA", false},      // lengths differ
      {"A.FAL", "A.FALX", false},
      {"A.FAL", "B.FAL", false},
      {"@", "`", false},             // 0x40 and 0x60 are no letters
      {"[", "{", false},             // nor 0x5B and 0x7B
      {"Z", "z", true},
      {"A", "a\0"sv, false},
      {"\x82\xA0", "\x82\xA0", true},  // a Shift-JIS character, as it is
      {"\x83\x41", "\x83\x61", true},   // byte by byte: a second byte in the letter range folds
      {"\x82\xA0", "\x82\x80", false},  // a byte above 0x7F does not
      {"\xC3\xA9", "\xC3\x89", false},  // nor a UTF-8 accented letter
      {"a\0b"sv, "A\0B"sv, true},
  };
  for (const CompareCase& c : kCases) {
    EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.equal) << '"' << c.a << "\" / \"" << c.b << '"';
    EXPECT_EQ(EqualIgnoringAsciiCase(c.b, c.a), c.equal) << "the other way round";
  }
}

}  // namespace
}  // namespace tovix
