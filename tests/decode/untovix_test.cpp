// The untovix command, run as a program on PIC files made by hand and by the
// writer.
#include <gtest/gtest.h>

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "app/print.h"
#include "app/texts.h"
#include "common/names.h"
#include "decode/pic_bits.h"
#include "pic/pic_test_util.h"
#include "readers/bmp_reader.h"
#include "decode/decode_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Msg;
using test::MsgWhy;
using test::RunUntovix;

using test::BitBuilder;
using test::Cat;
using test::Type0Header;
using test::Type15Header;

using Rgb = std::array<int, 3>;

// A BMP file taken apart by its own rules, rows from the top.
struct Bmp {
  // Both sizes stay 0 when the file is too short for its headers. When the file size disagrees
  // with them, the sizes are set but px stays empty, so callers check px.size() before they index
  // it.
  int width = 0, height = 0;
  std::vector<Rgb> px;
};

// Checks the header fields with EXPECT rather than ASSERT, because gtest's fatal assertions need a
// function returning void. A wrong field is therefore reported and reading goes on, and the two
// early returns guard the accesses that could leave the buffer.
Bmp ReadBmp(const std::string& path) {
  std::string s = test::ReadFile(path);
  Bmp bmp;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  // 54 is the 14-byte file header plus the 40-byte information header. The field loads below reach
  // offset 37, so this test has to come before them.
  if (s.size() < 54) {
    ADD_FAILURE() << path << " is too short";
    return bmp;
  }
  EXPECT_EQ(s.substr(0, 2), "BM");
  EXPECT_EQ(LoadLe32(p + 2), s.size()) << "file size field";
  EXPECT_EQ(LoadLe32(p + 10), 54u) << "pixel offset";
  EXPECT_EQ(LoadLe32(p + 14), 40u) << "information header size";
  EXPECT_EQ(LoadLe16(p + 26), 1) << "planes";
  EXPECT_EQ(LoadLe16(p + 28), 24) << "bits per pixel";
  EXPECT_EQ(LoadLe32(p + 30), 0u) << "compression";
  bmp.width = int(LoadLe32(p + 18));
  bmp.height = int(LoadLe32(p + 22));
  // Rows are filled up to a multiple of four bytes: a width of 2 gives 6 bytes and a stride of 8,
  // a width of 37 gives 111 and 112.
  const std::size_t stride = (std::size_t(bmp.width) * 3 + 3) / 4 * 4;
  EXPECT_EQ(LoadLe32(p + 34), stride * std::size_t(bmp.height)) << "image size";
  EXPECT_EQ(s.size(), 54 + stride * std::size_t(bmp.height));
  // The EXPECT above does not stop the function, so the same condition is tested again. Without it
  // the loop would read past the end of s when the header promises more rows than the file holds.
  if (s.size() != 54 + stride * std::size_t(bmp.height)) return bmp;
  for (int y = 0; y < bmp.height; ++y) {
    const uint8_t* row = p + 54 + std::size_t(bmp.height - 1 - y) * stride;  // bottom row first
    // The file stores blue, green, red; the indexes 2, 1, 0 turn them into the red, green, blue
    // order of Rgb.
    for (int x = 0; x < bmp.width; ++x) bmp.px.push_back({row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    for (std::size_t i = std::size_t(bmp.width) * 3; i < stride; ++i) EXPECT_EQ(row[i], 0) << "padding";
  }
  return bmp;
}

// The 2 x 2 example, colours 5 5 / 7 5, with palette word i * 0x0842 + 2 * i.
std::vector<uint16_t> ExamplePalette() {
  std::vector<uint16_t> pal(256);
  // Green sits in bits 11 to 15, red in 6 to 10, blue in 1 to 5, and bit 0 stays clear. The
  // factors 1, 3 and 7 make the components differ, so swapped channels show up: entry 5 has green
  // 5, red 15, blue 35 & 31 = 3, which makes 0x2BC6. The colours repeat after 32 entries, but the
  // two that are used, 5 and 7, are distinct.
  for (int i = 0; i < 256; ++i) pal[std::size_t(i)] = uint16_t((i & 31) << 11 | ((i * 3) & 31) << 6 | ((i * 7) & 31) << 1);
  return pal;
}

std::vector<uint8_t> ExamplePic(std::string_view comment = {}) {
  // The last 00 is the closing byte and the four before it are pixel data. The tests for damaged
  // files cut one, two or three bytes from this end, so a change in the length here changes which
  // error they meet.
  return Cat(Type0Header(8, 2, 2, comment, ExamplePalette()), {0x01, 0x78, 0x41, 0xC8, 0x00});
}

// Palette word colours: five bits each, widened by repeating their top bits.
Rgb WordColour(uint16_t w) {
  // 5 becomes 40 | 1 = 41, and 31 becomes 248 | 7 = 255, so full intensity stays full and 0 stays
  // 0.
  auto e5 = [](int v) { return v << 3 | v >> 2; };
  // The word has green on top but Rgb starts with red, hence the shift by 6 before the one by 11.
  // Entry 5 of the example palette, 0x2BC6, gives {123, 41, 24}.
  return {e5(w >> 6 & 31), e5(w >> 11 & 31), e5(w >> 1 & 31)};
}

// Expected output of a conversion once the header has been read. It is built from the program's
// own message formats, so a change of wording moves both sides;
// ConvertsBesideTheInputWithTheDefaultExtension also compares the literal text.
std::string HeadLines(const std::string& in, const std::string& out, int w, int h, int depth, int mode) {
  return Msg(kUnHead, in.c_str(), out.c_str()) + Msg(kUnSize, w, h, depth, unsigned(mode));
}

// ---- Command line ----

// The usage text as the user reads it, then the empty line.
const std::string& UnUsageText() {
  static const std::string usage = test::Sjis(
      "untovix v0.82   PIC -> BMP 逆コンバータ (Tovix 付属)\n"
      "usage: untovix [-opts] file(s)\n"
      " -i        BMP を作らずに PIC のヘッダ情報を表示\n"
      " -p        BMP のかわりに PNG (NAME.PNG) を作る\n"
      " -f        出力ファイルが既にあれば置き換える\n"
      " --output-dir=<DIR> BMP (PNG) を DIR の中に作る\n"
      "\n"
      "ファイル名は複数指定できます. 拡張子を省略すると .PIC\n"
      "NAME.PIC は同じ場所の NAME.BMP (24ﾋﾞｯﾄ色) になります\n"
      "色の各成分は上位ﾋﾞｯﾄを繰り返して 8ﾋﾞｯﾄに広げます\n"
      "16ﾋﾞｯﾄ色の輝度ﾋﾞｯﾄは Gの6ﾋﾞｯﾄ目として使います\n"
      "\n");
  return usage;
}

TEST(UntovixCommand, UsageWithoutArgumentsAndForDashAndQuestionMark) {
  test::TempDir dir;
  test::WriteFile(dir / "A.PIC", ExamplePic());
  // The last list has a file name before the question mark: the request for help wins even though
  // the file exists and was named first.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-"}, {"-?"}, {"A", "-?"}}) {
    test::RunResult r = RunUntovix(args, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, UnUsageText());
  }
  EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"A.PIC"}) << "nothing converted";
}

// Options and no file: nothing would be converted; the usage says what is
// wanted, and the run fails.
TEST(UntovixCommand, UsageAsAFailureForOptionsWithoutAFile) {
  test::TempDir dir;
  test::WriteFile(dir / "A.PIC", ExamplePic());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-i"}, {"-p", "-f"}, {"--output-dir=."}, {"--output-dir", "."}, {"-f", "--"}}) {
    test::RunResult r = RunUntovix(args, dir.path());
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.out, UnUsageText()) << args[0];
  }
  EXPECT_EQ(RunUntovix({"-q"}, dir.path()).out, test::Sjis("オプション指定がおかしい. [ -q ]\n"))
      << "an option's error comes first";
  EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"A.PIC"}) << "nothing converted";
}

// Help and version in their places in the first pass; only the exact words
// are taken, and nothing is converted.
TEST(UntovixCommand, HelpAndVersion) {
  test::TempDir dir;
  test::WriteFile(dir / "A.PIC", ExamplePic());
  // One version: the usage text's first line has its own and is not repeated.
  const std::string version = "untovix 1.0.0\n";
  const std::string badOption = test::Sjis("オプション指定がおかしい. [ -");
  struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  } const cases[] = {
      {{"--help"}, 0, UnUsageText()},
      {{"-h"}, 0, UnUsageText()},
      {{"A", "-H", "-x"}, 0, UnUsageText()},
      {{"--version"}, 0, version},
      {{"-i", "A", "--version", "--help"}, 0, version},
      {{"-x", "--help"}, 1, badOption + "x ]\n"},
      {{"--hlep"}, 1, badOption + "-hlep ]\n"},
      {{"-hx"}, 1, badOption + "hx ]\n"},
  };
  for (const auto& c : cases) {
    test::RunResult r = RunUntovix(c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"A.PIC"}) << "nothing converted";
}

TEST(UntovixCommand, ArgumentsAfterTheDoubleDashAreFiles) {
  test::TempDir dir;
  test::WriteFile(dir / "-i.PIC", ExamplePic());
  // "-i" is the file, not the option: a BMP is written.
  test::RunResult r = RunUntovix({"--", "-i"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, HeadLines("-i.PIC", "-i.BMP", 2, 2, 8, 0));
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"-i.BMP", "-i.PIC"}));
  // The option before it still holds; a later "--" or "-x" is a name.
  r = RunUntovix({"-i", "--", "--", "-x", "-i"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  const std::string lead = Msg(kUnNoMatch, "--.PIC") + Msg(kUnNoMatch, "-x.PIC") + Msg(kUnInfoHead, "-i.PIC");
  EXPECT_EQ(r.out.substr(0, lead.size()), lead);
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"-i.BMP", "-i.PIC"}));
  // Alone it ends the options and names nothing: the usage, as a failure.
  r = RunUntovix({"--"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, UnUsageText());
}

TEST(UntovixCommand, UnknownOptionStopsBeforeAnyFile) {
  test::TempDir dir;
  test::WriteFile(dir / "A.PIC", ExamplePic());
  // The good file comes before the bad option, so this fails if files are converted while the
  // arguments are still being read.
  test::RunResult r = RunUntovix({"A", "-xyz"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, test::Sjis("オプション指定がおかしい. [ -xyz ]\n"));
  EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"A.PIC"});
}

TEST(UntovixCommand, ConvertsBesideTheInputWithTheDefaultExtension) {
  test::TempDir dir;
  const std::vector<uint8_t> pic = ExamplePic();
  test::WriteFile(dir / "A.PIC", pic);
  test::RunResult r = RunUntovix({"A"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, HeadLines("A.PIC", "A.BMP", 2, 2, 8, 0));
  // The same output spelled out, which pins the wording and the column layout that the message
  // constants would let drift.
  EXPECT_EQ(r.out, test::Sjis("[PIC->BMP] A.PIC -> A.BMP\n           ｻｲｽﾞ   2*2     8ﾋﾞｯﾄ色  Type=00\n"));
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"A.BMP", "A.PIC"}));
  Bmp bmp = ReadBmp(dir / "A.BMP");
  EXPECT_EQ(bmp.width, 2);
  EXPECT_EQ(bmp.height, 2);
  const std::vector<uint16_t> pal = ExamplePalette();
  // Rows run from the top, so the one differing pixel, colour 7, is third. The extra parentheses
  // keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(bmp.px, (std::vector<Rgb>{WordColour(pal[5]), WordColour(pal[5]), WordColour(pal[7]),
                                      WordColour(pal[5])}));
  std::string in = test::ReadFile(dir / "A.PIC");
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.end()), pic) << "the input is never touched";
}

TEST(UntovixCommand, WildcardsSubdirectoriesAndLetterCase) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  test::WriteFile(dir / "sub/X.PIC", ExamplePic());
  test::WriteFile(dir / "sub/y.pic", ExamplePic());
  test::WriteFile(dir / "sub/Z.TXT", "not a picture");
  // The pattern has no extension and so gets .PIC, which must match y.pic too and leave Z.TXT
  // alone. The output keeps the stem's letter case but takes BMP in capitals.
  test::RunResult r = RunUntovix({"sub/*"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(test::ListDir(dir / "sub"),
            (std::vector<std::string>{"X.BMP", "X.PIC", "Z.TXT", "y.BMP", "y.pic"}));
  // The two headings are searched for separately, so the test does not depend on the order in
  // which matches are converted.
  EXPECT_NE(r.out.find(Msg(kUnHead, "sub/X.PIC", "sub/X.BMP")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Msg(kUnHead, "sub/y.pic", "sub/y.BMP")), std::string::npos) << r.out;
}

TEST(UntovixCommand, APatternWithoutMatchesIsReported) {
  test::TempDir dir;
  test::WriteFile(dir / "A.PIC", ExamplePic());
  test::RunResult r = RunUntovix({"NONE", "A"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, test::Sjis("NONE.PIC が見つかりません\n") + HeadLines("A.PIC", "A.BMP", 2, 2, 8, 0));
  EXPECT_TRUE(test::FileExists(dir / "A.BMP")) << "the other argument is still converted";
}

// ---- Damaged input and existing output ----

TEST(UntovixCommand, DamagedFilesLeaveNothingBehind) {
  const std::vector<uint8_t> good = ExamplePic();
  const std::string head = HeadLines("A.PIC", "A.BMP", 2, 2, 8, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::string out;  // the summary, once the header has been read, then the reason
  };
  // The first two files fail before a size is known, so their output is the reason alone. The
  // others have a whole header, and the summary comes before the error. In ChainOutside the image
  // is one pixel wide, and the chain leads to column -1 on row 1.
  const Case cases[] = {
      {"Empty", {}, "A.PIC: " + std::string(kPicShortHeader)},
      {"NotPic", {'B', 'M', 0, 0}, "A.PIC: " + std::string(kPicBadId)},
      {"CutInPixels", std::vector<uint8_t>(good.begin(), good.end() - 3), head + "A.PIC: " + kPicShortData},
      {"NoClosingByte", std::vector<uint8_t>(good.begin(), good.end() - 1), head + "A.PIC: " + kPicNoEndByte},
      {"ChainOutside", BitBuilder(Type0Header(8, 1, 2)).Put("00 00000001 1 01 000").Len(2).Finish(),
       HeadLines("A.PIC", "A.BMP", 1, 2, 8, 0) + "A.PIC: " + Msg(kPicChainOutside, -1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that the listing at the end can show leftovers of this
    // case alone.
    test::TempDir dir;
    test::WriteFile(dir / "A.PIC", c.file);
    test::RunResult r = RunUntovix({"A.PIC"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"A.PIC"}) << "no BMP, no temporary file";
  }
}

// With -f an existing BMP is replaced, and only by a complete one.
TEST(UntovixCommand, AnExistingBmpIsReplacedOnlyByACompleteOne) {
  test::TempDir dir;
  const std::vector<uint8_t> good = ExamplePic();
  test::WriteFile(dir / "A.BMP", "an older picture");
  test::WriteFile(dir / "A.PIC", std::vector<uint8_t>(good.begin(), good.end() - 2));
  EXPECT_EQ(RunUntovix({"-f", "A"}, dir.path()).exitCode, 1);
  EXPECT_EQ(test::ReadFile(dir / "A.BMP"), "an older picture");
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"A.BMP", "A.PIC"}));

  test::WriteFile(dir / "A.PIC", good);
  EXPECT_EQ(RunUntovix({"-f", "A"}, dir.path()).exitCode, 0);
  EXPECT_EQ(ReadBmp(dir / "A.BMP").width, 2);
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"A.BMP", "A.PIC"}));
}

TEST(UntovixCommand, OneBadFileAmongGoodOnesGivesExitCodeOne) {
  test::TempDir dir;
  const std::vector<uint8_t> good = ExamplePic();
  test::WriteFile(dir / "A.PIC", good);
  // With an empty comment the palette starts at byte 13 (3 + 2 + 8), so 20 bytes end inside it.
  // The bad file stands between two good ones to show that the run goes on after a failure.
  test::WriteFile(dir / "B.PIC", std::vector<uint8_t>(good.begin(), good.begin() + 20));
  test::WriteFile(dir / "C.PIC", good);
  test::RunResult r = RunUntovix({"A", "B", "C"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(test::ListDir(dir.path()),
            (std::vector<std::string>{"A.BMP", "A.PIC", "B.PIC", "C.BMP", "C.PIC"}));
}

// Not even -f writes over the input: by its name in either case, or as a
// hard link to it under the output's name.
TEST(UntovixCommand, RefusesToWriteOverItsInput) {
  test::TempDir dir;
  const std::vector<uint8_t> pic = ExamplePic();
  test::WriteFile(dir / "H.PIC", pic);
  ASSERT_EQ(link((dir / "H.PIC").c_str(), (dir / "H.BMP").c_str()), 0);
  for (const char* force : {"", "-f"}) {
    for (const char* name : {"A.BMP", "b.bmp", "H.PIC"}) {
      SCOPED_TRACE(std::string(force) + " " + name);
      test::WriteFile(dir / name, pic);
      std::vector<std::string> args = {name};
      if (*force) args.insert(args.begin(), force);
      test::RunResult r = RunUntovix(args, dir.path());
      EXPECT_EQ(r.exitCode, 1);
      std::string out = name;
      ReplaceExt(out, "BMP");
      EXPECT_EQ(r.out, std::string(name) + ": " + Msg(kOutputIsInput, out.c_str()));
      std::string in = test::ReadFile(dir / name);
      EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.end()), pic);
    }
  }
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"A.BMP", "H.BMP", "H.PIC", "b.bmp"}));
}

TEST(UntovixCommand, ADirectoryAtTheBmpNameIsRefusedAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  test::WriteFile(dir / "A.PIC", ExamplePic());
  std::filesystem::create_directory(dir / "A.BMP");  // a BMP cannot take this name
  test::RunResult r = RunUntovix({"-f", "A"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, HeadLines("A.PIC", "A.BMP", 2, 2, 8, 0) + MsgWhy("Is a directory", kFileOpenFailed, "A.BMP"));
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"A.BMP", "A.PIC"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "A.BMP"));
}

// ---- Outputs that exist, and the run's other inputs ----

using test::EntryState;

// What may stand at the output's name before the run. Without -f each stays
// as it is and the run goes on; with -f a file or a link is replaced (what
// a link points to stays), and what no file can replace is refused when
// the output is opened, with the reason: a directory is one, anything else
// that is no file stands at the name.
struct TakenCase {
  const char* label;
  void (*make)(const std::string& path);
  const char* refusedBecause;  // null: replaced with -f
};

const TakenCase kTaken[] = {
    {"File", [](const std::string& p) { test::WriteFile(p, "the camera's own picture"); }, nullptr},
    {"DanglingLink", [](const std::string& p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); }, nullptr},
    {"LinkToAnotherFile", [](const std::string& p) { ASSERT_EQ(symlink("OTHER", p.c_str()), 0); }, nullptr},
    {"Directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "Is a directory"},
    {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "File exists"},
};

TEST(UntovixExisting, OutputIsKeptUnlessForcedAndTheRunGoesOn) {
  for (const TakenCase& c : kTaken) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    test::WriteFile(dir / "A.PIC", ExamplePic());
    test::WriteFile(dir / "B.PIC", ExamplePic());
    test::WriteFile(dir / "OTHER", "someone else's file");
    c.make(dir / "A.BMP");
    const std::string before = EntryState(dir / "A.BMP");
    const std::vector<std::string> names = {"A.BMP", "A.PIC", "B.BMP", "B.PIC", "OTHER"};

    test::RunResult r = RunUntovix({"A", "B"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, test::Sjis("A.PIC: A.BMP は既にあります(-f で置き換えます)\n") +
                         HeadLines("B.PIC", "B.BMP", 2, 2, 8, 0));
    EXPECT_EQ(EntryState(dir / "A.BMP"), before);
    EXPECT_EQ(ReadBmp(dir / "B.BMP").width, 2) << "the next file is converted";
    EXPECT_EQ(test::ListDir(dir.path()), names) << "no temporary file";

    r = RunUntovix({"-f", "A"}, dir.path());
    if (!c.refusedBecause) {
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(r.out, HeadLines("A.PIC", "A.BMP", 2, 2, 8, 0));
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "A.BMP")));
      EXPECT_EQ(ReadBmp(dir / "A.BMP").width, 2);
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, HeadLines("A.PIC", "A.BMP", 2, 2, 8, 0) + MsgWhy(c.refusedBecause, kFileOpenFailed, "A.BMP"));
      EXPECT_EQ(EntryState(dir / "A.BMP"), before);
    }
    EXPECT_EQ(test::ReadFile(dir / "OTHER"), "someone else's file");
    EXPECT_EQ(test::ListDir(dir.path()), names);
  }
}

// A picture converted to PIC and straight back: the picture it came from
// has the output's name, and stays.
TEST(UntovixExisting, TheOriginalOfARoundTripStays) {
  struct Trip {
    const char* label;
    const char* original;
    std::vector<std::string> back;  // untovix's arguments
  };
  std::vector<Trip> trips = {{"Bmp", "Cam.BMP", {"Cam"}}};
#if TOVIX_HAVE_PNG
  trips.push_back({"Png", "Upper.PNG", {"-p", "Upper"}});
#endif
  for (const Trip& t : trips) {
    SCOPED_TRACE(t.label);
    test::TempDir dir;
    // The original, made from a PIC of the same stem.
    std::string stem = t.original;
    stem.resize(stem.find('.'));
    test::WriteFile(dir / (stem + ".PIC"), ExamplePic());
    ASSERT_EQ(RunUntovix(t.back, dir.path()).exitCode, 0);
    ASSERT_EQ(test::RunTovix({t.original}, dir.path()).exitCode, 0);
    const std::string original = test::ReadFile(dir / t.original);
    ASSERT_FALSE(original.empty());

    test::RunResult r = RunUntovix(t.back, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, stem + ".PIC: " + Msg(kUnExists, t.original));
    EXPECT_TRUE(test::ReadFile(dir / t.original) == original) << "the original is untouched";
    std::vector<std::string> names = {t.original, stem + ".PIC"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(test::ListDir(dir.path()), names);
  }
}

// No output goes over a file that the run reads, the same file or another,
// whether its argument comes before or after, named or reached through a
// link, -f or not. A link at the output's name is not such a file: it is
// replaced, and what it points to stays.
struct RunInputCase {
  const char* label;
  void (*make)(const test::TempDir& dir);
  std::vector<std::string> args;
  int exitCode;
  std::string out;
  std::vector<std::string> made;      // new entries
  std::vector<std::string> replaced;  // entries that change
};

void TwoPicsOneNamedBmp(const test::TempDir& dir) {
  test::WriteFile(dir / "X.PIC", ExamplePic());
  test::WriteFile(dir / "X.BMP", ExamplePic("/:a PIC by another name"));
}

void ABmpLinkedToB(const test::TempDir& dir, bool hard) {
  test::WriteFile(dir / "A.PIC", ExamplePic());
  test::WriteFile(dir / "B.PIC", ExamplePic("/:b"));
  if (hard) {
    ASSERT_EQ(link((dir / "B.PIC").c_str(), (dir / "A.BMP").c_str()), 0);
  } else {
    ASSERT_EQ(symlink("B.PIC", (dir / "A.BMP").c_str()), 0);
  }
}

const std::string kAlsoInputX = "X.PIC: " + Msg(kUnAlsoInput, "X.BMP");
const std::string kIsInputX = "X.BMP: " + Msg(kOutputIsInput, "X.BMP");

const RunInputCase kRunInputs[] = {
    {"LaterArgument", TwoPicsOneNamedBmp, {"-f", "X.PIC", "X.BMP"}, 1, kAlsoInputX + kIsInputX, {}, {}},
    {"LaterArgumentWithoutForce", TwoPicsOneNamedBmp, {"X.PIC", "X.BMP"}, 1, kAlsoInputX + kIsInputX, {}, {}},
    {"EarlierArgument", TwoPicsOneNamedBmp, {"-f", "X.BMP", "X.PIC"}, 1, kIsInputX + kAlsoInputX, {}, {}},
    {"HardLinkToAnotherInput",
     [](const test::TempDir& dir) { ABmpLinkedToB(dir, true); },
     {"-f", "A", "B"},
     1,
     "A.PIC: " + Msg(kUnAlsoInput, "A.BMP") + HeadLines("B.PIC", "B.BMP", 2, 2, 8, 0),
     {"B.BMP"},
     {}},
    {"FileALinkArgumentReaches",
     [](const test::TempDir& dir) {
       TwoPicsOneNamedBmp(dir);
       ASSERT_EQ(symlink("X.BMP", (dir / "L.PIC").c_str()), 0);
     },
     {"-f", "X", "L"},
     1,
     kAlsoInputX + HeadLines("L.PIC", "L.BMP", 2, 2, 8, 0),
     {"L.BMP"},
     {}},
    {"LinkToAnInputIsReplaced",
     [](const test::TempDir& dir) { ABmpLinkedToB(dir, false); },
     {"-f", "A", "B"},
     0,
     HeadLines("A.PIC", "A.BMP", 2, 2, 8, 0) + HeadLines("B.PIC", "B.BMP", 2, 2, 8, 0),
     {"B.BMP"},
     {"A.BMP"}},
};

TEST(UntovixExisting, NoOutputGoesOverAnInputOfTheRun) {
  for (const RunInputCase& c : kRunInputs) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    c.make(dir);
    std::vector<std::string> names = test::ListDir(dir.path());
    std::vector<std::string> before;
    for (const std::string& n : names) before.push_back(EntryState(dir / n));
    test::RunResult r = RunUntovix(c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), names[i]) != c.replaced.end();
      if (replaced) {
        EXPECT_EQ(ReadBmp(dir / names[i]).width, 2) << names[i];
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / names[i])));
      } else {
        EXPECT_EQ(EntryState(dir / names[i]), before[i]) << names[i];
      }
    }
    for (const std::string& n : c.made) EXPECT_EQ(ReadBmp(dir / n).width, 2) << n;
    names.insert(names.end(), c.made.begin(), c.made.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(test::ListDir(dir.path()), names);
  }
}

TEST(UntovixCommand, BytesAfterTheEndAreNotedAndTheImageWritten) {
  test::TempDir dir;
  std::vector<uint8_t> pic = ExamplePic();
  // Bytes after the closing 00 are worth a note but no failure: the exit code stays 0.
  pic.insert(pic.end(), {0x1A, 0x1A, 0x1A});
  test::WriteFile(dir / "A.PIC", pic);
  test::RunResult r = RunUntovix({"A"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, HeadLines("A.PIC", "A.BMP", 2, 2, 8, 0) +
                       test::Sjis("           (最後の 00 の後に 3 バイトの余分なデータがあります)\n"));
  EXPECT_EQ(ReadBmp(dir / "A.BMP").px.size(), 4u);
}

// ---- Colours ----

TEST(UntovixColours, SixteenBitsUseTheIntensityBitAsTheLowGreenBit) {
  test::TempDir dir;
  // 4 x 1: 0xFC11 (intensity set), 0xFC10 (clear), 0x0001 (only intensity), 0xFFFF.
  std::vector<uint8_t> pic = BitBuilder(Type0Header(16, 4, 1))
                                 .Put("00")
                                 .Put("0 1111110000010001 0 00")
                                 .Put("0 1111110000010000 0 00")
                                 .Put("0 0000000000000001 0 00")
                                 .Put("0 1111111111111111 0 00")
                                 .Finish();
  test::WriteFile(dir / "A.PIC", pic);
  ASSERT_EQ(RunUntovix({"A"}, dir.path()).exitCode, 0);
  // In the first two pixels the green field is 31. With the intensity bit it becomes 63 and widens
  // to 255, without it 62 gives 248 | 3 = 251. The intensity bit alone is green 1 of 63, which
  // gives 4. Red 16 and blue 8 are five-bit values and widen to 132 and 66.
  EXPECT_EQ(ReadBmp(dir / "A.BMP").px,
            (std::vector<Rgb>{{132, 255, 66}, {132, 251, 66}, {0, 4, 0}, {255, 255, 255}}));
}

// Widens a b-bit value to 8 bits by repeating its bits from the top.
int Widen(int v, int b) {
  int out = 0;
  // i % b starts again at the top bit after b steps, so narrow values are repeated as often as
  // needed: v = 5 with b = 3 gives 10110110, which is 182. b must lie between 1 and 8; at 8 the
  // value comes back unchanged.
  for (int i = 0; i < 8; ++i) out = out << 1 | (v >> (b - 1 - i % b) & 1);
  return out;
}

struct CliCase {
  const char* name;
  // depth and type0 go to the writer, and written is the depth the summary must report. layout is
  // the bits per pixel of the source image: 4 and 8 mean palette indexes, 24 means packed colours.
  int16_t depth, type0, written, layout, debugLevel;
};

// gtest finds this by argument type; without it a failing case would be printed as the raw bytes
// of the struct.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
const CliCase kCliCases[] = {
    {"Type0Depth4", 4, 1, 4, 4, 0},     {"Type0Depth8", 8, 1, 8, 8, 0},
    {"Type0Depth15", 15, 1, 15, 24, 0}, {"Type0Depth16", 16, 1, 16, 24, 0},
    {"Type15Depth8", 8, 0, 8, 8, 0},    {"Type15Depth15", 15, 0, 15, 24, 0},
    {"Type15Depth16", 16, 0, 16, 24, 0}, {"Type15Depth24", 24, 0, 24, 24, 0},
    {"Type15Depth4", 4, 0, 4, 4, 1},    {"Type15Depth12", 12, 0, 12, 24, 1},
};

class UntovixWriterFiles : public ::testing::TestWithParam<CliCase> {};

// The colour the BMP must hold for a source pixel (palette index, or
// 0xGGRRBB at 24 bits) at this depth and palette width.
Rgb Expected(const CliCase& c, uint32_t px, const std::array<uint8_t, 768>& palette, int palBits) {
  int r, g, b;
  if (c.layout == 24) {
    // A 24-bit source has green in the top byte, then red, then blue.
    g = px >> 16 & 0xFF, r = px >> 8 & 0xFF, b = px & 0xFF;
  } else {
    r = palette[3 * px], g = palette[3 * px + 1], b = palette[3 * px + 2];
  }
  // The order of the tests matters: depths 24 and 12 also have layout 24 and must be picked out
  // before the general five bits. What remains are the type 15 palettes, which keep palBits bits:
  // with 3, a component of 181 is cut to 5 and widened to 182.
  int bits = c.written == 24 ? 8 : c.written == 12 ? 4 : c.layout == 24 || c.type0 ? 5 : palBits;
  Rgb out = {Widen(r >> (8 - bits), bits), Widen(g >> (8 - bits), bits), Widen(b >> (8 - bits), bits)};
  // Replaces the five-bit green computed above. A green of 135 keeps 33 of its six bits and widens
  // to 134, where five bits would have given 132.
  if (c.written == 16) out[1] = Widen(g >> 2, 6);  // the intensity bit is the sixth green bit
  return out;
}

TEST_P(UntovixWriterFiles, GiveTheWrittenColoursWidened) {
  const CliCase& c = GetParam();
  test::TempDir dir;
  std::mt19937 rng(uint32_t(c.depth * 3 + c.type0));
  std::array<uint8_t, 768> palette{};
  for (auto& v : palette) v = uint8_t(rng());
  const int16_t w = 37, h = 23;  // 37 * 3 = 111 bytes: each row has a pad byte
  std::vector<uint32_t> px;
  const uint32_t mask = c.layout == 4 ? 0x0F : c.layout == 8 ? 0xFF : 0xFFFFFF;
  for (int i = 0; i < w * h; ++i) px.push_back((i % 7 < 3 ? rng() : uint32_t(i / 50)) & mask);
  test::MemImage img = test::MakeImage(c.layout, w, h, px);
  test::PicArgs args;
  args.depth = c.depth;
  args.type0 = c.type0;
  args.debugLevel = c.debugLevel;
  args.palBits = int16_t(1 + rng() % 8);
  args.palette = palette.data();
  test::EncodeFile(dir / "W.PIC", args, img);

  test::RunResult r = RunUntovix({"W"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, HeadLines("W.PIC", "W.BMP", w, h, c.written,
                             c.type0 ? 0 : 0x0F));
  Bmp bmp = ReadBmp(dir / "W.BMP");
  ASSERT_EQ(bmp.px.size(), px.size());
  for (std::size_t i = 0; i < px.size(); ++i) {
    ASSERT_EQ(bmp.px[i], Expected(c, px[i], palette, args.palBits)) << "pixel " << i;
  }

  // Tovix reads the BMP back: the same colours as green, red, blue rows.
  test::CaptureMessages quiet;
  std::unique_ptr<bmp::Reader> reader = bmp::Open(dir / "W.BMP").record;
  ASSERT_TRUE(reader) << quiet.Text();
  EXPECT_EQ(reader->depth, 24);
  EXPECT_EQ(reader->width, w);
  EXPECT_EQ(reader->height, h);
  std::vector<uint8_t> row(std::size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    reader->GetLine(row.data());
    for (int x = 0; x < w; ++x) {
      const Rgb& e = bmp.px[std::size_t(y * w + x)];
      ASSERT_EQ((Rgb{row[3 * x + 1], row[3 * x], row[3 * x + 2]}), e) << x << "," << y;
    }
  }
  reader.reset();
}

INSTANTIATE_TEST_SUITE_P(Depths, UntovixWriterFiles, ::testing::ValuesIn(kCliCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Header summary ----

TEST(UntovixInfo, DescribesTypeZeroWithItsTags) {
  test::TempDir dir;
  // The tag /XY holds two four-digit numbers, 0012 and 0034, shown as (12,34). The text after /:
  // runs to the end of the comment, and its CR and LF must come out as ^M^J so that the
  // description stays on one line.
  test::WriteFile(dir / "A.PIC", ExamplePic("/MM/XY00120034/MY/AUName/:hello\r\nworld"));
  test::RunResult r = RunUntovix({"-i", "A"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, test::Sjis("[PIC] A.PIC\n"
                              "  ｻｲｽﾞ       2*2\n"
                              "  色         8ﾋﾞｯﾄ色\n"
                              "  TYPE       0 (ﾓｰﾄﾞ語 0000)\n"
                              "  ｱｽﾍﾟｸﾄ比   ﾀｸﾞ /MY\n"
                              "  表示位置   (12,34)\n"
                              "  ﾊﾟﾚｯﾄ      256色 (16ﾋﾞｯﾄ語, 各成分5ﾋﾞｯﾄ)\n"
                              "  ﾀｸﾞ        /MM /XY /MY /AU /:\n"
                              "  作者       Name\n"
                              "  ｺﾒﾝﾄ       hello^M^Jworld\n"));
  EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"A.PIC"}) << "no BMP with -i";
}

TEST(UntovixInfo, DescribesTypeFifteen) {
  test::TempDir dir;
  std::vector<uint8_t> h = Type15Header(8, 3, 1, 5, -1, 3, 2, 0x1F);
  // The number of bits in each palette component. It must agree with the width of the 3 * 256
  // values written below, which take 768 * 4 bits = 384 bytes.
  h.push_back(4);
  BitBuilder bits(h);
  for (int i = 0; i < 3 * 256; ++i) bits.Value(uint32_t(i), 4);
  test::WriteFile(dir / "B.PIC", bits.Put("00 00000001 0").Len(3).Finish());
  // At 24 bits no palette follows the header, so the description has no palette line. /ZZ is not a
  // known tag and is listed apart from the others.
  test::WriteFile(dir / "C.PIC", BitBuilder(Cat(test::HeaderStart(0x0F, 24, 1, 1, "/MM/ZZ/:"), {0, 0, 0, 0, 0, 0}))
                                     .Put("00 1 0000000 0 00")
                                     .Finish());
  // -i stands after B and still applies to it: options hold for the whole command line, not from
  // their place on.
  test::RunResult r = RunUntovix({"B", "-i", "C"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, test::Sjis("[PIC] B.PIC\n"
                              "  ｻｲｽﾞ       3*1\n"
                              "  色         8ﾋﾞｯﾄ色\n"
                              "  TYPE       15 (ﾓｰﾄﾞ語 001F)\n"
                              "  ｱｽﾍﾟｸﾄ比   3:2\n"
                              "  表示位置   (5,-1)\n"
                              "  ﾊﾟﾚｯﾄ      256色 (各成分4ﾋﾞｯﾄ)\n"
                              "  ﾀｸﾞ        なし\n"
                              "[PIC] C.PIC\n"
                              "  ｻｲｽﾞ       1*1\n"
                              "  色         24ﾋﾞｯﾄ色\n"
                              "  TYPE       15 (ﾓｰﾄﾞ語 000F)\n"
                              "  ｱｽﾍﾟｸﾄ比   0:0\n"
                              "  表示位置   (0,0)\n"
                              "  ﾀｸﾞ        /MM /:\n"
                              "  不明なﾀｸﾞ  /ZZ\n"));
}

// Texts from the file reach the terminal with their control bytes in caret
// notation, so that an escape sequence in an author or a comment is shown,
// not obeyed; tab and the bytes of Shift-JIS and UTF-8 text stay as stored.
TEST(UntovixInfo, ControlBytesFromTheFileAreShownNotSent) {
  test::TempDir dir;
  const std::string sjis = test::Sjis("ソ表");  // 83 5C 95 5C: trail bytes that look like a backslash
  const std::string utf8 = "\xC3\xA9";
  // The last three bytes are given with a length because a NUL would otherwise end the string
  // before them.
  test::WriteFile(dir / "A.PIC",
                  ExamplePic("/MM/Z\x1B[2J/AU\x1B[31mEvil\x07/:\x1B]0;owned\x07\tok\x7F " + sjis + utf8 +
                             std::string("\x00\x01\x1F", 3)));
  test::RunResult r = RunUntovix({"-i", "A"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  // Caret notation flips bit 6 of the byte: 1B becomes ^[, 07 becomes ^G, and 7F becomes ^?.
  EXPECT_NE(r.out.find(test::Sjis("  作者       ") + "^[[31mEvil^G\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(test::Sjis("  不明なﾀｸﾞ  ") + "/Z^[[2J\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(test::Sjis("  ｺﾒﾝﾄ       ") + "^[]0;owned^G\tok^? " + sjis + utf8 + "^@^A^_\n"),
            std::string::npos)
      << r.out;
  for (char c : r.out) {
    // char may be signed, and then Shift-JIS bytes such as 83 would be negative and count as below
    // 0x20.
    const uint8_t b = uint8_t(c);
    EXPECT_FALSE((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) << "a control byte reaches the terminal: " << int(b);
  }
}

// In a UTF-8 locale the labels are UTF-8 and the author and the comment
// still the bytes the file holds, Shift-JIS or not.
TEST(UntovixInfo, TextsFromTheFileKeepTheirBytesInAUtf8Locale) {
  // Made just to learn whether the locale exists and freed at once; the locale of the test process
  // itself does not change.
  const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8Locale == locale_t(0)) GTEST_SKIP() << "no C.UTF-8 locale here";
  freelocale(utf8Locale);
  test::TempDir dir;
  const std::string sjis = test::Sjis("ソ表");
  test::WriteFile(dir / "A.PIC", ExamplePic("/MM/AU" + sjis + "/:" + sjis + " \xC3\xA9"));
  test::ChildLocale utf8(test::LocaleVars{{"LC_ALL", "C.UTF-8"}});
  test::RunResult r = RunUntovix({"-i", "A"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  // The label is compared as the UTF-8 of this source, without Sjis(), while the author beside it
  // is Shift-JIS: one line of output holds both encodings.
  EXPECT_NE(r.out.find("  作者       " + sjis + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  ｺﾒﾝﾄ       " + sjis + " \xC3\xA9\n"), std::string::npos) << r.out;
}

// -i reads the header and not what follows it: a file whose pixel data run
// to 64 GB (a sparse file, next to nothing on disk) is described at once,
// where a read of the whole file would fail.
TEST(UntovixInfo, ReadsTheHeaderOnly) {
  test::TempDir dir;
  const std::vector<uint8_t> pic = ExamplePic("/MM/AUName/:a comment");
  test::WriteFile(dir / "A.PIC", pic);
  const std::string small = RunUntovix({"-i", "A"}, dir.path()).out;
  std::error_code ec;
  // Growing the file keeps the header and adds zeros. The cast comes before the shift because 64
  // << 30 does not fit a 32-bit int.
  std::filesystem::resize_file(dir / "A.PIC", std::uintmax_t(64) << 30, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 64 GB here: " << ec.message();
  test::RunResult r = RunUntovix({"-i", "A"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, small);
  // Equal outputs alone would also pass if both runs went wrong in the same way; the comment's
  // text shows that the description is real.
  EXPECT_NE(r.out.find(test::Sjis("  ｺﾒﾝﾄ       a comment\n")), std::string::npos) << r.out;
}

// A header that runs past the first chunk read (a long comment) is read on
// to its end; one that ends early is still reported as such.
TEST(UntovixInfo, ALongCommentIsReadWholeAndAShortFileReported) {
  test::TempDir dir;
  const std::string comment(20000, 'c');
  test::WriteFile(dir / "A.PIC", ExamplePic(comment));
  test::RunResult r = RunUntovix({"-i", "A"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find(test::Sjis("  ｺﾒﾝﾄ       ") + comment + "\n"), std::string::npos);

  std::vector<uint8_t> cut = ExamplePic(comment);
  // The palette starts after 3 + 20000 + 2 + 8 = 20013 bytes, and 100 of its 512 bytes are kept.
  // The expected output below is the error alone, so no part of the description may be printed
  // first.
  cut.resize(3 + comment.size() + 2 + 8 + 100);  // inside the palette
  test::WriteFile(dir / "B.PIC", cut);
  r = RunUntovix({"-i", "B"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "B.PIC: " + std::string(kPicShortPalette));
}

TEST(UntovixInfo, AnUnreadableHeaderGivesExitCodeOne) {
  test::TempDir dir;
  // The mode word 0003 is read as type 3, neither 0 nor 15, and refused. The file ends with the
  // start of the header, and the message must still name the type rather than the missing data.
  test::WriteFile(dir / "A.PIC", test::HeaderStart(0x0003, 8, 2, 2));
  test::RunResult r = RunUntovix({"-i", "A"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "A.PIC: " + test::Sjis("TYPE 3 の PIC には対応していません(ﾓｰﾄﾞ=0003)\n"));
}

}  // namespace
}  // namespace tovix
