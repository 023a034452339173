// What a whole run of the tovix binary tells its user: every argument and
// every file accounted for, each message about a file on its own line and
// led by its name, the exit code, the row counter only on a terminal, long
// names kept whole, and the messages themselves lost (standard output on a
// full device).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Readable text as printed about a file: each line after "name: ".
std::string About(const std::string& name, const std::string& text) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start) + 1;
    out += name + ": " + text.substr(start, end - start);
    start = end;
  }
  return Sjis(out);
}

std::string GoodBmp(int width = 4, int height = 3) {
  BmpSpec s;
  s.width = uint32_t(width);
  s.height = uint32_t(height);
  return BmpFile(s, [](int x, int y) { return PatternIndex(x, y, 8); });
}

std::string Bmp(void (*edit)(BmpSpec&)) {
  BmpSpec s;
  edit(s);
  return BmpFile(s, [&](int x, int y) { return PatternIndex(x, y, std::min<int>(s.depth, 8)); });
}

// What tovix prints converting the good file name alone, through a pipe.
std::string Summary(const std::string& name, const std::string& bytes) {
  TempDir dir;
  WriteFile(dir / name, bytes);
  const RunResult r = RunTovix({name}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  return r.out;
}

// "\r[0]...\r[height - 1]"
std::string Counter(int height) {
  std::string s;
  for (int y = 0; y < height; ++y) s += "\r[" + std::to_string(y) + "]";
  return s;
}

// ---- Arguments that match nothing ----

struct NothingCase {
  std::vector<std::string> args;
  std::string lookedFor;  // as the message names it
};

class NothingFound : public ::testing::TestWithParam<NothingCase> {};

TEST_P(NothingFound, IsNamedAndMakesTheExitCodeOne) {
  const NothingCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "other.bmp", GoodBmp());
  const RunResult r = RunTovix(c.args, dir.path());
  EXPECT_EQ(r.out, c.lookedFor + Sjis(": ファイルが見つかりません\n"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"other.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, NothingFound,
    ::testing::Values(NothingCase{{"nosuch.bmp"}, "nosuch.bmp"}, NothingCase{{"-onew.pic", "nosuch.bmp"}, "nosuch.bmp"},
                      NothingCase{{"nosuch"}, "nosuch.*"}, NothingCase{{".bmp", "nosuch"}, "nosuch.BMP"},
                      NothingCase{{"x*.bmp"}, "x*.bmp"}, NothingCase{{"nodir/*.bmp"}, "nodir/*.bmp"},
                      // A pattern that ends inside a double-byte character matches nothing either.
                      NothingCase{{"a\x81"}, "a\x81.*"}));

// ---- A batch with bad files among good ones ----

TEST(Batch, EveryFileIsTriedAndEachRefusalNamesItsFile) {
  const std::string bmp = GoodBmp();
  const std::map<std::string, std::string> bad = {
      {"compressed.bmp", "圧縮bmpです\n対応していないヘッダです\n"},
      {"header66.bmp", "ヘッダ・サイズが40バイトでない\n対応していないヘッダです\n"},
      {"depth64.bmp", "対応していないヘッダです\n"},
      {"empty.bmp", "BMP入力でエラー発生\n"},
      {"half.bmp", "BMP入力でエラー発生\n"},
      {"palette.bmp", "BMP入力でエラー発生\n"},
      {"rle.bmp", "BMP入力でエラー発生\n"},
      {"signature.bmp", "ファイルの先頭(ID)が'BM'でない\n"},
  };
  const std::map<std::string, std::string> bytes = {
      {"compressed.bmp", Bmp([](BmpSpec& s) { s.compression = 4; })},  // a JPEG inside
      {"header66.bmp", Bmp([](BmpSpec& s) { s.infoSize = 66; })},
      {"depth64.bmp", Bmp([](BmpSpec& s) { s.depth = 64; })},
      {"empty.bmp", ""},
      {"half.bmp", bmp.substr(0, 27)},
      {"palette.bmp", bmp.substr(0, 54 + 600)},
      {"rle.bmp", BmpFileWith(8, 4, 3, 1, "", 256, std::string("\0\0\0\0\0\0\1\1", 8))},  // RLE painting above the top row
      {"signature.bmp", "BA" + bmp.substr(2)},
      {"good1.bmp", bmp},
      {"good2.bmp", GoodBmp(7, 5)},
  };
  TempDir dir;
  for (const auto& [name, b] : bytes) WriteFile(dir / name, b);

  const RunResult r = RunTovix({"*.bmp"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  // The directory decides the order: sort the lines out by the file they are about.
  std::map<std::string, std::string> said;
  std::string summaries;
  for (std::size_t start = 0; start < r.out.size();) {
    const std::size_t end = r.out.find('\n', start) + 1;
    ASSERT_NE(end, 0u) << "a line without its line break: " << r.out.substr(start);
    const std::string line = r.out.substr(start, end - start);
    start = end;
    if (line.starts_with("[BMP->PIC] ")) {
      const std::string next = r.out.substr(start, r.out.find('\n', start) + 1 - start);
      summaries += line + next;
      start += next.size();
      continue;
    }
    const std::size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    said[line.substr(0, colon)] += line;
  }
  std::map<std::string, std::string> expected;
  for (const auto& [name, message] : bad) expected[name] = test::ThenHowToConvert(name, About(name, message));
  EXPECT_EQ(said, expected);
  const std::string s1 = Summary("good1.bmp", bmp), s2 = Summary("good2.bmp", GoodBmp(7, 5));
  EXPECT_TRUE(summaries == s1 + s2 || summaries == s2 + s1) << summaries;

  std::vector<std::string> files;
  for (const auto& [name, b] : bytes) files.push_back(name);
  files.push_back("good1.PIC");
  files.push_back("good2.PIC");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(ListDir(dir.path()), files);
  ExpectPixels(DecodePic(dir / "good2.PIC"), 7, 5, [](int x, int y) { return PatternIndex(x, y, 8); });
}

TEST(Batch, AllGoodEndsWithZero) {
  TempDir dir;
  WriteFile(dir / "a.bmp", GoodBmp());
  WriteFile(dir / "b.bmp", GoodBmp(7, 5));
  WriteFile(dir / "notes.txt", "not an image");  // found by the wildcard, of no format: passed over
  const RunResult r = RunTovix({"*"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.PIC", "a.bmp", "b.PIC", "b.bmp", "notes.txt"}));
  // Named on its own the same file is not convertible.
  const RunResult named = RunTovix({"a.bmp", "notes.txt"}, dir.path());
  EXPECT_EQ(named.out, Summary("a.bmp", GoodBmp()) + About("notes.txt", "変換できる形式ではありません\n") +
                           test::HowToConvert("notes.txt", "notes.txt"));
  EXPECT_EQ(named.exitCode, 1);
}

// ---- The counter ----

TEST(Counter, OnlyOnATerminalAndItsLineIsEnded) {
  TempDir dir;
  WriteFile(dir / "a.bmp", GoodBmp());
  WriteFile(dir / "b.bmp", GoodBmp(7, 5));
  const std::string a = Summary("a.bmp", GoodBmp()), b = Summary("b.bmp", GoodBmp(7, 5));

  const RunResult piped = RunTovix({"a.bmp", "b.bmp"}, dir.path());
  EXPECT_EQ(piped.out, a + b);
  EXPECT_THAT(piped.out, Not(HasSubstr("\r")));
  EXPECT_EQ(piped.exitCode, 0);

  const RunResult shown = RunOnTerminal(TOVIX_BIN, {"a.bmp", "b.bmp"}, dir.path());
  EXPECT_EQ(shown.out, a + Counter(3) + "\n" + b + Counter(5) + "\n");
  EXPECT_EQ(shown.exitCode, 0);
}

TEST(Counter, AMessageAfterItStartsOnALineOfItsOwn) {
  TempDir dir;
  WriteFile(dir / "a.bmp", GoodBmp());
  WriteFile(dir / "b.bmp", Bmp([](BmpSpec& s) { s.compression = 4; }));
  const RunResult r = RunOnTerminal(TOVIX_BIN, {"a.bmp", "b.bmp"}, dir.path());
  EXPECT_EQ(r.out, Summary("a.bmp", GoodBmp()) + Counter(3) + "\n" +
                       test::ThenHowToConvert("b.bmp", About("b.bmp", "圧縮bmpです\n対応していないヘッダです\n")));
  EXPECT_EQ(r.exitCode, 1);
}

TEST(Counter, AWriteErrorInTheMiddleEndsItsLineFirst) {
  TempDir dir;
  BmpSpec s;
  s.width = 256;
  s.height = 160;
  s.depth = 24;
  WriteFile(dir / "a.bmp", BmpFile(s, PatternRgb));
  WriteFile(dir / "b.bmp", GoodBmp());
  // The file size limit makes a write in the middle come up short; its
  // signal is ignored, so the write returns the error.
  const RunResult r = RunOnTerminal(
      "/bin/bash", {"-c", "ulimit -f 1 && trap '' XFSZ && exec \"$0\" \"$@\"", TOVIX_BIN, "-e", "a.bmp", "b.bmp"},
      dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, StartsWith(Sjis("[BMP->PIC] a.bmp -> a.PIC\n")));
  EXPECT_THAT(r.out, HasSubstr("\r[0]"));
  // The run ends there: the next file would meet the same limit.
  EXPECT_THAT(r.out, EndsWith("]\n" + About("a.bmp", "PIC出力で書込みエラー: File too large\n")));
  EXPECT_FALSE(FileExists(dir / "b.PIC"));
}

// ---- Long names ----

TEST(LongNames, OutputNameIsKeptWhole) {
  TempDir dir;
  WriteFile(dir / "a.bmp", GoodBmp());
  const std::string name = std::string(196, 'n') + ".pic";  // 200 bytes
  RunResult r = RunTovix({"-o" + name, "a.bmp"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.bmp", name}));
  ExpectPixels(DecodePic(dir / name), 4, 3, [](int x, int y) { return PatternIndex(x, y, 8); });

  // A component longer than the directory takes is the system's to refuse.
  const std::string tooLong(300, 'm');
  r = RunTovix({"-o" + tooLong, "a.bmp"}, dir.path());
  EXPECT_EQ(r.out, About("a.bmp", tooLong + ".PIC をオープンできないよお(T^T): File name too long\n"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.bmp", name}));
}

TEST(LongNames, BeyondTheLongestPathAreOptionErrorsBeforeAnyFile) {
  TempDir dir;
  WriteFile(dir / "a.bmp", GoodBmp());
  const std::string path(4100, 'p');
  const std::string badOption = Sjis("オプション指定がおかしい. [ -");
  RunResult r = RunTovix({"a.bmp", "-o" + path}, dir.path());
  EXPECT_EQ(r.out, badOption + "o" + path + " ]");
  EXPECT_EQ(r.exitCode, 1);
  r = RunTovix({"a.bmp", path}, dir.path());
  EXPECT_EQ(r.out, badOption + path + " ]");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.bmp"});
}

// ---- Messages that cannot be written ----

TEST(LostMessages, StandardOutputOnAFullDeviceEndsWithOne) {
  TempDir dir;
  WriteFile(dir / "a.bmp", GoodBmp());
  EXPECT_EQ(RunProgramInto("/dev/full", TOVIX_BIN, {"a.bmp"}, dir.path()), 1);
  EXPECT_TRUE(FileExists(dir / "a.PIC"));  // the conversion itself went well
  EXPECT_EQ(RunProgramInto("/dev/full", TOVIX_BIN, {}, dir.path()), 1);  // the usage text
  EXPECT_EQ(RunProgramInto("/dev/full", UNTOVIX_BIN, {"a.PIC"}, dir.path()), 1);
  EXPECT_TRUE(FileExists(dir / "a.BMP"));
  // The same runs where the messages can go: 0.
  EXPECT_EQ(RunProgramInto("/dev/null", TOVIX_BIN, {"a.bmp"}, dir.path()), 0);
  EXPECT_EQ(RunProgramInto("/dev/null", UNTOVIX_BIN, {"-f", "a.PIC"}, dir.path()), 0);  // over its a.BMP
}

}  // namespace
}  // namespace tovix::test
