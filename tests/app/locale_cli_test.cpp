// The messages of both programs in the encoding of the locale they start in:
// UTF-8 in a UTF-8 locale, the Shift-JIS bytes in any other, and file names
// as the bytes they are in either.
#include <gtest/gtest.h>

#include <locale.h>

#include <string>
#include <vector>

#include "support/bmp_file.h"
#include "support/english_usage.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::ChildLocale;
using test::LocaleVars;
using test::RunResult;

// LC_ALL outranks LC_CTYPE and LANG, so this one entry settles the locale whatever the other two
// say. Runs in this locale give the Shift-JIS bytes that the UTF-8 runs are measured against.
const LocaleVars kCLocale = {{"LC_ALL", "C"}};
const LocaleVars kUtf8Locale = {{"LC_ALL", "C.UTF-8"}};

// Asks the C library by loading the locale as an object of its own, so the test process keeps the
// locale it runs in. Only the character type category is loaded, because that is the one that
// carries the encoding.
bool SystemHasLocale(const char* name) {
  const locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(0));
  // The value 0 has two uses here: as the last argument of newlocale it means that there is no
  // base locale to build on, and as its result it means that the locale could not be loaded. In
  // that case there is nothing to free.
  if (l == locale_t(0)) return false;
  freelocale(l);
  return true;
}

bool HasNonAscii(const std::string& text) {
  for (char c : text) {
    // The cast matters where char is signed: the byte 0x82 would then read as -126 and would not
    // compare as 0x80 or more.
    if (uint8_t(c) >= 0x80) return true;
  }
  return false;
}

// A 4 × 3 picture in 24 bits.
std::string GoodBmp() {
  // The colour rises by 0x402010 for a step right and by 0x30 for a step along y, so the 12 pixels
  // all differ. The one at x = 3, y = 2 gets 0xC06030 + 0x60 = 0xC06090.
  return test::BmpHeaderBytes(test::BmpHeaderFor(24, 4, 3, 0)) +
         test::BmpRows(24, 4, 3, [](int x, int y) { return uint32_t(x * 0x402010 + y * 0x30); });
}

// The inputs every run below may use, in a new folder: a.bmp, bad.bmp (not
// a BMP), short.bmp (rows cut off), note.txt, and a.pic and e.pic (TYPE 0
// and TYPE 15) made from a.bmp, bad.pic and short.pic.
void MakeInputs(const test::TempDir& dir) {
  // Must return void, since gtest's ASSERT macros leave the function with a plain return. A failed
  // conversion ends only this function: the caller runs on, with its test already marked as
  // failed.
  const std::string bmp = GoodBmp();
  test::WriteFile(dir / "a.bmp", bmp);
  // Two bytes replace two bytes, so the length and all that follows stay right and the ID is the
  // one thing to object to.
  test::WriteFile(dir / "bad.bmp", "XX" + bmp.substr(2));
  // A row is 4 pixels of 3 bytes, 12 bytes with no padding needed, and three rows are 36 bytes.
  // Cutting 20 leaves 16: one whole row and a third of the next, which is why the run on short.bmp
  // in InEnglish expects 2 missing rows.
  test::WriteFile(dir / "short.bmp", bmp.substr(0, bmp.size() - 20));
  test::WriteFile(dir / "note.txt", "x");
  // Lives to the end of the function and so covers both conversions. Callers choose the locale
  // under test only after this function has returned.
  ChildLocale c(kCLocale);
  ASSERT_EQ(test::RunTovix({"-oa.pic", "a.bmp"}, dir.path()).exitCode, 0);
  ASSERT_EQ(test::RunTovix({"-e", "-a3:2", "-oe.pic", "a.bmp"}, dir.path()).exitCode, 0);
  const std::string pic = test::ReadFile(dir / "a.pic");
  test::WriteFile(dir / "bad.pic", "PIX" + pic.substr(3));
  // Three bytes off the end leave the header whole, so untovix still prints the size of the
  // picture before it reports that the data ends early.
  test::WriteFile(dir / "short.pic", pic.substr(0, pic.size() - 3));
}

// One command line to try in both encodings. The label becomes part of the gtest name, so it has
// to be unique within its instantiation and made of letters, digits and underscores.
struct LocaleRun {
  const char* label;
  bool untovix;
  std::vector<std::string> args;
};

// gtest finds this by the type of its argument and uses it to show the parameter; without it a
// failure would show the bytes of the struct.
void PrintTo(const LocaleRun& r, std::ostream* os) { *os << r.label; }

class BothEncodings : public ::testing::TestWithParam<LocaleRun> {};

// Each call works in a folder of its own, so the second run of a pair does not meet the files that
// the first one wrote and both start from the same state. The inputs are made before the locale is
// set, because MakeInputs sets one for its own conversions.
RunResult RunIn(const LocaleVars& locale, const LocaleRun& run) {
  test::TempDir dir;
  MakeInputs(dir);
  ChildLocale c(locale);
  return test::RunProgram(run.untovix ? UNTOVIX_BIN : TOVIX_BIN, run.args, dir.path());
}

// Every message the run prints, in UTF-8: what iconv makes of the Shift-JIS
// bytes the same run prints in the C locale.
TEST_P(BothEncodings, Utf8IsTheShiftJisTextConverted) {
  if (!SystemHasLocale("C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
  // The two results differ in nothing but the locale of the run, so any difference beyond the
  // encoding is a failure.
  const RunResult sjis = RunIn(kCLocale, GetParam());
  const RunResult utf8 = RunIn(kUtf8Locale, GetParam());
  // Text in ASCII alone is its own conversion, and the comparison below would then hold even if
  // the program ignored the locale. Such a run is therefore refused as a case.
  ASSERT_TRUE(HasNonAscii(sjis.out)) << "a run without Japanese text tells nothing: " << sjis.out;
  EXPECT_EQ(utf8.exitCode, sjis.exitCode);
  EXPECT_EQ(utf8.out, test::Utf8(sjis.out));
}

// Each entry drives tovix to another message: -a300:1 goes past the limit of 255 that the usage
// text gives, -oout.pic with *.bmp meets the three BMP files of MakeInputs, and OutputIsInput
// names a.bmp as its own output. The prefix Tovix keeps labels such as Usage apart from the same
// ones below.
INSTANTIATE_TEST_SUITE_P(
    Tovix, BothEncodings,
    ::testing::Values(LocaleRun{"Usage", false, {}},
                      LocaleRun{"Help", false, {"--help"}},
                      LocaleRun{"BadOption", false, {"-q", "a.bmp"}},
                      LocaleRun{"BadDepth", false, {"-c7", "a.bmp"}},
                      LocaleRun{"UnknownFormat", false, {".xyz", "a.bmp"}},
                      LocaleRun{"AspectTooLarge", false, {"-a300:1", "a.bmp"}},
                      LocaleRun{"NothingFound", false, {"missing.bmp"}},
                      LocaleRun{"NotConvertible", false, {"note.txt"}},
                      LocaleRun{"NoneConvertible", false, {"*.txt"}},
                      LocaleRun{"SingleOutArgs", false, {"-oout.pic", "a.bmp", "bad.bmp"}},
                      LocaleRun{"SingleOutMatches", false, {"-oout.pic", "*.bmp"}},
                      LocaleRun{"SingleOutWithDir", false, {"-oout.pic", "--output-dir=.", "a.bmp"}},
                      LocaleRun{"OutDirMissing", false, {"--output-dir=nodir", "a.bmp"}},
                      LocaleRun{"OutDirNotDir", false, {"--output-dir", "note.txt", "a.bmp"}},
                      LocaleRun{"Summary", false, {"-oout.pic", "a.bmp"}},
                      LocaleRun{"Refused", false, {"bad.bmp", "a.bmp"}},
                      LocaleRun{"RowsMissing", false, {"short.bmp"}},
                      LocaleRun{"OutputIsInput", false, {".bmp", "-oa.bmp", "a.bmp"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Names without an extension stand for PIC files here, as a for a.pic. The pair short and a puts a
// good file after a damaged one, so the text of a refusal and that of a conversion are both held
// against their conversion.
INSTANTIATE_TEST_SUITE_P(
    Untovix, BothEncodings,
    ::testing::Values(LocaleRun{"Usage", true, {}},
                      LocaleRun{"Help", true, {"-h"}},
                      LocaleRun{"BadOption", true, {"-q", "a"}},
                      LocaleRun{"OutDirMissing", true, {"--output-dir=nodir", "a"}},
                      LocaleRun{"NoMatch", true, {"missing"}},
                      LocaleRun{"Summary", true, {"a"}},
                      LocaleRun{"InfoType0", true, {"-i", "a"}},
                      LocaleRun{"InfoType15", true, {"-i", "e"}},
                      LocaleRun{"NotAPic", true, {"bad"}},
                      LocaleRun{"ShortData", true, {"short", "a"}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- File names ----

// The output expected from a run that printed sjisOut in the C locale: the
// text between the names converted to UTF-8, the names as they are.
std::string Utf8AroundNames(const std::string& sjisOut, const std::vector<std::string>& names) {
  // Bytes gather in text until a name begins; then text is converted and added, the name is added
  // unconverted, and text starts afresh. Converting the whole output at once would garble the
  // names, since one of them is UTF-8 already. No name may be empty, as it would match without
  // moving i on. Where two names match at one place, the earlier in the list is taken.
  std::string result, text;
  for (std::size_t i = 0; i < sjisOut.size();) {
    bool atName = false;
    for (const auto& name : names) {
      // Near the end compare looks only at the bytes that are left, so a name longer than the rest
      // is simply unequal.
      if (sjisOut.compare(i, name.size(), name) == 0) {
        result += test::Utf8(text) + name;
        text.clear();
        i += name.size();
        atName = true;
        break;
      }
    }
    if (!atName) text += sjisOut[i++];
  }
  // What follows the last name is still waiting in text, or the whole output if no name occurred.
  return result + test::Utf8(text);
}

// Holds one folder and two awkward names for a test. gtest makes a new object for each test, so
// the folder is shared by the runs within a test but not between tests.
class LocaleNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps gtest from running the body of the test as well.
    if (!SystemHasLocale("C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
  }
  // Unlike RunIn this reuses dir_, so what one run writes is there for the next. The tests below
  // need that: untovix reads the PIC that an earlier tovix run made.
  RunResult Run(const LocaleVars& locale, bool untovix, const std::vector<std::string>& args) {
    ChildLocale c(locale);
    return test::RunProgram(untovix ? UNTOVIX_BIN : TOVIX_BIN, args, dir_.path());
  }
  test::TempDir dir_;
  // Holds a space besides the Japanese text, so a name that is split at blanks on its way would
  // show too.
  const std::string utf8Name_ = "夏の 写真";
  const std::string sjisName_ = test::Sjis("ソース表");  // second bytes 0x5C, a backslash
};

TEST_F(LocaleNames, KeepTheirBytesInEitherEncoding) {
  test::WriteFile(dir_ / (utf8Name_ + ".bmp"), GoodBmp());
  // The wrong ID makes the second file a refusal while the first one converts, so one output holds
  // names inside a summary as well as in front of an error.
  test::WriteFile(dir_ / (sjisName_ + ".bmp"), "XX" + GoodBmp().substr(2));
  const std::vector<std::string> args = {utf8Name_ + ".bmp", sjisName_ + ".bmp", "*.bmp"};
  const RunResult sjis = Run(kCLocale, false, args);
  const RunResult utf8 = Run(kUtf8Locale, false, args);
  EXPECT_EQ(utf8.exitCode, sjis.exitCode);
  EXPECT_EQ(utf8.out, Utf8AroundNames(sjis.out, {utf8Name_, sjisName_}));
  // The inner find gives the end of the first line and the outer one, starting a byte later, the
  // end of the second; the last + 1 takes in its newline. Only the first two lines are compared.
  EXPECT_EQ(utf8.out.substr(0, utf8.out.find('\n', utf8.out.find('\n') + 1) + 1),
            "[BMP->PIC] 夏の 写真.bmp -> 夏の 写真.PIC\n"
            "           ｻｲｽﾞ   4*3    16ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(3,2)\n");
  // One line with two encodings: the name keeps its Shift-JIS bytes while the message after it is
  // UTF-8.
  EXPECT_NE(utf8.out.find(sjisName_ + ".bmp: ファイルの先頭(ID)が'BM'でない\n"), std::string::npos) << utf8.out;
  EXPECT_NE(sjis.out.find(sjisName_ + ".bmp: " + test::Sjis("ファイルの先頭(ID)が'BM'でない\n")), std::string::npos)
      << sjis.out;
  EXPECT_NE(sjis.out.find("[BMP->PIC] " + utf8Name_ + ".bmp -> " + utf8Name_ + ".PIC\n"), std::string::npos)
      << sjis.out;
}

TEST_F(LocaleNames, UntovixKeepsThemToo) {
  test::WriteFile(dir_ / (utf8Name_ + ".bmp"), GoodBmp());
  // This conversion makes the PIC with the UTF-8 name that the runs below read. If it fails they
  // have nothing to work on, hence an ASSERT.
  ASSERT_EQ(Run(kCLocale, false, {utf8Name_ + ".bmp"}).exitCode, 0);
  test::WriteFile(dir_ / (sjisName_ + ".PIC"), "PIX");
  // The first list describes headers and has a name that matches nothing; the second converts.
  // Both locales work in the same folder, so -f is needed to let the second run replace the BMP
  // that the first one left.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-i", utf8Name_, sjisName_, "nothing"}, {"-f", utf8Name_, sjisName_}}) {
    const RunResult sjis = Run(kCLocale, true, args);
    const RunResult utf8 = Run(kUtf8Locale, true, args);
    EXPECT_EQ(utf8.exitCode, sjis.exitCode);
    EXPECT_EQ(utf8.out, Utf8AroundNames(sjis.out, {utf8Name_, sjisName_})) << args[0];
  }
  const std::string info = Run(kUtf8Locale, true, {"-i", utf8Name_}).out;
  // Only the beginning is pinned here, as the lines after the colour are not what this test is
  // about.
  EXPECT_TRUE(info.starts_with("[PIC] 夏の 写真.PIC\n  ｻｲｽﾞ       4*3\n  色         16ﾋﾞｯﾄ色\n")) << info;
}

// ---- Which variable decides ----

struct LocaleCase {
  const char* label;
  LocaleVars vars;
  bool utf8;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.label; }

class WhichLocale : public ::testing::TestWithParam<LocaleCase> {};

// LC_ALL before LC_CTYPE before LANG, an empty one as if unset, the other
// categories no part of it; a locale the system lacks is the C one.
TEST_P(WhichLocale, DecidesTheEncoding) {
  if (!SystemHasLocale("C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
  test::TempDir dir;
  ChildLocale c(GetParam().vars);
  // Both programs answer these arguments with a single line of Japanese and exit code 1, before
  // any input is needed, so the folder can stay empty.
  for (const char* exe : {TOVIX_BIN, UNTOVIX_BIN}) {
    // Wrapping one side in std::string compares the paths as text; two char pointers would be
    // compared by address.
    const RunResult r = test::RunProgram(exe, {exe == std::string(TOVIX_BIN) ? ".xyz" : "-q"}, dir.path());
    const std::string text = exe == std::string(TOVIX_BIN) ? "知らないフォーマットだ\n"
                                                            : "オプション指定がおかしい. [ -q ]\n";
    EXPECT_EQ(r.out, GetParam().utf8 ? text : test::Sjis(text)) << exe;
    EXPECT_EQ(r.exitCode, 1) << exe;
  }
}

// LcAllMissingUtf8 ends in UTF-8 and still expects Shift-JIS: what counts is the locale that could
// be loaded, not its spelling. EmptyLcAllIsUnset shows the opposite trap, where an empty LC_ALL
// must let LC_CTYPE through instead of meaning C.
INSTANTIATE_TEST_SUITE_P(
    Variables, WhichLocale,
    ::testing::Values(
        LocaleCase{"None", {}, false},
        LocaleCase{"LangUtf8", {{"LANG", "C.UTF-8"}}, true},
        LocaleCase{"LangLowerCaseUtf8", {{"LANG", "C.utf8"}}, true},
        LocaleCase{"LcAllC", {{"LC_ALL", "C"}}, false},
        LocaleCase{"LcAllPosix", {{"LC_ALL", "POSIX"}}, false},
        LocaleCase{"LcAllShiftJis", {{"LC_ALL", "ja_JP.SJIS"}}, false},
        LocaleCase{"LcAllMissingUtf8", {{"LC_ALL", "xx_XX.UTF-8"}}, false},
        LocaleCase{"LcCtypeOverLang", {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C"}}, false},
        LocaleCase{"LcCtypeUtf8OverLangC", {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, true},
        LocaleCase{"LcAllOverLcCtype", {{"LC_CTYPE", "C.UTF-8"}, {"LC_ALL", "C"}}, false},
        LocaleCase{"LcAllUtf8OverAll", {{"LANG", "C"}, {"LC_CTYPE", "POSIX"}, {"LC_ALL", "C.UTF-8"}}, true},
        LocaleCase{"EmptyLcAllIsUnset", {{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}}, true},
        LocaleCase{"OtherCategoriesDoNotCount", {{"LC_MESSAGES", "C.UTF-8"}, {"LC_NUMERIC", "C.UTF-8"}}, false},
        LocaleCase{"LangUtf8OtherCategoriesC", {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "C"}}, true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Which language ----

struct LanguageCase {
  const char* label;
  LocaleVars vars;
  // Language and encoding in one value. English has no second form because its messages are ASCII,
  // the same bytes in both encodings.
  enum Shown { kEnglish, kJapaneseUtf8, kJapaneseSjis } shown;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.label; }

class WhichLanguage : public ::testing::TestWithParam<LanguageCase> {};

// As GNU gettext reads the variables: LANGUAGE's list first (but never in
// the C locale), then LC_ALL, LC_MESSAGES and LANG; a language without a
// catalogue is passed over, and Japanese has its own.
TEST_P(WhichLanguage, DecidesTheMessages) {
  // These are the real locales that the cases name. Without them a case would fall back to the C
  // locale and fail for a reason that has nothing to do with the programs, so their absence is
  // reported first.
  for (const char* locale : {"en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.EUC-JP"}) {
    ASSERT_TRUE(SystemHasLocale(locale)) << locale << " is not on this system: tools/install-deps.sh makes it";
  }
  test::TempDir dir;
  ChildLocale c(GetParam().vars);
  struct Run {
    const char* exe;
    const char* arg;
    const char* english;
    const char* japanese;
  };
  for (const Run& run : {Run{TOVIX_BIN, ".xyz", "unknown format\n", "知らないフォーマットだ\n"},
                         Run{UNTOVIX_BIN, "-q", "invalid option. [ -q ]\n", "オプション指定がおかしい. [ -q ]\n"}}) {
    const RunResult r = test::RunProgram(run.exe, {run.arg}, dir.path());
    // The English text is compared as it stands; the Japanese one is kept in UTF-8 in the table
    // and converted only for the Shift-JIS cases.
    const std::string expected = GetParam().shown == LanguageCase::kEnglish        ? run.english
                                 : GetParam().shown == LanguageCase::kJapaneseUtf8 ? run.japanese
                                                                                   : test::Sjis(run.japanese);
    EXPECT_EQ(r.out, expected) << run.exe;
    EXPECT_EQ(r.exitCode, 1) << run.exe;
  }
}

// With fr:en the missing French is passed over and English is found, although LANG is Japanese.
// LanguageNotInTheCLocale has the same wish for English but LC_ALL=C, so LANGUAGE is not read. A
// locale the system lacks, en_ZZ, acts as C and thus gives Japanese in Shift-JIS, not English.
INSTANTIATE_TEST_SUITE_P(
    Variables, WhichLanguage,
    ::testing::Values(
        LanguageCase{"LangEnglish", {{"LANG", "en_US.UTF-8"}}, LanguageCase::kEnglish},
        LanguageCase{"LangJapanese", {{"LANG", "ja_JP.UTF-8"}}, LanguageCase::kJapaneseUtf8},
        LanguageCase{"LcAllEnglishOverLang", {{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, LanguageCase::kEnglish},
        LanguageCase{"LcAllOverLcMessages", {{"LC_MESSAGES", "en_US.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}},
                     LanguageCase::kJapaneseUtf8},
        LanguageCase{"LcMessagesEnglishOverLang", {{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}},
                     LanguageCase::kEnglish},
        LanguageCase{"LcMessagesJapaneseOverLang", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}},
                     LanguageCase::kJapaneseUtf8},
        LanguageCase{"LanguageEnglish", {{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "en"}}, LanguageCase::kEnglish},
        LanguageCase{"LanguageJapaneseBeforeEnglish", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ja:en"}},
                     LanguageCase::kJapaneseUtf8},
        LanguageCase{"LanguageWithoutCatalogueThenEnglish", {{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "fr:en"}},
                     LanguageCase::kEnglish},
        LanguageCase{"LanguageNotInTheCLocale", {{"LC_ALL", "C"}, {"LANGUAGE", "en"}}, LanguageCase::kJapaneseSjis},
        LanguageCase{"EnglishInAShiftJisEncoding", {{"LC_ALL", "ja_JP.EUC-JP"}, {"LANGUAGE", "en"}},
                     LanguageCase::kEnglish},
        LanguageCase{"JapaneseInEucJpIsShiftJis", {{"LC_ALL", "ja_JP.EUC-JP"}}, LanguageCase::kJapaneseSjis},
        LanguageCase{"EnglishLocaleTheSystemLacks", {{"LANG", "en_ZZ.UTF-8"}}, LanguageCase::kJapaneseSjis}),
    [](const auto& info) { return std::string(info.param.label); });

// Whole runs in English: the usage texts, a conversion's summary beside a
// refusal, a decoder's refusal and the header description.
TEST(InEnglish, WholeRunsReadByteForByte) {
  ASSERT_TRUE(SystemHasLocale("en_US.UTF-8")) << "tools/install-deps.sh makes en_US.UTF-8";
  test::TempDir dir;
  // Has to come before the ChildLocale below, since it sets and drops a locale of its own.
  MakeInputs(dir);
  ChildLocale c(LocaleVars{{"LANG", "en_US.UTF-8"}});
  struct Run {
    const char* label;
    bool untovix;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  };
  // The runs share one folder and go in this order. The extended PIC goes to e2.pic so that e.pic
  // from MakeInputs is still the one the last run describes, with its aspect of 3:2.
  const Run runs[] = {
      {"tovix usage", false, {}, 0, test::kEnglishUsage},
      {"untovix usage", true, {}, 0, test::kEnglishUntovixUsage},
      {"tovix refusal and summary", false, {"bad.bmp", "-oout.pic", "note.txt"}, 1,
       "-o converts one file only (2 were given)\n"},
      {"tovix summary", false, {"-e", "-a3:2", "-oe2.pic", "a.bmp"}, 0,
       "[BMP->PIC] a.bmp -> e2.pic\n"
       "           Size   4*3    24-bit colour  Aspect=3:2  Type=1f  (0,0)-(3,2)\n"},
      {"tovix rows missing", false, {"short.bmp"}, 1,
       "[BMP->PIC] short.bmp -> short.PIC\n"
       "           Size   4*3    16-bit colour  Aspect=1:1  Type=00  (0,0)-(3,2)\n"
       "short.bmp: the image data ends early (rows missing: 2)\n"},
      {"untovix refusals", true, {"bad", "short.pic", "missing"}, 1,
       "bad.pic: the file does not begin with 'PIC' (ID)\n"
       "[PIC->BMP] short.pic -> short.BMP\n"
       "           Size   4*3    16-bit colour  Type=00\n"
       "short.pic: the image data ends early\n"
       "missing.PIC not found\n"},
      {"untovix header", true, {"-i", "e"}, 0,
       "[PIC] e.pic\n"
       "  Size       4*3\n"
       "  Colour     24-bit colour\n"
       "  TYPE       15 (mode word 001F)\n"
       "  Aspect     3:2\n"
       "  Position   (-1,-1)\n"
       "  Tags       none\n"},
  };
  for (const Run& run : runs) {
    const RunResult r = test::RunProgram(run.untovix ? UNTOVIX_BIN : TOVIX_BIN, run.args, dir.path());
    EXPECT_EQ(r.out, run.out) << run.label;
    EXPECT_EQ(r.exitCode, run.exitCode) << run.label;
  }
}

}  // namespace
}  // namespace tovix
