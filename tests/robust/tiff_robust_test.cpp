// TIFF files through the tovix binary: each converts to the same PIC bytes
// as the BMP that holds its pixels, under the name that chose it ([TIF->PIC]
// or [TIFF->PIC]), a file of several pages says so after its summary, the
// library prints nothing of its own, and a large image is read a strip at
// a time: the run takes no more memory than that of the same image as a BMP
// and a few strips.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {

const std::string kFixtures = TOVIX_TIFF_FIXTURES;

struct ProgramCase {
  const char* fixture;  // tests/data/tiff/NAME.tif beside NAME.bmp
  const char* name;     // the name it is converted under
  std::vector<std::string> options;
  std::string note = "";  // readable, what follows the summary
  friend void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.fixture; }
};

class TiffProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(TiffProgram, ConvertsAsItsBmpDoes) {
  const ProgramCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / c.name, ReadFile(kFixtures + "/" + c.fixture + ".tif"));
  WriteFile(dir / "B.BMP", ReadFile(kFixtures + "/" + c.fixture + ".bmp"));
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-oT.PIC", c.name});
  const SplitResult t = RunSplit(TOVIX_BIN, args, dir.path());
  args = c.options;
  args.insert(args.end(), {"-oB.PIC", "B.BMP"});
  const SplitResult b = RunSplit(TOVIX_BIN, args, dir.path());
  ASSERT_EQ(b.exitCode, 0) << b.out;
  EXPECT_EQ(t.exitCode, 0) << t.out;
  EXPECT_EQ(t.err, "") << "the library printed";
  EXPECT_EQ(ReadFile(dir / "T.PIC"), ReadFile(dir / "B.PIC"));
  // The summary under the name that chose the reader, and the note behind it.
  const std::string ext = std::string(c.name).substr(std::string(c.name).find('.') + 1);
  std::string summary = b.out;
  summary.replace(summary.find("[BMP->PIC] B.BMP -> B.PIC"), 25,
                  "[" + std::string(ext == "tif" || ext == "TIF" ? "TIF" : "TIFF") + "->PIC] " + c.name + " -> T.PIC");
  EXPECT_EQ(t.out, summary + (c.note.empty() ? "" : Sjis(std::string(c.name) + ": " + c.note)));
}

INSTANTIATE_TEST_SUITE_P(
    Files, TiffProgram,
    ::testing::Values(ProgramCase{"rgb8_lzw", "A.TIF", {"-e"}}, ProgramCase{"pal4_tiled", "A.tiff", {}},
                      ProgramCase{"grey16_miniswhite", "a.tif", {"-e"}}, ProgramCase{"ycbcr_jpeg", "A.TIFF", {"-e"}},
                      ProgramCase{"cmyk8_tiled_orient6", "A.tif", {"-e", "-c16"}},
                      ProgramCase{"multi3", "A.tif", {"-e"}, "最初の画像だけを変換しました(ほかに2枚あります)\n"}),
    [](const auto& info) { return std::string(info.param.fixture); });

// ---- A large image, a strip at a time ----

std::string Le16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// An uncompressed RGB TIFF of PatternRgb in strips of rowsPerStrip rows:
// the header, the pixels, then the directory and its arrays.
std::string PatternTiff(uint32_t w, uint32_t h, uint32_t rowsPerStrip) {
  std::string pixels;
  pixels.reserve(std::size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = PatternRgb(int(x), int(y));
      pixels += {char(c >> 16), char(c >> 8), char(c)};
    }
  const uint32_t strips = (h + rowsPerStrip - 1) / rowsPerStrip;
  const uint32_t ifd = 8 + uint32_t(pixels.size());
  const uint16_t tags = 10;
  const uint32_t arrays = ifd + 2 + 12 * tags + 4;
  const uint32_t offsetsAt = arrays + 6, countsAt = offsetsAt + 4 * strips;
  auto entry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    return Le16(tag) + Le16(type) + Le32(count) + (type == 3 && count == 1 ? Le16(uint16_t(value)) + Le16(0) : Le32(value));
  };
  std::string out = "II" + Le16(42) + Le32(ifd) + pixels + Le16(tags);
  out += entry(256, 4, 1, w) + entry(257, 4, 1, h) + entry(258, 3, 3, arrays) + entry(259, 3, 1, 1) +
         entry(262, 3, 1, 2) + entry(273, 4, strips, offsetsAt) + entry(277, 3, 1, 3) + entry(278, 4, 1, rowsPerStrip) +
         entry(279, 4, strips, countsAt) + entry(284, 3, 1, 1) + Le32(0);
  out += Le16(8) + Le16(8) + Le16(8);
  for (uint32_t s = 0; s < strips; ++s) out += Le32(8 + s * rowsPerStrip * w * 3);
  for (uint32_t s = 0; s < strips; ++s) out += Le32(std::min(rowsPerStrip, h - s * rowsPerStrip) * w * 3);
  return out;
}

// Measured: 4096 x 4096 in strips of 64 rows, 56,960 KB against 54,200 KB
// for the BMP (the writer holds every row of either).
TEST(TiffLargeImage, TakesTheMemoryOfItsBmpAndAStrip) {
  constexpr int kSide = 4096;
  TempDir dir;
  WriteFile(dir / "A.TIF", PatternTiff(kSide, kSide, 64));
  BmpSpec s;
  s.width = kSide;
  s.height = kSide;
  s.depth = 24;
  WriteFile(dir / "A.BMP", BmpFile(s, PatternRgb));
  const MeasuredRun tif = RunTovixLimited({"-e", "-oT.PIC", "A.TIF"}, dir.path());
  const MeasuredRun bmp = RunTovixLimited({"-e", "-oB.PIC", "A.BMP"}, dir.path());
  ASSERT_EQ(tif.result.exitCode, 0) << tif.result.out;
  ASSERT_EQ(bmp.result.exitCode, 0) << bmp.result.out;
  std::printf("4096 x 4096: TIFF peak %ld KB, BMP peak %ld KB\n", tif.peakRssKb, bmp.peakRssKb);
  EXPECT_EQ(ReadFile(dir / "T.PIC"), ReadFile(dir / "B.PIC"));
  const long imageKb = long(kSide) * kSide * 3 / 1024;
  if (!kSanitized) {
    // The library, its strip and the reader's rows beside what the BMP takes.
    EXPECT_LE(tif.peakRssKb, bmp.peakRssKb + 8 * 1024);
    EXPECT_LE(tif.peakRssKb, imageKb * 12 / 10);
  }
}

}  // namespace
}  // namespace tovix::test
