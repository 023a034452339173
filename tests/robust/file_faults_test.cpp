// What the file system can do to a run: an output on a full disk (/dev/full,
// and a small file system that fills up in the middle of a file), an input
// that may not be read, an output directory that may not be written, a
// directory where a file is expected, and a file that vanishes between the
// listing and its open. Each ends with its message and exit code, the run
// going on where only one file is lost.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/convert.h"
#include "app/options.h"
#include "common/file_open.h"
#include "common/names.h"
#include "readers/reader_test_util.h"
#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {

using ::testing::ElementsAre;

std::string SmallBmp() {
  BmpSpec s;
  s.width = 16;
  s.height = 8;
  return BmpFile(s, [](int x, int y) { return PatternIndex(x, y, 8); });
}

// What FileOpen prints about the file being converted, about, with the
// system's reason.
std::string OpenFailed(const std::string& about, const std::string& name, const std::string& reason) {
  return Sjis(about + ": " + name + " をオープンできないよお(T^T): " + reason + "\n");
}
std::string WriteError(const std::string& about, const std::string& reason) {
  return Sjis(about + ": PIC出力で書込みエラー: " + reason + "\n");
}

// What tovix prints converting name alone to out, from a run in a directory
// of its own.
std::string Converted(const std::string& name, const std::string& bytes, const std::string& out) {
  TempDir dir;
  WriteFile(dir / name, bytes);
  RunResult r = RunTovix({"-o" + out, name}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return r.out;
}

TEST(FileFaults, FullDiskEndsTheRunWithTheWriteError) {
  TempDir dir;
  WriteFile(dir / "A.BMP", SmallBmp());
  WriteFile(dir / "B.BMP", SmallBmp());
  // The whole small file is one write, at the end of the pixels, and only
  // its first 64 bytes fit: the run ends there, the unfinished A.PIC gone.
  // The limit stands for the full disk; the reason given is its own.
  RunLimits limits;
  limits.maxFileBytes = 64;
  MeasuredRun run = RunTovixLimited({"A.BMP", "B.BMP"}, dir.path(), limits);
  EXPECT_EQ(run.result.out, Converted("A.BMP", SmallBmp(), "A.PIC") + WriteError("A.BMP", "File too large"));
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_THAT(ListDir(dir.path()), ElementsAre("A.BMP", "B.BMP"));

  // A device named by -o is written as it is, here through a link.
  ASSERT_EQ(symlink("/dev/full", (dir / "full.pic").c_str()), 0);
  RunResult r = RunTovix({"-ofull.pic", "B.BMP"}, dir.path());
  EXPECT_EQ(r.out, Converted("B.BMP", SmallBmp(), "full.pic") + WriteError("B.BMP", "No space left on device"));
  EXPECT_EQ(r.exitCode, 1);
}

TEST(FileFaults, FilesystemFillingUpMidFileEndsTheRunWithTheWriteError) {
  if (!TinyFilesystemsAvailable()) GTEST_SKIP() << "no mount namespace for a small file system here";
  TempDir dir;
  BmpSpec s;
  s.width = 256;
  s.height = 200;
  s.depth = 24;
  WriteFile(dir / "A.BMP", BmpFile(s, PatternRgb));
  std::filesystem::create_directory(dir / "small");
  RunResult whole = RunTovix({"-e", "-oWHOLE.PIC", "A.BMP"}, dir.path());
  ASSERT_EQ(whole.exitCode, 0);
  ASSERT_GT(ReadFile(dir / "WHOLE.PIC").size(), 3u * 16384);  // several writes; the disk fills at one of them

  RunLimits limits;
  limits.tinyFsDir = dir / "small";
  limits.tinyFsBytes = 32768;
  MeasuredRun run = RunTovixLimited({"-e", "-osmall/OUT.PIC", "A.BMP"}, dir.path(), limits);
  const std::string head = Sjis("[BMP->PIC] A.BMP -> small/OUT.PIC\n");
  // No counter in a pipe: the message follows the summary.
  const std::string error = "(0,0)-(255,199)\n" + WriteError("A.BMP", "No space left on device");
  EXPECT_EQ(run.result.out.substr(0, head.size()), head);
  ASSERT_GE(run.result.out.size(), error.size());
  EXPECT_EQ(run.result.out.substr(run.result.out.size() - error.size()), error);
  EXPECT_EQ(run.result.exitCode, 1);
}

TEST(FileFaults, UnreadableInputIsSkipped) {
  if (!PermissionsApply()) GTEST_SKIP() << "file permissions do not bind the test processes";
  TempDir dir;
  for (const char* f : {"A.BMP", "B.BMP", "C.BMP"}) WriteFile(dir / f, SmallBmp());
  ASSERT_EQ(chmod((dir / "B.BMP").c_str(), 0), 0);
  RunLimits limits;
  limits.noDacOverride = true;

  MeasuredRun run = RunTovixLimited({"A.BMP", "B.BMP", "C.BMP"}, dir.path(), limits);
  EXPECT_EQ(run.result.out, Converted("A.BMP", SmallBmp(), "A.PIC") + OpenFailed("B.BMP", "B.BMP", "Permission denied") +
                                Converted("C.BMP", SmallBmp(), "C.PIC"));
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_THAT(ListDir(dir.path()), ElementsAre("A.BMP", "A.PIC", "B.BMP", "C.BMP", "C.PIC"));

  run = RunTovixLimited({"-oout", "B.BMP"}, dir.path(), limits);
  EXPECT_EQ(run.result.out, OpenFailed("B.BMP", "B.BMP", "Permission denied"));
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_FALSE(FileExists(dir / "out.PIC"));
}

TEST(FileFaults, UnwritableOutputDirectoryIsSkipped) {
  if (!PermissionsApply()) GTEST_SKIP() << "file permissions do not bind the test processes";
  TempDir dir;
  std::filesystem::create_directory(dir / "ro");
  WriteFile(dir / "ro/A.BMP", SmallBmp());
  WriteFile(dir / "B.BMP", SmallBmp());
  ASSERT_EQ(chmod((dir / "ro").c_str(), 0555), 0);
  RunLimits limits;
  limits.noDacOverride = true;

  MeasuredRun run = RunTovixLimited({"ro/A.BMP", "B.BMP"}, dir.path(), limits);
  EXPECT_EQ(run.result.out, OpenFailed("ro/A.BMP", "ro/A.PIC", "Permission denied") + Converted("B.BMP", SmallBmp(), "B.PIC"));
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_THAT(ListDir(dir / "ro"), ElementsAre("A.BMP"));

  run = RunTovixLimited({"-oro/out", "B.BMP"}, dir.path(), limits);
  EXPECT_EQ(run.result.out, OpenFailed("B.BMP", "ro/out.PIC", "Permission denied"));
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_THAT(ListDir(dir / "ro"), ElementsAre("A.BMP"));
}

TEST(FileFaults, DirectoriesAreNoInputFiles) {
  TempDir dir;
  for (const char* d : {"pics.bmp", "pics", "sub", "out.pic"}) std::filesystem::create_directory(dir / d);
  WriteFile(dir / "sub/A.BMP", SmallBmp());
  // Each argument finds nothing, and says so with the text it looked for.
  struct {
    std::vector<std::string> args;
    std::string lookedFor;
  } const cases[] = {{{"pics.bmp"}, "pics.bmp"}, {{"pics"}, "pics.*"}, {{"*.bmp"}, "*.bmp"},
                     {{"sub"}, "sub.*"},         {{"sub/"}, "sub/.*"}, {{".."}, "...*"},
                     {{"-oout", "pics.bmp"}, "pics.bmp"}};
  for (const auto& c : cases) {
    RunResult r = RunTovix(c.args, dir.path());
    EXPECT_EQ(r.out, c.lookedFor + Sjis(": ファイルが見つかりません\n")) << c.args[0];
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
  }
  EXPECT_THAT(ListDir(dir.path()), ElementsAre("out.pic", "pics", "pics.bmp", "sub"));
  EXPECT_THAT(ListDir(dir / "sub"), ElementsAre("A.BMP"));

  // A directory where the output should go is an output that cannot be opened.
  RunResult r = RunTovix({"-oout.pic", "sub/A.BMP"}, dir.path());
  EXPECT_EQ(r.out, OpenFailed("sub/A.BMP", "out.pic", "Is a directory"));
  EXPECT_EQ(r.exitCode, 1);
}

TEST(FileFaults, InfoFilesThatAreNoRegularFilesArePassedOver) {
  TempDir dir;
  WriteFile(dir / "A.RGB", RawRgbFile(4, 2, PatternRgb));
  ASSERT_EQ(mkfifo((dir / "A.FAL").c_str(), 0644), 0);  // its open would wait for a writer
  WriteFile(dir / "A.IPR", "4 2 0 0\n");
  RunResult r = RunTovixWithin(20, {"-oOUT.PIC", "A.RGB"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  const std::string head = Sjis("RGB(Q0)情報ファイル:A.IPR\n[RGB->PIC] A.RGB -> OUT.PIC\n");
  EXPECT_EQ(r.out.substr(0, head.size()), head);

  std::filesystem::remove(dir / "A.IPR");
  std::filesystem::create_directory(dir / "A.IPR");
  WriteFile(dir / "B.RGB", "");
  ASSERT_EQ(mkfifo((dir / "B.IPR").c_str(), 0644), 0);
  r = RunTovixWithin(20, {"-oOUT.PIC", "A.RGB"}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << "24 bytes of the 640 × 400 pixels: cut short";
  EXPECT_EQ(r.out.substr(0, 11), "[RGB->PIC] ");  // no info file: 640 × 400
  EXPECT_NE(r.out.find(" 640*400 "), std::string::npos);
  r = RunTovixWithin(20, {"-oOUT.PIC", "b.rgb"}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << "no pixels at all: cut short";
  EXPECT_NE(r.out.find(" 640*400 "), std::string::npos);
}

// Many files of every kind in one run, converted, refused and skipped, with
// so few file descriptors allowed that one left open per file would soon
// make every later open fail.
TEST(FileFaults, HundredsOfFilesInOneRunLeaveNoFileOpen) {
  TempDir dir;
  constexpr int kEach = 100;
  BmpSpec tall;
  tall.width = 1;
  tall.height = 513;
  const std::string bmp = SmallBmp(), badBmp = "XM" + SmallBmp().substr(2);
  const std::string tallBmp = BmpFile(tall, [](int, int) { return 1u; });
  // RLE painting above the top row: refused once its image is held.
  const std::string badRle = BmpFileWith(8, 4, 3, 1, "", 256, std::string("\0\0\0\0\0\0\1\1", 8));
  PmtSpec p;
  p.comment = "comment";
  const std::string pmt = PmtFile(p, [](int x, int y) { return PatternIndex(x, y, 8); });
  DjpSpec d;
  d.depth = 24;
  const std::string djp = DjpFile(d, PatternRgb);
  const std::string rgb = RawRgbFile(3, 2, PatternRgb);
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    WriteFile(dir / ("G" + n + ".BMP"), bmp);
    WriteFile(dir / ("X" + n + ".BMP"), badBmp);
    WriteFile(dir / ("T" + n + ".BMP"), tallBmp);
    WriteFile(dir / ("O" + n + ".BMP"), badRle);
    WriteFile(dir / ("P" + n + ".PMT"), pmt);
    WriteFile(dir / ("D" + n + ".DJP"), djp);
    WriteFile(dir / ("R" + n + ".RGB"), rgb);
    WriteFile(dir / ("R" + n + ".IPR"), "3 2 0 0\n");
  }
  RunLimits limits;
  limits.maxOpenFiles = 12;
  MeasuredRun run = RunTovixLimited({"*.BMP", "*.PMT", "*.DJP", "*.RGB"}, dir.path(), limits);
  EXPECT_EQ(run.result.exitCode, 1);  // the refusals
  const std::string& out = run.result.out;
  auto count = [&](const std::string& text) {
    int n = 0;
    for (std::size_t pos = 0; (pos = out.find(text, pos)) != std::string::npos; pos += text.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("->PIC] "), 4 * kEach);
  EXPECT_EQ(count(Sjis("ファイルの先頭(ID)が'BM'でない\n")), kEach);
  EXPECT_EQ(count(Sjis("513行以上ある画像は TYPE 0 の(a)picに変換できません.\n")), kEach);
  EXPECT_EQ(count(Sjis("BMP入力でエラー発生\n")), kEach);
  EXPECT_EQ(count(Sjis("RGB(Q0)情報ファイル:")), kEach);
  EXPECT_EQ(count(Sjis("をオープンできないよお")), 0);
  for (const char* kind : {"G", "P", "D", "R"})
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(FileExists(dir / (kind + std::to_string(i) + ".PIC"))) << kind << i;
  EXPECT_EQ(ListDir(dir.path()).size(), std::size_t(8 * kEach + 4 * kEach));
}

// The conversion of the run; the first of these files to come up removes
// all the others before it is converted.
std::vector<std::string> g_vanishing;
int ConvertAfterOthersVanish(const FileJob& job) {
  if (std::find(g_vanishing.begin(), g_vanishing.end(), job.in.path) != g_vanishing.end()) {
    for (const std::string& o : g_vanishing)
      if (o != job.in.path) std::remove(o.c_str());
    g_vanishing.clear();
  }
  return ConvertFile(job);
}

TEST(FileFaults, FilesThatVanishAfterTheListingAreSkipped) {
  TempDir dir;
  const std::string smallBmp = SmallBmp();
  for (const char* f : {"A.BMP", "B.BMP", "C.BMP"}) WriteFile(dir / f, smallBmp);
  WriteFile(dir / "D.RGB", RawRgbFile(4, 2, PatternRgb));
  WriteFile(dir / "D.IPR", "4 2 0 0\n");
  const std::vector<std::string> inputs = {"A.BMP", "B.BMP", "C.BMP", "D.RGB"};
  for (const std::string& f : inputs) g_vanishing.push_back(dir / f);
  const std::string pattern = dir / "*";
  const char* argv[] = {"tovix", pattern.c_str()};

  CaptureMessages capture;
  RunSettings settings;
  std::optional<int> exit;
  int result = -1;
  const int fds = OpenFdCount();
  exit = CatchExit([&] {
    ReadOptions(2, argv, settings);
    result = ConvertArgs(2, argv, settings, ConvertAfterOthersVanish);
  });
  EXPECT_EQ(exit, std::nullopt);
  EXPECT_EQ(result, 1);  // the files that vanished
  EXPECT_EQ(OpenFdCount(), fds);
  // Listed in directory order: one file converted, each of the others
  // missing at its open (the raw file after its info file is announced).
  const std::string text = capture.Text();
  int summaries = 0;
  for (std::size_t p = 0; (p = text.find("->PIC] ", p)) != std::string::npos; ++p) ++summaries;
  EXPECT_EQ(summaries, 1) << text;
  const std::vector<std::string> left = ListDir(dir.path());
  ASSERT_EQ(left.size(), 3u) << text;  // the converted file, its PIC and D.IPR
  std::string kept;
  for (const std::string& f : left)
    if (std::find(inputs.begin(), inputs.end(), f) != inputs.end()) kept = f;
  ASSERT_NE(kept, "");
  std::string pic = kept;
  ReplaceExt(pic, "PIC");
  std::vector<std::string> want = {kept, pic, "D.IPR"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  for (const char* f : {"A.BMP", "B.BMP", "C.BMP"}) {
    if (kept == f) continue;
    EXPECT_NE(text.find(OpenFailed(dir / f, dir / f, "No such file or directory")), std::string::npos) << f;
  }
  if (kept != "D.RGB") {
    EXPECT_NE(text.find(Sjis("RGB(Q0)情報ファイル:" + dir / "D.IPR" + "\n") + OpenFailed(dir / "D.RGB", dir / "D.RGB", "No such file or directory")),
              std::string::npos);
  }
}

}  // namespace
}  // namespace tovix::test
