// The tovix binary as a user runs it: exit codes and the raw bytes of
// standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/print.h"
#include "app/texts.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::RunTovix;
using test::Sjis;
using test::TempDir;
using test::WriteFile;

using Args = std::vector<std::string>;

struct CliCase {
  Args args;
  int exitCode;
  std::string out;
  // Where the directory's order decides which file a message is about: out
  // follows "NAME: " for one of these names.
  std::vector<std::string> oneOf = {};
  // Where it decides the order of the messages: out's lines in any order.
  bool anyOrder = false;
};

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

void PrintTo(const CliCase& c, std::ostream* os) {
  *os << "tovix";
  for (const auto& a : c.args) *os << " '" << a << "'";
}

// Nothing here may be converted or written, whatever the arguments.
const std::vector<std::string> kFiles = {".hidden.bmp", "A.BMP",  "b.bmp",
                                         "image[1].bmp", "README", "日本語.bmp"};

class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, ExitCodeAndOutput) {
  const CliCase& c = GetParam();
  TempDir dir;
  for (const auto& name : kFiles) WriteFile(dir / name, "x");
  const test::RunResult r = RunTovix(c.args, dir.path());
  EXPECT_EQ(r.exitCode, c.exitCode);
  if (!c.oneOf.empty()) {
    EXPECT_TRUE(std::any_of(c.oneOf.begin(), c.oneOf.end(), [&](const std::string& name) {
      return r.out == name + ": " + c.out;
    })) << r.out;
  } else if (c.anyOrder) {
    EXPECT_EQ(SortedLines(r.out), SortedLines(c.out));
  } else {
    EXPECT_EQ(r.out, c.out);
  }
  std::vector<std::string> expected = kFiles;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::ListDir(dir.path()), expected);
}

// The usage text as the user reads it, then the empty line.
const std::string kUsageText = Sjis(
    "Tovix v0.82   無圧縮 BMP,RGB,Q0 -> PIC コンバータ\n"
    "usage: Tovix [.FMT] [-opts] file(s)\n"
    " .FMT      入力画像のフォーマット .bmp .q0 .rgb .djp .pmt .png\n"
    " -o<FILE>  出力ファイルを FILE にする（１ファイルのみ）\n"
    " -0        TYPE 0 の (4,8,15,16ﾋﾞｯﾄ色) (A)PIC を生成\n"
    " -e        TYPE 15 の拡張 PIC を生成\n"
    " -c<N>     24ﾋﾞｯﾄ色画像入力時、強制的にNﾋﾞｯﾄ色画像扱いにする. N=15,16,24のみ\n"
    " -a<M:N>   入力のアスペクト比(横:縦)を強制的に M:N とする. M,N <= 255\n"
    " -pb<N>    TYPE 15 で出力するパレットの１つ当りのビット数. N=1～8.省略時 8\n"
    " -d[-]     入力ファイルの日付も複写. -d- で日付複写しない\n"
    " -j<N>     同時に変換するファイルの数. 省略時は CPU の数\n"
    " --output-dir=<DIR> 出力ファイルを DIR の中に作る\n"
    "\n"
    "ファイル名は複数指定できます(-o無指定時）\n"
    "作成できる PIC は TYPE 0(apic) または TYPE 15(拡張pic) です(ﾃﾞﾌｫﾙﾄはTYPE 0)\n"
    "TYPE 0 指定では 4,8,15,16ﾋﾞｯﾄ色の PICを生成できます.\n"
    "TYPE 15では 8,15,16,24ﾋﾞｯﾄ色のPICを作成できます(16色4096色画は作成不可)\n"
    "15ﾋﾞｯﾄ色は24ﾋﾞｯﾄ色のGRBの各下位3ﾋﾞｯﾄを捨てるだけです.\n"
    "16ﾋﾞｯﾄ色は15ﾋﾞｯﾄ色と同様だが、Gの上位から6ﾋﾞｯﾄ目を輝度ﾋﾞｯﾄとして採用.\n"
    "rgb,q0 入力では まず.falファイルを探し, なければ.iprﾌｧｲﾙを探し, それで\n"
    "なけば, 640*400の画像として扱います\n"
    "\n");

const std::string kUnknownFormatText = Sjis("知らないフォーマットだ\n");
const std::string kAspectText = Sjis("アスペクト比の値が大きすぎる\n");
const std::string kDepthText = Sjis("-cN の N は 15,16のみ\n");
const std::string kPalBitsText = Sjis("-pbN の N は 1～8\n");
std::string BadOption(const std::string& typed) { return Sjis("オプション指定がおかしい. [ -") + typed + " ]"; }
// What an argument that matches nothing prints: the text that was looked for.
std::string NothingFound(const std::string& looked) { return looked + ": " + Sjis("ファイルが見つかりません\n"); }

INSTANTIATE_TEST_SUITE_P(
    Usage, CommandLine,
    ::testing::Values(CliCase{{}, 0, kUsageText}, CliCase{{"-"}, 0, kUsageText}, CliCase{{"-?"}, 0, kUsageText},
                      CliCase{{"-?x"}, 0, kUsageText}, CliCase{{"a.bmp", "-e", "-"}, 0, kUsageText},
                      CliCase{{"-", "-x"}, 0, kUsageText}, CliCase{{"-x", "-"}, 1, BadOption("x")},
                      // Options without a file: nothing would be converted.
                      CliCase{{"-e"}, 1, kUsageText}, CliCase{{"-e", "-c15", "-d-"}, 1, kUsageText},
                      CliCase{{".bmp", "-oout.pic"}, 1, kUsageText},
                      CliCase{{"--output-dir=."}, 1, kUsageText},
                      // An option's error comes first.
                      CliCase{{"-c13"}, 1, kDepthText}));

// The program's name and its one version: the usage text's first line has a
// version of its own and is not repeated.
const std::string kVersionText = "tovix 1.0.0\n";

// Each in its place in the first pass: the first bad argument before it still
// ends the run. Only the exact words are taken.
INSTANTIATE_TEST_SUITE_P(
    HelpAndVersion, CommandLine,
    ::testing::Values(CliCase{{"--help"}, 0, kUsageText}, CliCase{{"-h"}, 0, kUsageText},
                      CliCase{{"-H"}, 0, kUsageText}, CliCase{{"a.bmp", "-e", "--help"}, 0, kUsageText},
                      CliCase{{"-h", "-x"}, 0, kUsageText}, CliCase{{"-x", "--help"}, 1, BadOption("x")},
                      CliCase{{".xyz", "-h"}, 1, kUnknownFormatText},
                      CliCase{{"--version"}, 0, kVersionText}, CliCase{{"b.bmp", "--version", "-h"}, 0, kVersionText},
                      CliCase{{"--help", "--version"}, 0, kUsageText},
                      CliCase{{"--hlep"}, 1, BadOption("-hlep")}, CliCase{{"--HELP"}, 1, BadOption("-HELP")},
                      CliCase{{"--version=1"}, 1, BadOption("-version=1")}, CliCase{{"--x"}, 1, BadOption("-x")},
                      CliCase{{"-hx"}, 1, BadOption("hx")}, CliCase{{"-help"}, 1, BadOption("help")}));

// After "--" every argument is a file argument; here none of them matches.
INSTANTIATE_TEST_SUITE_P(
    EndOfOptions, CommandLine,
    ::testing::Values(CliCase{{"--"}, 1, kUsageText}, CliCase{{"-e", "--"}, 1, kUsageText},
                      CliCase{{"--", "-x"}, 1, NothingFound("-x.*")},
                      CliCase{{"--", "--help"}, 1, NothingFound("--help.*")},
                      CliCase{{"--", "-"}, 1, NothingFound("-.*")},
                      CliCase{{"--", ".xyz"}, 1, NothingFound(".xyz.*")},
                      CliCase{{".djp", "--", ".bmp"}, 1, NothingFound(".bmp.DJP")},
                      CliCase{{"--", "--"}, 1, NothingFound("--.*")},
                      CliCase{{"--", "-c13", "x"}, 1, NothingFound("-c13.*") + NothingFound("x.*")},
                      // The options before it are read as ever.
                      CliCase{{"-c13", "--", "-x"}, 1, kDepthText}, CliCase{{"-?", "--", "-x"}, 0, kUsageText}));

INSTANTIATE_TEST_SUITE_P(
    FormatSelector, CommandLine,
    ::testing::Values(CliCase{{"."}, 1, kUnknownFormatText}, CliCase{{".*"}, 1, kUnknownFormatText},
                      CliCase{{".xyz"}, 1, kUnknownFormatText}, CliCase{{".bm"}, 1, kUnknownFormatText},
                      CliCase{{".bmp", ".PIC"}, 1, kUnknownFormatText},
                      CliCase{{".bmp"}, 1, kUsageText}, CliCase{{".TIF"}, 1, kUsageText}, CliCase{{".q0", ".Pmy"}, 1, kUsageText},
                      // Not selectors but file arguments, which match nothing here.
                      CliCase{{"..x"}, 1, NothingFound("..x.*")}, CliCase{{"./x"}, 1, NothingFound("./x.*")},
                      CliCase{{".\\x"}, 1, NothingFound(".\\x.*")}));

// An option taken leaves no file to convert, which shows the usage; one
// refused shows its error.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(CliCase{{"-c12"}, 1, kUsageText}, CliCase{{"-c15x"}, 1, kUsageText}, CliCase{{"-c24"}, 1, kUsageText},
                      CliCase{{"-c"}, 1, kDepthText}, CliCase{{"-c13"}, 1, kDepthText},
                      CliCase{{"-c-15"}, 1, kDepthText}, CliCase{{"-c0x10"}, 1, kDepthText},
                      CliCase{{"-c65551"}, 1, kDepthText},
                      CliCase{{"-p"}, 1, kUsageText}, CliCase{{"-p8"}, 1, kUsageText}, CliCase{{"-px"}, 1, kUsageText},
                      CliCase{{"-pb1"}, 1, kUsageText}, CliCase{{"-PB8"}, 1, kUsageText},
                      CliCase{{"-pb"}, 1, kPalBitsText}, CliCase{{"-pb0"}, 1, kPalBitsText},
                      CliCase{{"-pb9"}, 1, kPalBitsText}, CliCase{{"-pbx"}, 1, kPalBitsText},
                      CliCase{{"-a"}, 1, kUsageText}, CliCase{{"-a4:3"}, 1, kUsageText}, CliCase{{"-a255:255"}, 1, kUsageText},
                      CliCase{{"-a0xff"}, 1, kUsageText}, CliCase{{"-a256:1"}, 1, kAspectText},
                      CliCase{{"-a1:256"}, 1, kAspectText}, CliCase{{"-a0x100"}, 1, kAspectText},
                      // Negative terms, and terms that only a 16-bit cut would bring into range.
                      CliCase{{"-a-1"}, 1, kAspectText}, CliCase{{"-a1:-1"}, 1, kAspectText},
                      CliCase{{"-a65537"}, 1, kAspectText}, CliCase{{"-a1:99999999999999999999"}, 1, kAspectText},
                      CliCase{{"-a-0"}, 1, kUsageText},
                      CliCase{{"-z"}, 1, kUsageText}, CliCase{{"-z2"}, 1, kUsageText}, CliCase{{"-zq"}, 1, kUsageText},
                      CliCase{{"-d"}, 1, kUsageText}, CliCase{{"-d-"}, 1, kUsageText}, CliCase{{"-dx"}, 1, kUsageText},
                      CliCase{{"-e"}, 1, kUsageText}, CliCase{{"-0"}, 1, kUsageText}, CliCase{{"-efoo"}, 1, kUsageText},
                      CliCase{{"-oout"}, 1, kUsageText}, CliCase{{"-j1"}, 1, kUsageText}, CliCase{{"-J3"}, 1, kUsageText},
                      CliCase{{"-j256"}, 1, kUsageText}));

INSTANTIATE_TEST_SUITE_P(
    BadOptions, CommandLine,
    ::testing::Values(CliCase{{"-o"}, 1, BadOption("o")}, CliCase{{"-O"}, 1, BadOption("O")},
                      CliCase{{"-x"}, 1, BadOption("x")}, CliCase{{"-Xyz"}, 1, BadOption("Xyz")},
                      CliCase{{"-1"}, 1, BadOption("1")},
                      CliCase{{"-j"}, 1, BadOption("j")}, CliCase{{"-j0"}, 1, BadOption("j0")},
                      CliCase{{"-jx"}, 1, BadOption("jx")}, CliCase{{"-J-1"}, 1, BadOption("J-1")},
                      CliCase{{"-j2x"}, 1, BadOption("j2x")}, CliCase{{"-j257"}, 1, BadOption("j257")},
                      CliCase{{"-%s%n"}, 1, BadOption("%s%n")},
                      CliCase{{Sjis("-表")}, 1, BadOption(Sjis("表"))},
                      // --output-dir without its directory, as the last word or empty.
                      CliCase{{"a.bmp", "--output-dir"}, 1, BadOption("-output-dir")},
                      CliCase{{"--output-dir=", "a.bmp"}, 1, BadOption("-output-dir=")},
                      CliCase{{"--output-dirx", "a.bmp"}, 1, BadOption("-output-dirx")},
                      // The first error ends the run; later arguments are not looked at.
                      CliCase{{"-c13", ".xyz"}, 1, kDepthText}, CliCase{{".xyz", "-c13"}, 1, kUnknownFormatText},
                      CliCase{{"a.bmp", "-q", "-pb9"}, 1, BadOption("q")}));

// With -o the exit code is the one conversion's result. The files here hold
// one byte, so a BMP found ends inside its header, a name without an
// extension is not converted, and an argument that matches nothing is named:
// exit code 1 each time. Every message names its file.
const std::string kBmpEnd = Sjis("BMP入力でエラー発生\n");
const std::string kNoExtension = Sjis("作ってないんです. ごめんね.\n");
std::string SingleOutMatches(int n) {
  return Sjis("-o で変換できるのは１ファイルだけです(" + std::to_string(n) + "個見つかりました)\n");
}

INSTANTIATE_TEST_SUITE_P(
    FilesFound, CommandLine,
    ::testing::Values(CliCase{{"-oout", "a.bmp"}, 1, "A.BMP: " + kBmpEnd},
                      CliCase{{"-oout", "A"}, 1, "A.BMP: " + kBmpEnd},
                      // A pattern that finds more than one file is refused before any is opened.
                      CliCase{{"-oout", "*.BMP"}, 1, "*.BMP: " + SingleOutMatches(4)},
                      CliCase{{"-oout", "[ab].bmp"}, 1, "[ab].bmp: " + SingleOutMatches(2)},
                      CliCase{{".bmp", "-oout", "b"}, 1, "b.bmp: " + kBmpEnd},
                      CliCase{{"-oout", "readme."}, 1, "README: " + kNoExtension + test::HowToConvert("README", "README")},
                      CliCase{{"-oout", "image[1].bmp"}, 1, "image[1].bmp: " + kBmpEnd},
                      // So is more than one file argument, whatever they find.
                      CliCase{{"-oout", "*.bmp", "b.bmp"}, 1, Sjis("-o で変換できるのは１ファイルだけです(2個指定されています)\n")},
                      CliCase{{"-oout", "a.bmp", "missing", "x*"}, 1, Sjis("-o で変換できるのは１ファイルだけです(3個指定されています)\n")},
                      // A name that ends in "/" names a directory: before anything is looked at.
                      CliCase{{"-osub/", "a.bmp"}, 1, "sub/: " + Sjis("-o には出力ファイルを指定します(ディレクトリには --output-dir)\n")},
                      CliCase{{"a.bmp", "-o/"}, 1, "/: " + Sjis("-o には出力ファイルを指定します(ディレクトリには --output-dir)\n")},
                      CliCase{{"-oout", "日*"}, 1, "日本語.bmp: " + kBmpEnd},
                      CliCase{{"-oout", "./\\a.bmp"}, 1, ".//A.BMP: " + kBmpEnd},
                      CliCase{{"-oout", "x*.bmp"}, 1, NothingFound("x*.bmp")},
                      CliCase{{".djp", "-oout", "a"}, 1, NothingFound("a.DJP")},
                      CliCase{{"-oout", "readme"}, 1, NothingFound("readme.*")},
                      CliCase{{"-oout", "*.*."}, 1, NothingFound("*.*.")},
                      CliCase{{"-oout", "[a-"}, 1, NothingFound("[a-.*")},
                      CliCase{{"-oout", "a.\x81"}, 1, NothingFound("a.\x81")},
                      CliCase{{"-oout", "nodir/*"}, 1, NothingFound("nodir/*.*")},
                      CliCase{{"-oout", "./.hidden.bmp"}, 1, NothingFound("./.hidden.bmp")},
                      // Without -o every file is tried: one bad file does not end the run.
                      CliCase{{"a.bmp", "*.*", "missing"},
                              1,
                              "A.BMP: " + kBmpEnd + "A.BMP: " + kBmpEnd + "b.bmp: " + kBmpEnd +
                                  "image[1].bmp: " + kBmpEnd + "日本語.bmp: " + kBmpEnd +
                                  NothingFound("missing.*"),
                              {},
                              true}));

// On a terminal every option error ends its line, so that the shell's prompt
// does not follow it on the same line. kBadOption, which has no line break of
// its own, gets one there after its bytes; piped (above) they stay as they
// are. The others end with theirs already and get no second one.
TEST(CommandLineOnTerminal, OptionErrorsEndTheirLine) {
  TempDir dir;
  const struct {
    const char* exe;
    Args args;
    std::string out;
  } cases[] = {
      {TOVIX_BIN, {"-o", "a.bmp"}, BadOption("o") + "\n"},
      {TOVIX_BIN, {"-x"}, BadOption("x") + "\n"},
      {TOVIX_BIN, {"--output-dir"}, BadOption("-output-dir") + "\n"},
      {TOVIX_BIN, {std::string(5000, 'y')}, BadOption(std::string(5000, 'y')) + "\n"},
      {TOVIX_BIN, {"-c", "16"}, kDepthText},
      {TOVIX_BIN, {".xyz"}, kUnknownFormatText},
      {UNTOVIX_BIN, {"-x"}, Sjis("オプション指定がおかしい. [ -x ]\n")},
  };
  for (const auto& c : cases) {
    const test::RunResult r = test::RunOnTerminal(c.exe, c.args, dir.path());
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

TEST(CommandLineFiles, LongArgumentsDoNotOverflow) {
  TempDir dir;
  const std::string stem(250, 'x');
  WriteFile(dir / (stem + ".bmp"), "x");
  const std::string found = stem + ".bmp: " + kBmpEnd;
  test::RunResult r = RunTovix({"-o" + std::string(4000, 'o'), stem}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, found);
  r = RunTovix({"-oout", std::string(4000, '*') + "[x]"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, found);
  r = RunTovix({"-oout", std::string(4000, '*') + "[y]"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, NothingFound(std::string(4000, '*') + "[y].*"));
  // Beyond what the system takes: refused as typed before anything is looked for.
  r = RunTovix({"-oout", std::string(5000, 'y')}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, BadOption(std::string(5000, 'y')));
  r = RunTovix({"-oout", std::string(5000, '*') + "[x]"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, BadOption(std::string(5000, '*') + "[x]"));
  EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{stem + ".bmp"});
}

}  // namespace
}  // namespace tovix
