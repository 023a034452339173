/*
 * Checks MatchPattern in two ways: against tables of hand-written pattern and name pairs, and
 * against a slow recursive matcher fed with random texts. The tables share one parameterised test
 * that compares the returned code with the expected one. In the random test, RefMatch walks
 * pattern and name together, reads characters through RefRead and RefName, and hands bracket
 * classes to RefClass. Its results 0, -2 and -1 for match, no match and malformed are compared
 * directly with MatchPattern's, so both sides must keep the same numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "app/find_file.h"

namespace tovix {
namespace {

// Keeps raw Shift-JIS bytes readable in failure messages: a byte outside 0x20 to 0x7E becomes a
// hex escape, so 0x95 prints as \x95. The loop variable is unsigned because a negative char
// shifted right by 4 would index before the digit table.
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

struct MatchCase {
  const char* pattern;
  const char* name;
  int16_t expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of MatchCase. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << "'" << Hex(c.pattern) << "' vs '" << Hex(c.name) << "'";
}

class MatchPatternTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchPatternTest, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchPattern(c.pattern, c.name), c.expected);
}

// The dot is an ordinary character here: "*.*" needs a real dot and refuses "README". "?" takes
// exactly one character, so "A?" does not match "A", while "*" may take none. The long run of
// stars ends in a letter the name lacks, which makes a matcher that retries each star try very
// many splits.
INSTANTIATE_TEST_SUITE_P(
    WildcardsAndDots, MatchPatternTest,
    ::testing::Values(MatchCase{"*.BMP", "A.BMP", kMatch}, MatchCase{"*.BMP", "A.B", kNoMatch},
                      MatchCase{"*BMP", "A.BMP", kMatch}, MatchCase{"*.*", "README", kNoMatch},
                      MatchCase{"*.*", "A.B", kMatch}, MatchCase{"*.", "README.", kMatch},
                      MatchCase{"*.", "A.B", kNoMatch}, MatchCase{"*", "", kMatch},
                      MatchCase{"", "", kMatch}, MatchCase{"", "A", kNoMatch},
                      MatchCase{"A", "", kNoMatch}, MatchCase{"A", "AB", kNoMatch},
                      MatchCase{"A?", "A", kNoMatch}, MatchCase{"A??", "ABC", kMatch},
                      MatchCase{"A??", "AB", kNoMatch}, MatchCase{"A??", "ABCD", kNoMatch},
                      MatchCase{"?", "", kNoMatch}, MatchCase{"A*B*C", "AXBYBZC", kMatch},
                      MatchCase{"A*B*C", "AXBYBZ", kNoMatch}, MatchCase{"**", "XY", kMatch},
                      MatchCase{"*A*A*A*A*A*A*A*B", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", kNoMatch}));

// The first character after "[" or "[^" is a member even when it is "]". A "-" just before the
// closing "]" is no member, so "[AC-]X" refuses "-X". The end of one range starts the next:
// "[A-C-E]" covers A to C and C to E, so D matches. A reversed range such as "[C-A]" holds
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Classes, MatchPatternTest,
    ::testing::Values(MatchCase{"[A-C]*", "B.X", kMatch}, MatchCase{"[A-C]*", "D.X", kNoMatch},
                      MatchCase{"[^A-C]*", "D.X", kMatch}, MatchCase{"[^A-C]*", "B.X", kNoMatch},
                      MatchCase{"[AC-]X", "AX", kMatch}, MatchCase{"[AC-]X", "CX", kMatch},
                      MatchCase{"[AC-]X", "-X", kNoMatch}, MatchCase{"[AC-]X", "BX", kNoMatch},
                      MatchCase{"[]]", "]", kMatch}, MatchCase{"[]A]", "A", kMatch},
                      MatchCase{"[-A]", "-", kMatch}, MatchCase{"[^]]", "]", kNoMatch},
                      MatchCase{"[^]]", "A", kMatch}, MatchCase{"[^^]", "^", kNoMatch},
                      MatchCase{"[A^]", "^", kMatch}, MatchCase{"[A-C-E]", "D", kMatch},
                      MatchCase{"[A-C-E]", "F", kNoMatch},
                      MatchCase{"[C-D-E]", "A", kNoMatch}, MatchCase{"[C-D-E]", "E", kMatch}, MatchCase{"[C-A]", "B", kNoMatch},
                      MatchCase{"[A-CX]", "X", kMatch}, MatchCase{"[AB]", "", kNoMatch},
                      MatchCase{"[AB]", "AB", kNoMatch}, MatchCase{"[AB]B", "BB", kMatch}));

// A pattern is malformed only once matching reaches the broken part. "A*[B" against "XYZ" already
// fails at "A" and is a plain mismatch, but against "AB" the star leads to the open class. A class
// is not read when the name is used up, whereas a lone lead byte is reported even then.
INSTANTIATE_TEST_SUITE_P(
    MalformedPatterns, MatchPatternTest,
    ::testing::Values(MatchCase{"[A-", "A", kMalformedPattern}, MatchCase{"[A-", "", kNoMatch},
                      MatchCase{"[]", "]", kMalformedPattern}, MatchCase{"[^", "X", kMalformedPattern},
                      MatchCase{"[", "X", kMalformedPattern}, MatchCase{"*[B", "XYZ", kMalformedPattern},
                      MatchCase{"*[B", "", kNoMatch}, MatchCase{"A*[B", "XYZ", kNoMatch},
                      MatchCase{"A*[B", "A", kNoMatch}, MatchCase{"A*[B", "AB", kMalformedPattern},
                      MatchCase{"A\x81", "A", kMalformedPattern}, MatchCase{"A\x81", "B", kNoMatch},
                      MatchCase{"*\x81", "", kMalformedPattern}, MatchCase{"[A\x81", "A", kMalformedPattern},
                      MatchCase{"\xE0", "", kMalformedPattern}));

// Folding by flipping bit 0x20 on any character would be wrong: "_" is 0x5F and 0x5F + 0x20 is
// 0x7F, which must not match.
INSTANTIATE_TEST_SUITE_P(
    AsciiCase, MatchPatternTest,
    ::testing::Values(MatchCase{"foo.bmp", "FOO.BMP", kMatch}, MatchCase{"FOO.BMP", "foo.bmp", kMatch},
                      MatchCase{"foo.bmp", "Foo.Bmp", kMatch}, MatchCase{"[a-c]*", "b.x", kMatch},
                      MatchCase{"[a-c]*", "B.X", kMatch}, MatchCase{"[^a]", "A", kNoMatch},
                      // Only ASCII letters are folded: "[" and "{" stay apart.
                      MatchCase{"[", "{", kMalformedPattern}, MatchCase{"_", "\x7F", kNoMatch}));

// Shift-JIS: 表 is 0x95 0x5C (a backslash as second byte), ソ 0x83 0x5C,
// あ 0x82 0xA0, ｱ (half-width) 0xB1; 0x81 0x2A is ＊ and 0x82 0x61 is ｂ.
INSTANTIATE_TEST_SUITE_P(
    ShiftJis, MatchPatternTest,
    ::testing::Values(MatchCase{"\x95\x5C*", "\x95\x5C.BMP", kMatch},
                      MatchCase{"?.BMP", "\x95\x5C.BMP", kMatch}, MatchCase{"??.BMP", "\x95\x5C.BMP", kNoMatch},
                      MatchCase{"\x95?", "\x95\x5C", kNoMatch},
                      MatchCase{"\x81*", "\x81*", kMatch}, MatchCase{"\x81*", "\x81X", kNoMatch},
                      MatchCase{"\x81[", "\x81[", kMatch}, MatchCase{"\x82\x61", "\x82\x41", kNoMatch},
                      MatchCase{"\x82\x61", "\x82\x61", kMatch}, MatchCase{"*\x83\x5C", "A\x83\x5C", kMatch},
                      MatchCase{"A", "A\x81", kMatch},  // a lead byte at the end of a name ends it
                      MatchCase{"[\x82\xA0-\x82\xF1]", "\x82\xA9", kMatch},
                      MatchCase{"[\x82\xA0-\x82\xF1]", "\x83\x41", kNoMatch},
                      MatchCase{"[A-\x81\x40]", "Z", kMatch},     // double-byte above single-byte
                      MatchCase{"[A-\x81\x40]", "\xB1", kMatch},  // half-width kana below double-byte
                      MatchCase{"[\x81\x40-\xFC\xFC]", "Z", kNoMatch},
                      MatchCase{"[^\x95\x5C]", "\x95\x5C", kNoMatch}, MatchCase{"[^\x95\x5C]", "\\", kMatch},
                      MatchCase{"\xB1*", "\xB1\xB2", kMatch}));

// UTF-8 names and patterns are read by code point. '日本語.bmp' ends its
// third character with 0x9E, a Shift-JIS lead byte, so read as Shift-JIS it
// would swallow the dot.
INSTANTIATE_TEST_SUITE_P(
    Utf8, MatchPatternTest,
    ::testing::Values(MatchCase{"*.BMP", "日本語.bmp", kMatch}, MatchCase{"*.bmp", "日本語.bmp", kMatch},
                      MatchCase{"???.BMP", "日本語.bmp", kMatch}, MatchCase{"????.BMP", "日本語.bmp", kNoMatch},
                      MatchCase{"日*", "日本語.bmp", kMatch}, MatchCase{"*語.BMP", "日本語.bmp", kMatch},
                      MatchCase{"本*", "日本語.bmp", kNoMatch}, MatchCase{"[あ-ん]*", "か.txt", kMatch},
                      MatchCase{"[あ-ん]*", "カ.txt", kNoMatch}, MatchCase{"[^あ-ん]*", "カ.txt", kMatch},
                      MatchCase{"[a-z]*", "é", kNoMatch}, MatchCase{"É*", "é.bmp", kNoMatch},
                      MatchCase{"é?", "éa", kMatch}, MatchCase{"?", "😀", kMatch},
                      // The same character in the other reading is another character.
                      MatchCase{"\x93\xFA*", "日.bmp", kNoMatch}, MatchCase{"日*", "\x93\xFA.bmp", kNoMatch}));

// ---- The matcher against a plain left-to-right reading with recursion
// for "*", on Shift-JIS texts. ----

struct RefChar {
  // A single byte as it is, or lead byte times 256 plus second byte: 0x82 0xA0 gives 0x82A0.
  // Double-byte codes therefore sort above single-byte ones.
  unsigned code;
  int len;  // 0 at the end
  // Set for a lead byte directly followed by the terminator; len is then 1, so a step of len
  // cannot pass the terminator.
  bool incomplete;
};

// The gap from 0xA0 to 0xDF is left out because half-width kana such as 0xB1 are single bytes.
bool Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

RefChar RefRead(const unsigned char* p) {
  if (!*p) return {0, 0, false};
  if (Lead(*p)) {
    if (!p[1]) return {0, 1, true};
    return {unsigned(p[0]) << 8 | p[1], 2, false};
  }
  return {*p, 1, false};
}

// A cut-off character counts as the end of a name, while the callers treat the same thing in a
// pattern as malformed.
RefChar RefName(const unsigned char* n) {
  RefChar c = RefRead(n);
  return c.incomplete ? RefChar{0, 0, false} : c;
}

// Double-byte codes lie above 0xFF and pass through unchanged, so full-width letters keep their
// case.
unsigned Up(unsigned c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// 1 accepted, 0 refused, -1 not closed; p ends after the class.
int RefClass(const unsigned char*& p, unsigned x) {
  // On entry p is just behind "[", and x is already folded by Up.
  bool negated = false;
  RefChar c = RefRead(p);
  if (c.len == 0 || c.incomplete) return -1;
  if (c.code == '^') {
    negated = true;
    p += 1;
    c = RefRead(p);
    if (c.len == 0 || c.incomplete) return -1;
  }
  // The first member is taken before any test for "]", which is how "[]]" can contain the bracket
  // itself.
  p += c.len;
  unsigned prev = Up(c.code);
  bool hit = x == prev;
  while (!hit) {
    c = RefRead(p);
    if (c.len == 0 || c.incomplete) return -1;
    p += c.len;
    if (c.code == ']') return negated ? 1 : 0;
    if (c.code == '-') {
      RefChar d = RefRead(p);
      if (d.len == 0 || d.incomplete) return -1;
      p += d.len;
      if (d.code == ']') return negated ? 1 : 0;
      unsigned hi = Up(d.code);
      // Both ends count. Trace for "[A-C-E]" and D: 65 to 67 misses 68, prev becomes 67, and the
      // next range 67 to 69 hits.
      if (prev <= x && x <= hi) hit = true;
      prev = hi;
    } else {
      prev = Up(c.code);
      if (x == prev) hit = true;
    }
  }
  // After a hit the rest of the class is still read, both to move p behind the "]" and to report a
  // class that is never closed.
  for (;;) {
    c = RefRead(p);
    if (c.len == 0 || c.incomplete) return -1;
    p += c.len;
    if (c.code == ']') return negated ? 0 : 1;
  }
}

int RefMatch(const unsigned char* p, const unsigned char* n) {
  for (;;) {
    RefChar pc = RefRead(p);
    // Tested before the name is looked at, so a lone lead byte is malformed even against an empty
    // name.
    if (pc.incomplete) return -1;
    RefChar x = RefName(n);
    if (pc.len == 2) {
      if (x.code != pc.code) return -2;
    } else if (pc.code == '*') {
      ++p;
      for (;;) {
        // Tries the rest of the pattern with the star taking nothing, then one more character each
        // round. A malformed result ends the search as well as a match does; only -2 leads to
        // another try.
        int r = RefMatch(p, n);
        if (r != -2) return r;
        RefChar skip = RefName(n);
        if (skip.len == 0) return -2;
        n += skip.len;
      }
    } else if (pc.code == '?') {
      if (x.len == 0) return -2;
    } else if (pc.code == '[') {
      if (x.len == 0) return -2;
      ++p;
      int r = RefClass(p, Up(x.code));
      if (r < 0) return -1;
      if (r == 0) return -2;
      // RefClass has already moved p, so only the name advances here and the shared step at the
      // bottom is skipped.
      n += x.len;
      continue;
    } else if (Up(x.code) == Up(pc.code)) {
      // The codes are equal and the pattern is at its end, so both are 0 and the name has ended
      // too.
      if (pc.len == 0) return 0;
    } else {
      return -2;
    }
    p += pc.len;
    n += x.len;
  }
}

struct Alphabet {
  const char* name;
  std::string bytes;  // none of them starts a UTF-8 sequence, so texts read as Shift-JIS
  int maxLength;
};

void PrintTo(const Alphabet& a, std::ostream* os) { *os << a.name; }

class MatchPatternAgreement : public ::testing::TestWithParam<Alphabet> {};

TEST_P(MatchPatternAgreement, WithAPlainRecursiveReading) {
  const Alphabet& a = GetParam();
  // The fixed seed makes the same build draw the same texts again, so a reported mismatch can be
  // reproduced.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> pick(0, int(a.bytes.size()) - 1);
  std::uniform_int_distribution<int> length(0, a.maxLength);
  auto make = [&] {
    std::string s;
    for (int i = length(rng); i > 0; --i) s += a.bytes[std::size_t(pick(rng))];
    return s;
  };
  int mismatches = 0, malformed = 0, matched = 0;
  // Stops after ten mismatches to keep the log of a broken matcher short.
  for (int i = 0; i < 200000 && mismatches < 10; ++i) {
    const std::string pattern = make(), name = make();
    const int expected = RefMatch(reinterpret_cast<const unsigned char*>(pattern.c_str()),
                                  reinterpret_cast<const unsigned char*>(name.c_str()));
    const int got = MatchPattern(pattern.c_str(), name.c_str());
    if (got != expected) {
      ++mismatches;
      ADD_FAILURE() << "'" << Hex(pattern) << "' vs '" << Hex(name) << "': " << got << ", expected "
                    << expected;
    }
    malformed += expected == -1;
    matched += expected == 0;
  }
  // The sample has to reach the outcomes to mean anything.
  EXPECT_GT(malformed, 1000);
  EXPECT_GT(matched, 1000);
}

// Each alphabet is rich in special characters, since random letters would seldom form a class or a
// star. The explicit 16 is the byte count of the first one, in which the backslash stands twice:
// it can be a character or the second byte after 0x81.
INSTANTIATE_TEST_SUITE_P(
    MatchPattern, MatchPatternAgreement,
    ::testing::Values(Alphabet{"Everything", std::string("AaBb.*?[]^-\\\x81\x5C\xB1\x9F", 16), 8},
                      Alphabet{"Classes", "ABc-[]^*", 9},
                      Alphabet{"Stars", "AaB*?.\x81", 12}));

}  // namespace
}  // namespace tovix
