// Large and extreme images through the tovix binary: the widest and the
// tallest 24-bit BMP, an 8-bit image of 4096 × 4096 (whose conversion must
// stay within about 1.3 times the image's own size in memory), an image
// larger than the memory the program may have, a 4-bit image of odd width,
// a PMT comment longer than the PIC keeps, and a raw file shorter than its
// info file says. Each converts and decodes back to
// its pixels, or is refused with its message where the PIC cannot hold it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {


struct Converted {
  MeasuredRun run;
  PicImage image;
};

// Writes the input into a fresh directory, converts it with the options to
// OUT.PIC and decodes that (unless told not to).
Converted Convert(const std::string& name, const std::string& bytes, std::vector<std::string> options,
                  const std::string& info = "", const std::string& infoName = "", bool decode = true,
                  int exitCode = 0) {
  TempDir dir;
  WriteFile(dir / name, bytes);
  if (!info.empty()) WriteFile(dir / infoName, info);
  options.push_back("-oOUT.PIC");
  options.push_back(name);
  Converted c;
  c.run = RunTovixLimited(options, dir.path());
  EXPECT_EQ(c.run.result.exitCode, exitCode) << c.run.result.out.substr(0, 200);
  EXPECT_TRUE(FileExists(dir / "OUT.PIC"));
  if (decode && FileExists(dir / "OUT.PIC")) c.image = DecodePic(dir / "OUT.PIC");
  return c;
}

uint32_t Index8(int x, int y) { return PatternIndex(x, y, 8); }
uint32_t Index4(int x, int y) { return PatternIndex(x, y, 4); }

TEST(LargeImages, WidestBmp) {
  BmpSpec s;
  s.width = 32767;
  s.height = 2;
  s.depth = 24;  // rows of 98,304 bytes
  Converted c = Convert("A.BMP", BmpFile(s, PatternRgb), {"-e"});
  EXPECT_EQ(c.image.header.depth, 24);
  ExpectPixels(c.image, 32767, 2, PatternRgb);
}

TEST(LargeImages, TallestBmp) {
  BmpSpec s;
  s.width = 2;
  s.height = 32767;
  s.depth = 24;
  const std::string bmp = BmpFile(s, PatternRgb);

  TempDir dir;
  WriteFile(dir / "A.BMP", bmp);
  RunResult refused = RunTovix({"-oOUT.PIC", "A.BMP"}, dir.path());
  EXPECT_EQ(refused.out, Sjis("A.BMP: 513行以上ある画像は TYPE 0 の(a)picに変換できません.\n"));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_FALSE(FileExists(dir / "OUT.PIC"));

  Converted c = Convert("A.BMP", bmp, {"-e"});
  EXPECT_EQ(c.image.header.depth, 24);
  ExpectPixels(c.image, 2, 32767, PatternRgb);
}

TEST(LargeImages, Bmp8Of4096By4096StaysNearItsOwnSizeInMemory) {
  BmpSpec s;
  s.width = 4096;
  s.height = 4096;
  // The sanitizer build runs the conversion for its checks of the program;
  // what comes out is compared in the plain build, where it is quick.
  Converted c = Convert("A.BMP", BmpFile(s, Index8), {"-e"}, "", "", !kSanitized);
  if (kSanitized) return;
  EXPECT_EQ(c.image.header.depth, 8);
  ExpectPixels(c.image, 4096, 4096, Index8);

  // What the program takes for itself, converting an image of a few bytes.
  s.width = s.height = 2;
  const long baseKb = Convert("A.BMP", BmpFile(s, Index8), {"-e"}).run.peakRssKb;
  const long imageKb = 4096L * 4096 / 1024;
  const long usedKb = c.run.peakRssKb - baseKb;
  RecordProperty("peak_rss_kb", std::to_string(c.run.peakRssKb));
  RecordProperty("base_rss_kb", std::to_string(baseKb));
  std::printf("converting a %ld KB image: peak %ld KB, %ld KB above the %ld KB of a tiny one (%.2f times)\n",
              imageKb, c.run.peakRssKb, usedKb, baseKb, double(usedKb) / double(imageKb));
  EXPECT_GT(usedKb, imageKb);  // the measure is of the conversion, which holds every row
  EXPECT_LE(usedKb, imageKb * 13 / 10);
}

TEST(LargeImages, ImageLargerThanTheMemoryAllowedFallsBackToARowRing) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own reservations exceed any limit on the address space";
  // A header of 20000 × 20000 pixels and 400 MB of rows, all zeros, in a
  // sparse file: a file that holds every row it claims, which the program
  // must convert in less memory than the rows take.
  BmpSpec s;
  s.width = 20000;
  s.height = 20000;
  s.storedRows = 0;
  TempDir dir;
  const std::string header = BmpFile(s, Index8);
  WriteFile(dir / "A.BMP", header);
  std::filesystem::resize_file(dir / "A.BMP", header.size() + 20000ull * 20000ull);
  RunLimits limits;
  limits.maxMemoryBytes = 300L << 20;
  MeasuredRun run = RunTovixLimited({"-e", "-oOUT.PIC", "A.BMP"}, dir.path(), limits);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out.substr(0, 300);
  const std::string& out = run.result.out;
  const std::string warning = Sjis("メモリが足りないので若干?圧縮率が落ちます(");
  const std::size_t at = out.find(warning);
  ASSERT_NE(at, std::string::npos);
  const int ring = std::stoi(out.substr(at + warning.size()));
  std::printf("a 400000 KB image under a 307200 KB limit: a ring of %d rows, peak %ld KB\n", ring, run.peakRssKb);
  EXPECT_GE(ring, 4);
  EXPECT_LT(ring, 20000);
  EXPECT_LE(run.peakRssKb, 300L << 10);

  // Every pixel is 0 (the file has no rows), one run whose chain is as long
  // as the ring allows. Decoded a row at a time: the image is 400 MB.
  const std::string file = ReadFile(dir / "OUT.PIC");
  PicDecoder dec;
  std::string error;
  ASSERT_TRUE(PIC_DecodeStart(dec, reinterpret_cast<const uint8_t*>(file.data()), file.size(), error)) << error;
  ASSERT_EQ(dec.header.width, 20000);
  ASSERT_EQ(dec.header.height, 20000);
  for (int y = 0; y < 20000; ++y) {
    ASSERT_TRUE(PIC_DecodeRow(dec, error)) << error;
    ASSERT_TRUE(std::all_of(dec.row.begin(), dec.row.end(), [](uint32_t v) { return v == 0; })) << "row " << y;
  }
  std::size_t extra = 0;
  EXPECT_TRUE(PIC_DecodeEnd(dec, extra, error)) << error;
  EXPECT_EQ(dec.maxChainSteps, ring - 1);
}

TEST(LargeImages, Bmp4OfOddWidth) {
  BmpSpec s;
  s.width = 33;
  s.height = 7;
  s.depth = 4;
  const std::string bmp = BmpFile(s, Index4);
  Converted c = Convert("A.BMP", bmp, {});
  EXPECT_EQ(c.image.header.depth, 4);
  ExpectPixels(c.image, 33, 7, Index4);

  TempDir dir;
  WriteFile(dir / "A.BMP", bmp);
  RunResult refused = RunTovix({"-e", "-oOUT.PIC", "A.BMP"}, dir.path());
  EXPECT_EQ(refused.out, Sjis("A.BMP: 16色,4096色画像は拡張PICに変換できません\n"));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_FALSE(FileExists(dir / "OUT.PIC"));
}

TEST(LargeImages, PmtCommentOf9000CharactersKeepsItsFirst8190) {
  std::string comment;
  for (int i = 0; i < 9000; ++i) comment += char(0x20 + i % 95);
  PmtSpec s;
  s.width = 5;
  s.height = 4;
  s.comment = comment;
  Converted c = Convert("A.PMT", PmtFile(s, Index8), {"-e"});
  EXPECT_EQ(std::string(c.image.header.comment.begin(), c.image.header.comment.end()), comment.substr(0, 8190));
  ExpectPixels(c.image, 5, 4, Index8);
}

TEST(LargeImages, RawRgbShorterThanItsInfoFileEndsInBlackRows) {
  const int w = 40, h = 30;
  // Ten rows and half of the eleventh.
  const std::string raw = RawRgbFile(w, h, PatternRgb).substr(0, 3 * std::size_t(w) * 10 + 3 * 20);
  Converted c = Convert("A.RGB", raw, {}, "40 30 0 0\n", "A.IPR", true, 1);
  const std::string head = Sjis("RGB(Q0)情報ファイル:A.IPR\n[RGB->PIC] A.RGB -> OUT.PIC\n");
  EXPECT_EQ(c.run.result.out.substr(0, head.size()), head);
  const std::string tail = "\nA.RGB: " + Sjis("画像データが途中で終わっています(20行が欠けています)\n");
  ASSERT_GE(c.run.result.out.size(), tail.size());
  EXPECT_EQ(c.run.result.out.substr(c.run.result.out.size() - tail.size()), tail);
  EXPECT_EQ(c.image.header.depth, 16);
  ExpectPixels(c.image, w, h, [](int x, int y) { return y < 10 || (y == 10 && x < 20) ? PatternRgb(x, y) : 0u; });
}

}  // namespace
}  // namespace tovix::test
