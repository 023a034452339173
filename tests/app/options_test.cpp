/*
 * Checks how a command line turns into run settings, and how those settings drive the conversions.
 * One group of tests calls ReadOptions alone and compares the whole RunSettings, or the exit code
 * and text when the options end the program. The other runs the main loop in a temporary directory
 * with the conversion replaced by a recorder, so what is compared is the list of calls, the exit
 * code and the printed text. The small helpers build the expected settings and calls, starting
 * from a default RunSettings, so a case spells out just what its arguments change.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "app/print.h"
#include "app/texts.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Argv;
using test::ConvertCall;
using test::RunMain;
using test::ScopedCwd;
using test::TempDir;
using test::WriteFile;

using Args = std::vector<std::string>;
using Calls = std::vector<ConvertCall>;

// ---- The first pass alone ----

struct OptionCase {
  // The defaults are the values a run has without -z, -d- and -o, so a case about other options
  // gives its arguments and settings alone. The settings are taken over first and the last three
  // values are laid on top of them by the test body.
  OptionCase(Args a, RunSettings s, int16_t d = 0, uint16_t c = 1, std::string o = "")
      : args(std::move(a)), settings(s), debugLevel(d), copyDate(c), outName(std::move(o)) {}
  Args args;
  RunSettings settings;
  // These three are kept apart from settings and overwrite the fields of the same name there, so a
  // value for them put into settings through With would be lost.
  int16_t debugLevel;
  uint16_t copyDate;
  std::string outName;
};

// GoogleTest finds this by argument lookup and uses it to print a failing case. The quotes make
// blanks inside an argument visible, as in '-c +016'.
void PrintTo(const OptionCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << "'" << a << "' ";
}

// Applies one change to fresh defaults. The parameter is a plain function pointer, so a lambda
// passed here cannot capture anything.
RunSettings With(void (*change)(RunSettings&)) {
  RunSettings s;
  change(s);
  return s;
}

class ReadOptionsTest : public ::testing::TestWithParam<OptionCase> {};

// CatchExit has to give nullopt, which means that ReadOptions came back instead of ending the
// program. A new setting needs no extra check here, as long as the comparison of RunSettings
// covers it.
TEST_P(ReadOptionsTest, SetsTheRunSettings) {
  const OptionCase& c = GetParam();
  Argv argv(c.args);
  RunSettings s;
  test::CaptureMessages capture;
  EXPECT_EQ(test::CatchExit([&] { ReadOptions(argv.argc(), argv.argv(), s); }), std::nullopt);
  RunSettings expected = c.settings;
  expected.debugLevel = c.debugLevel;
  expected.copyDate = c.copyDate != 0;
  expected.outName = c.outName;
  // The directory given is opened; it is compared as given.
  EXPECT_EQ(s.outputDir.given, !c.settings.outDir.empty());
  // The opened directory cannot be foretold by a case, so it is copied from the result before the
  // whole settings are compared. The check just before still makes sure that one was opened
  // exactly when the case names a directory.
  if (s.outputDir.given) expected.outputDir = s.outputDir;
  EXPECT_EQ(s, expected);
  // Options that are accepted print nothing at all.
  EXPECT_EQ(capture.Text(), "");
}

// A case that names this expects its arguments to leave the settings alone. It also stands in for
// the settings in Call when a test gives none.
const RunSettings kDefaults;

// The later of -e and -0 wins: "-e", "a.bmp", "-0" ends at the defaults, while the reverse order
// ends with type0 off. Letters after -e are ignored, and file arguments in between do not stop the
// reading of options.
INSTANTIATE_TEST_SUITE_P(
    Types, ReadOptionsTest,
    ::testing::Values(OptionCase{{"a.bmp"}, kDefaults},
                      OptionCase{{"-e"}, With([](RunSettings& s) { s.type0 = false; })},
                      OptionCase{{"-E"}, With([](RunSettings& s) { s.type0 = false; })},
                      OptionCase{{"-efoo"}, With([](RunSettings& s) { s.type0 = false; })},
                      OptionCase{{"-e", "a.bmp", "-0"}, kDefaults},
                      OptionCase{{"-0", "a.bmp", "-e"}, With([](RunSettings& s) { s.type0 = false; })},
                      // File arguments are left alone, whatever they look like.
                      OptionCase{{"..\\x\\a.bmp", "./a.bmp", "../a", ".\\b"}, kDefaults}));

// The selector is matched without regard to case, and the last one holds: ".bmp", "a", ".djp"
// selects DJP even though a file argument stands between them.
INSTANTIATE_TEST_SUITE_P(
    FormatSelector, ReadOptionsTest,
    ::testing::Values(OptionCase{{".tif"}, With([](RunSettings& s) { s.format = FindFormat("TIF"); })},
                      OptionCase{{".BMP"}, With([](RunSettings& s) { s.format = FindFormat("BMP"); })},
                      OptionCase{{".Rgb"}, With([](RunSettings& s) { s.format = FindFormat("RGB"); })},
                      OptionCase{{".q0"}, With([](RunSettings& s) { s.format = FindFormat("Q0"); })},
                      OptionCase{{".pmt"}, With([](RunSettings& s) { s.format = FindFormat("PMT"); })},
                      OptionCase{{".pmy"}, With([](RunSettings& s) { s.format = FindFormat("PMY"); })},
                      OptionCase{{".bmp", "a", ".djp"}, With([](RunSettings& s) { s.format = FindFormat("DJP"); })}));

// What follows "--" sets nothing.
INSTANTIATE_TEST_SUITE_P(
    EndOfOptions, ReadOptionsTest,
    ::testing::Values(OptionCase{{"--", "-e", ".bmp", "-oout", "-z2", "-d-", "-x", "-?"}, kDefaults},
                      OptionCase{{"-e", ".q0", "--", "-0", ".bmp"}, With([](RunSettings& s) {
                                   // Both values come from before the "--". The "-0" and ".bmp"
                                   // after it would undo them if they were still read as options.
                                   s.type0 = false;
                                   s.format = FindFormat("Q0");
                                 })}));

// The number is read as decimal, after an optional blank and sign, and reading stops at the first
// other character. So " +016" is 16 and not octal 14, and "15x" is 15.
INSTANTIATE_TEST_SUITE_P(
    Depth, ReadOptionsTest,
    ::testing::Values(OptionCase{{"-c12"}, With([](RunSettings& s) { s.forceDepth = 12; })},
                      OptionCase{{"-c15"}, With([](RunSettings& s) { s.forceDepth = 15; })},
                      OptionCase{{"-C16"}, With([](RunSettings& s) { s.forceDepth = 16; })},
                      OptionCase{{"-c24"}, With([](RunSettings& s) { s.forceDepth = 24; })},
                      OptionCase{{"-c15x"}, With([](RunSettings& s) { s.forceDepth = 15; })},
                      OptionCase{{"-c +016"}, With([](RunSettings& s) { s.forceDepth = 16; })},
                      OptionCase{{"-c24", "-c15"}, With([](RunSettings& s) { s.forceDepth = 15; })}));

// The b is what introduces a number: "-p8" leaves the defaults while "-PB8" sets 8. The number is
// decimal, so "08" is 8 and does not stop at the 8 as the octal reading of -a does.
INSTANTIATE_TEST_SUITE_P(
    PaletteBits, ReadOptionsTest,
    ::testing::Values(OptionCase{{"-p"}, kDefaults}, OptionCase{{"-p8"}, kDefaults},
                      OptionCase{{"-px"}, kDefaults}, OptionCase{{"-P0"}, kDefaults},
                      OptionCase{{"-pb1"}, With([](RunSettings& s) { s.palBits = 1; })},
                      OptionCase{{"-PB8"}, With([](RunSettings& s) { s.palBits = 8; })},
                      OptionCase{{"-pb5x"}, With([](RunSettings& s) { s.palBits = 5; })},
                      OptionCase{{"-pb08"}, With([](RunSettings& s) { s.palBits = 8; })}));

// x is the number before the separator in -a and y the one after it.
RunSettings Aspect(int16_t x, int16_t y) {
  RunSettings s;
  s.aspectX = x;
  s.aspectY = y;
  return s;
}

// Each number follows the C prefixes, so "0x10:010" is 16 and 8. One character of whatever kind is
// skipped between the two: "12.5:7" reads 12, skips the dot, reads 5 and ignores ":7". A missing
// second number leaves the earlier one, which is why "-a1:2" followed by "-a4" gives 4 and 2. A
// bare -a gives 1:1.
INSTANTIATE_TEST_SUITE_P(
    AspectRatio, ReadOptionsTest,
    ::testing::Values(OptionCase{{"-a"}, Aspect(1, 1)}, OptionCase{{"-a4:3"}, Aspect(4, 3)},
                      OptionCase{{"-a4x3"}, Aspect(4, 3)}, OptionCase{{"-A4/3"}, Aspect(4, 3)},
                      OptionCase{{"-a0x10:010"}, Aspect(16, 8)}, OptionCase{{"-a0XfF:0377"}, Aspect(255, 255)},
                      OptionCase{{"-a4"}, Aspect(4, 0)}, OptionCase{{"-a1:2", "-a4"}, Aspect(4, 2)},
                      OptionCase{{"-a4:"}, Aspect(4, 0)}, OptionCase{{"-a:5"}, Aspect(0, 5)},
                      OptionCase{{"-a 7: 8"}, Aspect(7, 8)}, OptionCase{{"-a+3:-0"}, Aspect(3, 0)},
                      // "0x" without a hexadecimal digit is the number 0, then "x" is skipped.
                      OptionCase{{"-a0x:5"}, Aspect(0, 0)}, OptionCase{{"-a0x5"}, Aspect(5, 0)},
                      // Octal stops at 8: M is 0, the "8" is the skipped character.
                      OptionCase{{"-a08:1"}, Aspect(0, 0)}, OptionCase{{"-a9"}, Aspect(9, 0)},
                      OptionCase{{"-a12.5:7"}, Aspect(12, 5)}));

// The third value is the debug level, the fourth the copying of the date. -z without a digit means
// 1 and replaces an earlier "-z2" instead of keeping it. For -d only a "-" right after the letter
// turns copying off: "-dx" leaves it on, "-d-x" turns it off.
INSTANTIATE_TEST_SUITE_P(
    Switches, ReadOptionsTest,
    ::testing::Values(OptionCase{{"-z"}, kDefaults, 1}, OptionCase{{"-z2"}, kDefaults, 2},
                      OptionCase{{"-z0"}, kDefaults, 0}, OptionCase{{"-zq"}, kDefaults, 1},
                      OptionCase{{"-Z9"}, kDefaults, 9}, OptionCase{{"-z2", "-z"}, kDefaults, 1},
                      OptionCase{{"-d-"}, kDefaults, 0, 0}, OptionCase{{"-d"}, kDefaults, 0, 1},
                      OptionCase{{"-dx"}, kDefaults, 0, 1}, OptionCase{{"-D-", "-d"}, kDefaults, 0, 1},
                      OptionCase{{"-d", "-d-x"}, kDefaults, 0, 0}));

// The digits of -j are decimal, so "-j016" expects 16 here, where -a would read 016 as octal.
RunSettings Jobs(int16_t n) {
  RunSettings s;
  s.jobs = n;
  return s;
}

// -j takes digits alone, 1 to kMaxJobs; the last one given holds.
INSTANTIATE_TEST_SUITE_P(
    FilesAtOnce, ReadOptionsTest,
    ::testing::Values(OptionCase{{"-j1"}, Jobs(1)}, OptionCase{{"-J4"}, Jobs(4)}, OptionCase{{"-j016"}, Jobs(16)},
                      OptionCase{{"-j256"}, Jobs(kMaxJobs)}, OptionCase{{"-j8", "a", "-j2"}, Jobs(2)},
                      OptionCase{{"--", "-j8"}, kDefaults}));

// The name itself belongs in the outName of the OptionCase, because the test body overwrites the
// one in the settings.
RunSettings Single() {
  RunSettings s;
  s.singleOut = true;
  return s;
}

// The longest path accepted is 4095 bytes, extension included. A name of 4091 plus ".PIC" reaches
// it, and so does 4093 plus its own ".x", to which nothing is added. For file arguments the sums
// are 4093 plus ".*", 4094 plus the closing dot, and 4091 plus ".bmp" from the selector.
INSTANTIATE_TEST_SUITE_P(
    Output, ReadOptionsTest,
    ::testing::Values(OptionCase{{"-oout"}, Single(), 0, 1, "out"},
                      OptionCase{{"-Oout.x", "a"}, Single(), 0, 1, "out.x"},
                      OptionCase{{"-oa", "-ob"}, Single(), 0, 1, "b"},
                      OptionCase{{"-o" + std::string(128, 'n')}, Single(), 0, 1, std::string(128, 'n')},
                      // Kept whole, up to the longest path the system takes once ".PIC" is added.
                      OptionCase{{"-o" + std::string(200, 'n')}, Single(), 0, 1, std::string(200, 'n')},
                      OptionCase{{"-o" + std::string(4091, 'n')}, Single(), 0, 1, std::string(4091, 'n')},
                      OptionCase{{"-o" + std::string(4093, 'n') + ".x"}, Single(), 0, 1, std::string(4093, 'n') + ".x"},
                      // File arguments with their default extension, which a selector gives.
                      OptionCase{{std::string(4093, 'a')}, kDefaults}, OptionCase{{std::string(4094, 'a') + "."}, kDefaults},
                      OptionCase{{".bmp", std::string(4091, 'a')}, With([](RunSettings& s) { s.format = FindFormat("BMP"); })}));

// The directory is expected as typed, so "./" keeps its slash. The opened one needs no value here,
// since the test body takes it from the result.
RunSettings OutDirAs(const char* dir) {
  RunSettings s;
  s.outDir = dir;
  return s;
}

// Both spellings; the last one given holds; its value is no file argument
// and no option, whatever it looks like; after "--" it is a file argument.
INSTANTIATE_TEST_SUITE_P(
    OutputDirectory, ReadOptionsTest,
    ::testing::Values(OptionCase{{"--output-dir=."}, OutDirAs(".")},
                      OptionCase{{"--output-dir", ".", "a.bmp"}, OutDirAs(".")},
                      OptionCase{{"--output-dir", "/", "--output-dir=."}, OutDirAs(".")},
                      OptionCase{{"--output-dir", "./", "-e"}, With([](RunSettings& s) {
                                   // "./" is used up as the value of --output-dir, and the -e
                                   // behind it is read as an option again.
                                   s.outDir = "./";
                                   s.type0 = false;
                                 })},
                      OptionCase{{"--", "--output-dir=x"}, kDefaults}));

// The same RunSettings goes through both calls, so the second one has to clear what the first one
// set, the output name and the format included. Without that reset, settings of an earlier run
// would leak into the next.
TEST(ReadOptions, StartsFromTheDefaultsEveryTime) {
  Argv first({"-e", "-c15", "-z2", "-d-", "-oout", ".bmp"});
  RunSettings s;
  ReadOptions(first.argc(), first.argv(), s);
  Argv second({"a"});
  ReadOptions(second.argc(), second.argv(), s);
  EXPECT_EQ(s, kDefaults);
}

// ---- The first pass's exits; the binary's own bytes are checked in the
// command-line tests ----

struct ExitCase {
  Args args;
  // 0 for the usage and version texts, 1 for a refused argument.
  int code;
  std::string out;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << "'" << a << "' ";
}

class ReadOptionsExit : public ::testing::TestWithParam<ExitCase> {};

// If ReadOptions returned, CatchExit would give nullopt, which is unequal to any code, so a
// missing exit fails too. The text is compared in full, so an extra message after the expected one
// is also caught.
TEST_P(ReadOptionsExit, EndsTheProgram) {
  const ExitCase& c = GetParam();
  Argv argv(c.args);
  RunSettings s;
  test::CaptureMessages capture;
  EXPECT_EQ(test::CatchExit([&] { ReadOptions(argv.argc(), argv.argv(), s); }), c.code);
  EXPECT_EQ(capture.Text(), c.out);
}

// A std::string, so that it can be compared with and stored beside the texts built at run time.
const std::string kUsageText = kUsage;
const std::string kVersionText = "tovix 1.0.0\n";
// The message already holds one "-", so typed is the argument without its first dash: "--hlep" is
// passed as "-hlep". A file argument that is too long is passed whole and still appears behind
// that dash. Only the fixed text is converted to Shift-JIS; the typed bytes are added unchanged,
// and no newline follows.
std::string BadOption(const std::string& typed) { return test::Sjis("オプション指定がおかしい. [ -") + typed + " ]"; }
// n counts file arguments, not the files they find; that other message says how many were found
// and names the argument.
std::string SingleOutArgs(int n) {
  return test::Sjis("-o で変換できるのは１ファイルだけです(" + std::to_string(n) + "個指定されています)\n");
}

// The lengths here are one byte past the limit of 4095: 4092 plus ".PIC", 4094 plus ".x", 4094
// plus ".*" and 4092 plus ".bmp". File arguments are measured after the options, because a
// selector further on can change the extension added; so the 5000-byte name followed by "-x" is
// reported for the x. For -a the largest number taken is 255, and a negative one gets the same
// message as one too large.
INSTANTIATE_TEST_SUITE_P(
    ReadOptions, ReadOptionsExit,
    ::testing::Values(ExitCase{{}, 0, kUsageText}, ExitCase{{"-"}, 0, kUsageText},
                      ExitCase{{"a", "-?"}, 0, kUsageText}, ExitCase{{"-x"}, 1, BadOption("x")},
                      ExitCase{{"-a256:1"}, 1, kAspectTooLarge}, ExitCase{{"-a-1"}, 1, kAspectTooLarge},
                      ExitCase{{"-c13"}, 1, kBadDepthOption}, ExitCase{{"-pb9"}, 1, kBadPalBitsOption},
                      ExitCase{{".xyz"}, 1, kUnknownFormat},
                      // -j without a number of workers, or a number it does not take.
                      ExitCase{{"-j"}, 1, BadOption("j")}, ExitCase{{"-J"}, 1, BadOption("J")},
                      ExitCase{{"-j0"}, 1, BadOption("j0")}, ExitCase{{"-jx"}, 1, BadOption("jx")},
                      ExitCase{{"-j-2"}, 1, BadOption("j-2")}, ExitCase{{"-j+2"}, 1, BadOption("j+2")},
                      ExitCase{{"-j 2"}, 1, BadOption("j 2")}, ExitCase{{"-j4x"}, 1, BadOption("j4x")},
                      ExitCase{{"-j257"}, 1, BadOption("j257")},
                      ExitCase{{"-j99999999999999999999"}, 1, BadOption("j99999999999999999999")},
                      ExitCase{{"a.bmp", "-j0", "-c13"}, 1, BadOption("j0")},
                      // The first bad argument ends the pass.
                      ExitCase{{"-c13", "-"}, 1, kBadDepthOption}, ExitCase{{"-", "-c13"}, 0, kUsageText},
                      // Names longer than the system takes, as typed; file arguments once the
                      // options have been read.
                      ExitCase{{"-o" + std::string(4092, 'n')}, 1, BadOption("o" + std::string(4092, 'n'))},
                      ExitCase{{"-O" + std::string(4094, 'n') + ".x"}, 1, BadOption("O" + std::string(4094, 'n') + ".x")},
                      ExitCase{{std::string(4094, 'a')}, 1, BadOption(std::string(4094, 'a'))},
                      ExitCase{{std::string(4092, 'a'), ".bmp"}, 1, BadOption(std::string(4092, 'a'))},
                      ExitCase{{std::string(5000, 'a'), "-x"}, 1, BadOption("x")},
                      ExitCase{{"--help"}, 0, kUsageText}, ExitCase{{"a", "-H"}, 0, kUsageText},
                      ExitCase{{"--version"}, 0, kVersionText}, ExitCase{{"--hlep"}, 1, BadOption("-hlep")},
                      // --output-dir needs its directory, which must be there; -o goes without it.
                      ExitCase{{"a", "--output-dir"}, 1, BadOption("-output-dir")},
                      ExitCase{{"--output-dir=", "a"}, 1, BadOption("-output-dir=")},
                      ExitCase{{"--output-dir=no-such-dir.d", "a"}, 1, test::Sjis("no-such-dir.d: 出力先のディレクトリがありません\n")},
                      ExitCase{{"-oout", "--output-dir=.", "a"}, 1, kSingleOutWithDir},
                      ExitCase{{"--output-dir", ".", "-oout", "a"}, 1, kSingleOutWithDir},
                      // -o takes one file argument, counted once the options are read.
                      ExitCase{{"-oout", "a", "b"}, 1, SingleOutArgs(2)},
                      ExitCase{{"-oout", "a", "--", "-b"}, 1, SingleOutArgs(2)},
                      // After "--" nothing is an option, but a name is still judged by its length.
                      ExitCase{{"--", std::string(4094, '-')}, 1, BadOption(std::string(4094, '-'))}));

// ---- Both passes, with the conversion recorded ----

ConvertCall Call(std::string in, std::string out, const RunSettings& s = kDefaults) {
  // The values are listed in the order of ConvertCall's members, so a member added or moved there
  // has to be followed here. Settings such as jobs or the output directory are not part of a call;
  // the directory shows in the output name.
  return {std::move(in), std::move(out), s.format, s.type0, s.forceDepth, s.palBits, s.aspectX, s.aspectY,
          s.debugLevel, s.copyDate};
}

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The content does not matter, as the conversion is only recorded. The names do: three files
    // share the stem a, ab.bmp must not be found by "a", B.BMP and c.Q0 are typed in the other
    // case by some tests, and noext has no extension.
    for (const char* name : {"a.bmp", "a.txt", "ab.bmp", "B.BMP", "c.Q0", "noext", "a.dat"}) WriteFile(dir_ / name, "x");
    // The dot in the directory's name shows whether an extension is looked for in the last part of
    // the path alone.
    std::filesystem::create_directories(dir_ / "x/pics.d");
    WriteFile(dir_ / "x/k.bmp", "x");
    WriteFile(dir_ / "x/pics.d/README", "x");
  }

  // The calls, sorted where the directory decides their order.
  static Calls SortedCalls(Calls calls) {
    // The comparison is by bytes, so capitals come first and expected lists have B.BMP before
    // a.bmp.
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.inName < b.inName; });
    return calls;
  }

  // The ScopedCwd of a test is a local of its body and ends before this member does, so the
  // directory outlives the time spent in it.
  TempDir dir_;
};

// The second argument of RunMain is the result the recorded conversion reports. A bare "a" is
// looked for as "a.*", which leaves ab.bmp out.
TEST_F(MainLoopTest, BareNameLooksForEveryExtension) {
  ScopedCwd cwd(dir_.path());
  const auto r = RunMain({"a"}, 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(SortedCalls(r.calls), (Calls{Call("a.bmp", "a.PIC"), Call("a.dat", "a.PIC"), Call("a.txt", "a.PIC")}));
  EXPECT_EQ(r.out, "");
}

// The selector works from either side of the name, since the options are read before any file is
// looked for. Names are matched without regard to case but passed on as they are on disk: "C" with
// ".q0" gives c.Q0.
TEST_F(MainLoopTest, SelectorGivesBareNamesItsExtension) {
  ScopedCwd cwd(dir_.path());
  RunSettings bmp;
  bmp.format = FindFormat("BMP");
  EXPECT_EQ(RunMain({".bmp", "a"}).calls, Calls{Call("a.bmp", "a.PIC", bmp)});
  // Names with an extension keep it, whatever the selector says.
  EXPECT_EQ(RunMain({"a.dat", ".bmp"}).calls, Calls{Call("a.dat", "a.PIC", bmp)});
  RunSettings tif;
  tif.format = FindFormat("TIF");
  EXPECT_EQ(RunMain({".tif", "a"}).calls, Calls{});  // looks for 'a.TIF'
  WriteFile(dir_ / "a.tif", "x");
  EXPECT_EQ(RunMain({".tif", "a"}).calls, Calls{Call("a.tif", "a.PIC", tif)});
  RunSettings q0;
  q0.format = FindFormat("Q0");
  EXPECT_EQ(RunMain({"C", ".q0"}).calls, Calls{Call("c.Q0", "c.PIC", q0)});
}

TEST_F(MainLoopTest, EverySettingReachesEveryConversion) {
  ScopedCwd cwd(dir_.path());
  // The settings stand after the wildcard and still have to reach the files it finds. The dot that
  // ends "noext." says that the name has no extension, so none is added in the search.
  const auto r = RunMain({"*.bmp", "-e", "-c16", "-pb5", "-a4:3", "-z2", "-d-", "noext."}, 0);
  RunSettings s;
  s.type0 = false;
  s.forceDepth = 16;
  s.palBits = 5;
  s.aspectX = 4;
  s.aspectY = 3;
  s.debugLevel = 2;
  s.copyDate = false;
  ASSERT_EQ(r.calls.size(), 4u);
  // The enumeration of one argument ends before the next argument starts.
  EXPECT_EQ(r.calls.back(), Call("noext", "noext.PIC", s));
  // The last call has been checked for its place already; only the three found by the wildcard are
  // in directory order and need sorting.
  EXPECT_EQ(SortedCalls(Calls(r.calls.begin(), r.calls.end() - 1)),
            (Calls{Call("B.BMP", "B.PIC", s), Call("a.bmp", "a.PIC", s), Call("ab.bmp", "ab.PIC", s)}));
  EXPECT_EQ(r.code, 0);
}

// The directory part is kept as typed, with backslashes turned into slashes, and the output takes
// the same one. README becomes README.PIC because the dot in pics.d is not taken for the start of
// an extension. The wildcard in "A.B*" finds a.bmp alone, as the dot has to follow the a.
TEST_F(MainLoopTest, OutputLiesBesideTheInput) {
  ScopedCwd cwd(dir_.path() + "/x/pics.d");
  EXPECT_EQ(RunMain({"..\\k.bmp"}).calls, Calls{Call("../k.bmp", "../k.PIC")});
  EXPECT_EQ(RunMain({"../pics.d/readme."}).calls, Calls{Call("../pics.d/README", "../pics.d/README.PIC")});
  EXPECT_EQ(RunMain({"./README."}).calls, Calls{Call("./README", "./README.PIC")});
  EXPECT_EQ(RunMain({"../../A.B*"}).calls, Calls{Call("../../a.bmp", "../../a.PIC")});
}

TEST_F(MainLoopTest, AFileNotConvertedMakesTheExitCodeOneAndTheRunGoesOn) {
  ScopedCwd cwd(dir_.path());
  // The map gives single inputs a result other than the general 0. The failure is tried on the
  // first file and then on the last, so that an exit code taken from the final conversion alone
  // would be noticed.
  auto r = RunMain({"a.bmp", "B.BMP"}, 0, {{"a.bmp", 1}});
  EXPECT_EQ(r.calls, (Calls{Call("a.bmp", "a.PIC"), Call("B.BMP", "B.PIC")}));
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(r.exited);
  r = RunMain({"a.bmp", "B.BMP"}, 0, {{"B.BMP", 1}});
  EXPECT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.code, 1);
  r = RunMain({"a.bmp", "B.BMP"}, 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(MainLoopTest, NothingFoundIsNamedAndMakesTheExitCodeOne) {
  ScopedCwd cwd(dir_.path());
  struct {
    // A bare name is reported with the ".*" it was looked for with, and a name with an extension
    // as typed. A missing directory, an unclosed bracket and a lone Shift-JIS lead byte get the
    // same message as a plain miss.
    std::string arg, lookedFor;
  } const cases[] = {{"nothing", "nothing.*"}, {"missing/*.bmp", "missing/*.bmp"}, {"[a-", "[a-.*"},
                     {"a.\x81", "a.\x81"}};
  for (const auto& c : cases) {
    const auto r = RunMain({c.arg}, 0);
    EXPECT_EQ(r.code, 1) << c.arg;
    EXPECT_EQ(r.calls, Calls{}) << c.arg;
    EXPECT_EQ(r.out, c.lookedFor + ": " + kNothingFound) << c.arg;
  }
  // The arguments around it are still converted.
  const auto r = RunMain({"a.bmp", "nothing.bmp", "B.BMP"}, 0);
  EXPECT_EQ(r.calls, (Calls{Call("a.bmp", "a.PIC"), Call("B.BMP", "B.PIC")}));
  EXPECT_EQ(r.out, std::string("nothing.bmp: ") + kNothingFound);
  EXPECT_EQ(r.code, 1);
}

TEST_F(MainLoopTest, FilesOfNoFormat) {
  ScopedCwd cwd(dir_.path());
  // These two inputs answer kNotAFormat; the others answer the general result, 0.
  const std::map<std::string, int> noFormat = {{"a.txt", kNotAFormat}, {"a.dat", kNotAFormat}};
  // Named on its own: named as not convertible, and not converted.
  auto r = RunMain({"a.txt", "a.bmp"}, 0, noFormat);
  EXPECT_EQ(r.calls, (Calls{Call("a.txt", "a.PIC"), Call("a.bmp", "a.PIC")}));
  EXPECT_EQ(r.out, std::string("a.txt: ") + kNotConvertible + test::HowToConvert("a.txt", "a.txt"));
  EXPECT_EQ(r.code, 1);
  // Found by a wildcard, or by the extension the bare name is given: passed over.
  for (const Args& args : {Args{"a.*"}, Args{"a"}}) {
    r = RunMain(args, 0, noFormat);
    // The three files are a.bmp, a.dat and a.txt. Each is still handed to the conversion; it is
    // its answer kNotAFormat that makes the file be passed over without a message or an exit code
    // of 1.
    EXPECT_EQ(r.calls.size(), 3u) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.code, 0) << args[0];
  }
  // Found by a wildcard that finds nothing else: the argument says so.
  r = RunMain({"a.[dt]*", "a.bmp"}, 0, noFormat);
  // Two calls come from the wildcard and one from a.bmp, whose success does not bring the exit
  // code back to 0.
  EXPECT_EQ(r.calls.size(), 3u);
  EXPECT_EQ(r.out, std::string("a.[dt]*: ") + kNoneConvertible + test::HowToConvert("a.[dt]*", ""));
  EXPECT_EQ(r.code, 1);
  // With -o only the files of a format count, so a.* finds one to convert.
  r = RunMain({"-oout", "a.*"}, 0, noFormat);
  // There is no call for a.dat or a.txt, so with -o the files of no format found by a wildcard are
  // sorted out before the conversion starts.
  EXPECT_EQ(r.calls, (Calls{Call("a.bmp", "out.PIC")}));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 0);
  r = RunMain({"-oout", "a.[dt]*"}, 0, noFormat);
  EXPECT_EQ(r.calls, Calls{});
  EXPECT_EQ(r.out, std::string("a.[dt]*: ") + kNoneConvertible + test::HowToConvert("a.[dt]*", ""));
  EXPECT_EQ(r.code, 1);
  // The -o name gets its extension once, also a name of dots alone.
  r = RunMain({"-o.", "a.*"}, 0, noFormat);
  // The name "." plus ".PIC" gives "..PIC".
  EXPECT_EQ(r.calls, (Calls{Call("a.bmp", "..PIC")}));
  r = RunMain({"-oout", "a.txt"}, 0, noFormat);
  EXPECT_EQ(r.calls, (Calls{Call("a.txt", "out.PIC")}));
  EXPECT_EQ(r.out, std::string("a.txt: ") + kNotConvertible + test::HowToConvert("a.txt", "a.txt"));
  EXPECT_EQ(r.code, 1);
}

TEST_F(MainLoopTest, SingleOutputConvertsTheOneFileItsArgumentFinds) {
  ScopedCwd cwd(dir_.path());
  // With one file to convert, its result becomes the exit code of the run, so both results are
  // tried.
  for (int result : {0, 1}) {
    const auto r = RunMain({"B*", "-oout"}, result);
    EXPECT_EQ(r.calls, Calls{Call("B.BMP", "out.PIC")});
    EXPECT_EQ(r.code, result);
  }
  EXPECT_EQ(RunMain({"-oout.x", "a.txt"}).calls, Calls{Call("a.txt", "out.x")});
  EXPECT_EQ(RunMain({"-o", "a.txt"}).calls, Calls{});
  // Several files found, or several arguments: nothing is converted, and
  // the run says why before it has looked at any file.
  struct {
    // The first two cases count files found: *.bmp finds a.bmp, ab.bmp and B.BMP, and k.bmp lies
    // in a subdirectory. The last two count arguments, so "nothing" and "*.none" count although
    // they match no file.
    Args args;
    std::string out;
  } const refused[] = {
      {{"-oout", "*.bmp"}, test::Sjis("*.bmp: -o で変換できるのは１ファイルだけです(3個見つかりました)\n")},
      {{"a*.bmp", "-oout"}, test::Sjis("a*.bmp: -o で変換できるのは１ファイルだけです(2個見つかりました)\n")},
      {{"-oout", "a", "B.BMP"}, SingleOutArgs(2)},
      {{"-oout", "nothing", "*.none", "a.bmp"}, SingleOutArgs(3)},
  };
  for (const auto& c : refused) {
    // The conversion would report success, so the exit code of 1 can come from the refusal alone.
    const auto r = RunMain(c.args, 0);
    EXPECT_EQ(r.calls, Calls{}) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.args[1];
  }
  const auto none = RunMain({"-oout", "nothing"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.calls, Calls{});
  EXPECT_EQ(none.out, std::string("nothing.*: ") + kNothingFound);
}

TEST_F(MainLoopTest, OutputDirectoryTakesEveryOutputUnderItsName) {
  // The directory has to exist beforehand, as --output-dir refuses one that is not there.
  std::filesystem::create_directories(dir_ / "out");
  ScopedCwd cwd(dir_.path());
  const auto r = RunMain({"--output-dir", "out", "x/k.bmp", "B*", "x\\pics.d\\readme."}, 0);
  // The directories of the inputs are dropped from the output names, and the name on disk is used:
  // "readme." as typed becomes README.PIC.
  EXPECT_EQ(r.calls, (Calls{Call("x/k.bmp", "out/k.PIC"), Call("B.BMP", "out/B.PIC"),
                            Call("x/pics.d/README", "out/README.PIC")}));
  EXPECT_EQ(r.code, 0);
  // A directory given with its "/", or from the root.
  EXPECT_EQ(RunMain({"--output-dir=out/", "c"}).calls, Calls{Call("c.Q0", "out/c.PIC")});
  EXPECT_EQ(RunMain({"--output-dir=" + dir_.path() + "/out", "c"}).calls,
            Calls{Call("c.Q0", dir_.path() + "/out/c.PIC")});
}

TEST_F(MainLoopTest, LongOutputNameIsKeptWholeThenGivenItsExtension) {
  ScopedCwd cwd(dir_.path());
  // 300 bytes are more than the 255 that common file systems allow for one name. That does no harm
  // here, because the call is recorded and no file is created.
  const auto r = RunMain({"-o" + std::string(300, 'n'), "a.txt"});
  EXPECT_EQ(r.calls, Calls{Call("a.txt", std::string(300, 'n') + ".PIC")});
}

TEST_F(MainLoopTest, LongInputNames) {
  // 250 plus ".bmp" is 254 bytes, just within the usual limit of 255 for a file name.
  const std::string stem(250, 'L');
  WriteFile(dir_ / (stem + ".bmp"), "x");
  ScopedCwd cwd(dir_.path());
  EXPECT_EQ(RunMain({stem}).calls, Calls{Call(stem + ".bmp", stem + ".PIC")});
  const std::string path = dir_.path() + "/" + stem;
  EXPECT_EQ(RunMain({path}).calls, Calls{Call(path + ".bmp", path + ".PIC")});
}

TEST_F(MainLoopTest, ArgumentsAfterTheDoubleDashAreFiles) {
  // Names that would be options before the "--": a -e with an extension, and a -o with the name a.
  WriteFile(dir_ / "-e.bmp", "x");
  WriteFile(dir_ / "-oa.bmp", "x");
  ScopedCwd cwd(dir_.path());
  // What the -e in front of the "--" asks for; the second -e in that case is a file name.
  RunSettings type15;
  type15.type0 = false;
  struct {
    Args args;
    Calls calls;
  } const cases[] = {
      {{"--", "-e.bmp"}, {Call("-e.bmp", "-e.PIC")}},
      {{"-e", "--", "-e"}, {Call("-e.bmp", "-e.PIC", type15)}},
      {{"--", "-oa", "a.bmp"}, {Call("-oa.bmp", "-oa.PIC"), Call("a.bmp", "a.PIC")}},
      {{"-oout", "--", "-oa.bmp"}, {Call("-oa.bmp", "out.PIC")}},
      {{"a.bmp", "--", "--", "-e.bmp"}, {Call("a.bmp", "a.PIC"), Call("-e.bmp", "-e.PIC")}},
  };
  for (const auto& c : cases) {
    const auto r = RunMain(c.args, 0);
    EXPECT_EQ(r.calls, c.calls) << c.args[0] << " " << c.args[1];
    // A name that matches nothing is reported by the main loop and does not end the program the
    // way a bad option does.
    EXPECT_FALSE(r.exited);
  }
  // The second "--" was a name that matched nothing.
  EXPECT_EQ(RunMain({"a.bmp", "--", "--", "-e.bmp"}, 0).out, std::string("--.*: ") + kNothingFound);
}

// The bad option stands after a file that exists, and still no call is made: the options are read
// to the end before the first conversion. The run leaves through an exit, unlike a run in which a
// file failed.
TEST_F(MainLoopTest, OptionErrorConvertsNothing) {
  ScopedCwd cwd(dir_.path());
  const auto r = RunMain({"a.bmp", "-c13"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.calls, Calls{});
}

}  // namespace
}  // namespace tovix
