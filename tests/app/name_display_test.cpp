// File names and arguments that hold control bytes, through the real
// programs: every message shows them escaped (caret notation, and in UTF-8
// the C1 controls as <U+XXXX>), so that no escape sequence in a name
// reaches the terminal, while the files keep their names byte for byte.
#include <gtest/gtest.h>

#include <locale.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support/bmp_file.h"
#include "support/test_support.h"

namespace tovix {
namespace {

// The stem of every name below: a sequence that would retitle the terminal
// (ESC ] 0 ; ... BEL), one that would clear it (ESC [ 2 J), CR, LF, DEL, a
// tab, and U+009B (CSI to a UTF-8 terminal) before "1m".
const std::string kStem = "x\x1B]0;owned\x07\x1B[2J\r\n\x7F\t\xC2\x9B" "1m";
// The stem as the messages show it, with Shift-JIS messages (C locale) and
// with UTF-8 ones. In Shift-JIS C2 9B is a half-width kana and the first
// byte of a double-byte character, and stays.
const std::string kShownSjis = "x^[]0;owned^G^[[2J^M^J^?^I\xC2\x9B" "1m";
const std::string kShownUtf8 = "x^[]0;owned^G^[[2J^M^J^?^I<U+009B>1m";

// A 4 × 3 picture in 24 bits.
std::string GoodBmp() {
  return test::BmpHeaderBytes(test::BmpHeaderFor(24, 4, 3, 0)) +
         test::BmpRows(24, 4, 3, [](int x, int y) { return uint32_t(x * 0x402010 + y * 0x30); });
}

// The PIC that tovix makes of GoodBmp, at dir/name.
void MakePic(const test::TempDir& dir, const std::string& name) {
  test::WriteFile(dir / "src.bmp", GoodBmp());
  ASSERT_EQ(test::RunTovix({"-o" + name, "src.bmp"}, dir.path()).exitCode, 0);
  std::filesystem::remove(dir / "src.bmp");
}

struct NameCase {
  const char* label;
  bool untovix;
  std::function<void(const test::TempDir&)> make;
  std::vector<std::string> args;  // "@" stands for the stem
  int exitCode;
  // What the run prints, as readable text; "@" stands for the stem as shown.
  std::string out;
  std::vector<std::string> made;  // files the run makes, "@" for the stem
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

// text with each "@" replaced by stem.
std::string WithStem(const std::string& text, const std::string& stem) {
  std::string s;
  for (char c : text) {
    if (c == '@') {
      s += stem;
    } else {
      s += c;
    }
  }
  return s;
}

// The bytes the run prints: the text in the messages' encoding, the stem
// as shown there.
std::string Expected(const std::string& text, bool utf8) {
  std::string s;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('@', from)) != std::string::npos; from = at + 1) {
    const std::string piece = text.substr(from, at - from);
    s += (utf8 ? piece : test::Sjis(piece)) + (utf8 ? kShownUtf8 : kShownSjis);
  }
  const std::string rest = text.substr(from);
  return s + (utf8 ? rest : test::Sjis(rest));
}

const std::string kTovixSize = "           ｻｲｽﾞ   4*3    16ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(3,2)\n";
const std::string kUntovixSize = "           ｻｲｽﾞ   4*3    16ﾋﾞｯﾄ色  Type=00\n";

const NameCase kCases[] = {
    {"TovixSummary", false, [](const test::TempDir& d) { test::WriteFile(d / (kStem + ".bmp"), GoodBmp()); },
     {"@.bmp"}, 0, "[BMP->PIC] @.bmp -> @.PIC\n" + kTovixSize, {"@.PIC"}},
    {"TovixLead", false, [](const test::TempDir& d) { test::WriteFile(d / (kStem + ".bmp"), "XX" + GoodBmp().substr(2)); },
     {"@.bmp"}, 1, "@.bmp: ファイルの先頭(ID)が'BM'でない\n", {}},
    {"TovixNothingFound", false, [](const test::TempDir&) {}, {"none@"}, 1, "none@.*: ファイルが見つかりません\n", {}},
    {"TovixOutputIsInput", false, [](const test::TempDir& d) { test::WriteFile(d / (kStem + ".bmp"), GoodBmp()); },
     {"-o@.bmp", "@.bmp"}, 1, "@.bmp: 出力ファイル @.bmp は入力ファイルそのものです\n", {}},
    {"TovixOpenFailed", false,
     [](const test::TempDir& d) {
       test::WriteFile(d / (kStem + ".bmp"), GoodBmp());
       std::filesystem::create_directory(d / (kStem + ".PIC"));
     },
     {"@.bmp"}, 1, "@.bmp: @.PIC をオープンできないよお(T^T): Is a directory\n", {}},
    {"TovixBadOption", false, [](const test::TempDir&) {}, {"-q@"}, 1, "オプション指定がおかしい. [ -q@ ]", {}},
    {"TovixInfoFile", false,
     [](const test::TempDir& d) {
       test::WriteFile(d / (kStem + ".rgb"), std::string(36, '\x40'));
       test::WriteFile(d / (kStem + ".FAL"), "title\n4 3 0 0\n");
     },
     {"@.rgb"}, 0, "RGB(Q0)情報ファイル:@.FAL\n[RGB->PIC] @.rgb -> @.PIC\n" + kTovixSize, {"@.PIC"}},
    {"UntovixSummary", true, [](const test::TempDir& d) { MakePic(d, kStem + ".PIC"); }, {"@"}, 0,
     "[PIC->BMP] @.PIC -> @.BMP\n" + kUntovixSize, {"@.BMP"}},
    {"UntovixInfo", true, [](const test::TempDir& d) { MakePic(d, kStem + ".PIC"); }, {"-i", "@"}, 0,
     "[PIC] @.PIC\n  ｻｲｽﾞ       4*3\n  色         16ﾋﾞｯﾄ色\n  TYPE       0 (ﾓｰﾄﾞ語 0000)\n"
     "  ｱｽﾍﾟｸﾄ比   ﾀｸﾞ /XSS\n  表示位置   指定なし\n  ﾀｸﾞ        /MM /XSS /:\n",
     {}},
    {"UntovixNoMatch", true, [](const test::TempDir&) {}, {"none@"}, 1, "none@.PIC が見つかりません\n", {}},
    {"UntovixFileError", true, [](const test::TempDir& d) { test::WriteFile(d / (kStem + ".PIC"), "PIX"); }, {"@"}, 1,
     "@.PIC: ファイルの先頭(ID)が'PIC'でない\n", {}},
    {"UntovixExists", true,
     [](const test::TempDir& d) {
       MakePic(d, kStem + ".PIC");
       test::WriteFile(d / (kStem + ".BMP"), "the original");
     },
     {"@"}, 1, "@.PIC: @.BMP は既にあります(-f で置き換えます)\n", {}},
    {"UntovixOutputIsInput", true, [](const test::TempDir& d) { MakePic(d, kStem + ".bmp"); }, {"@.bmp"}, 1,
     "@.bmp: 出力ファイル @.BMP は入力ファイルそのものです\n", {}},
    {"UntovixAlsoInput", true,
     [](const test::TempDir& d) {
       MakePic(d, kStem + ".PIC");
       MakePic(d, kStem + ".BMP");
     },
     {"-f", "@.PIC", "@.BMP"}, 1,
     "@.PIC: 出力ファイル @.BMP は入力ファイルでもあります\n@.BMP: 出力ファイル @.BMP は入力ファイルそのものです\n",
     {}},
    {"UntovixOpenFailed", true,
     [](const test::TempDir& d) {
       MakePic(d, kStem + ".PIC");
       std::filesystem::create_directory(d / (kStem + ".BMP"));
     },
     {"-f", "@"}, 1, "[PIC->BMP] @.PIC -> @.BMP\n" + kUntovixSize + "@.BMP をオープンできないよお(T^T): Is a directory\n", {}},
    {"UntovixBadOption", true, [](const test::TempDir&) {}, {"-q@"}, 1, "オプション指定がおかしい. [ -q@ ]\n", {}},
#if TOVIX_HAVE_PNG
    {"UntovixPngSummary", true, [](const test::TempDir& d) { MakePic(d, kStem + ".PIC"); }, {"-p", "@"}, 0,
     "[PIC->PNG] @.PIC -> @.PNG\n" + kUntovixSize, {"@.PNG"}},
#endif
};

bool SystemHasUtf8() {
  const locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (l == locale_t(0)) return false;
  freelocale(l);
  return true;
}

class NamesWithControlBytes : public ::testing::TestWithParam<std::tuple<NameCase, bool>> {};

TEST_P(NamesWithControlBytes, AreShownEscapedAndKeptAsTheyAre) {
  const auto& [c, utf8] = GetParam();
  if (utf8 && !SystemHasUtf8()) GTEST_SKIP() << "no C.UTF-8 locale here";
  test::TempDir dir;
  c.make(dir);
  std::vector<std::string> names = test::ListDir(dir.path());
  for (const std::string& m : c.made) names.push_back(WithStem(m, kStem));
  std::sort(names.begin(), names.end());
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(WithStem(a, kStem));

  test::ChildLocale locale(test::LocaleVars{{"LC_ALL", utf8 ? "C.UTF-8" : "C"}});
  const test::RunResult r = test::RunProgram(c.untovix ? UNTOVIX_BIN : TOVIX_BIN, args, dir.path());
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  EXPECT_EQ(r.out, Expected(c.out, utf8));
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    const uint8_t b = uint8_t(r.out[i]), next = i + 1 < r.out.size() ? uint8_t(r.out[i + 1]) : 0;
    EXPECT_FALSE((b < 0x20 && b != '\n') || b == 0x7F) << "control byte " << int(b) << " at " << i;
    if (utf8) {
      EXPECT_FALSE(b == 0xC2 && next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
    }
  }
  EXPECT_EQ(test::ListDir(dir.path()), names) << "the files have their names byte for byte";
}

INSTANTIATE_TEST_SUITE_P(Runs, NamesWithControlBytes, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) +
                                  (std::get<1>(info.param) ? "_Utf8" : "_ShiftJis");
                         });

}  // namespace
}  // namespace tovix
