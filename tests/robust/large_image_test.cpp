// Large and extreme images through the tovix binary: the widest and the
// tallest 24-bit BMP, an 8-bit image of 4096 × 4096 (whose conversion must
// stay within about 1.3 times the image's own size in memory), PNGs of
// 4096 × 4096 (within 1.2 times their decoded image), an image
// larger than the memory the program may have, a 4-bit image of odd width,
// a PMT comment longer than the PIC keeps, and a raw file shorter than its
// info file says. Each converts and decodes back to
// its pixels, or is refused with its message where the PIC cannot hold it.
#include <gtest/gtest.h>
#if TOVIX_HAVE_PNG
#include <spng.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_open.h"
#include "common/mem.h"
#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {


struct Converted {
  MeasuredRun run;
  pic::Image image;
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

#if TOVIX_HAVE_PNG
// The side of the large PNGs: half of it under the sanitizer, whose own
// bookkeeping makes the conversion slow and its memory not the program's.
constexpr int kLargeSide = kSanitized ? 2048 : 4096;

struct SpngFreer {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// A PNG of the given samples (rows top first, no filter bytes), written by
// the library at its fastest compression.
std::string PngFile(int width, int height, uint8_t colourType, uint8_t interlace, const std::vector<uint8_t>& samples,
                    const std::vector<uint8_t>& palette = {}) {
  std::unique_ptr<spng_ctx, SpngFreer> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  EXPECT_TRUE(ctx);
  if (!ctx) return {};
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(width);
  ihdr.height = uint32_t(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = colourType;
  ihdr.interlace_method = interlace;
  EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
  if (!palette.empty()) {
    spng_plte plte{};
    plte.n_entries = uint32_t(palette.size() / 3);
    for (uint32_t i = 0; i < plte.n_entries; ++i)
      plte.entries[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255};
    EXPECT_EQ(spng_set_plte(ctx.get(), &plte), 0);
  }
  int err = spng_encode_image(ctx.get(), samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  EXPECT_EQ(err, 0) << spng_strerror(err);
  std::size_t size = 0;
  void* png = spng_get_png_buffer(ctx.get(), &size, &err);
  EXPECT_TRUE(png) << spng_strerror(err);
  if (!png) return {};
  std::string bytes(static_cast<const char*>(png), size);
  std::free(png);
  return bytes;
}

// A photograph's traits: smooth gradients across the image, and in each
// pixel a little noise that no two neighbours share (which deflate cannot
// take away, as in a photograph).
uint32_t Photo(int x, int y) {
  const uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
  const uint32_t noise = (h ^ (h >> 13)) * 0x5bd1e995u;
  const int r = (x * 255 / kLargeSide + int(noise & 15)) & 255;
  const int g = (y * 255 / kLargeSide + int(noise >> 4 & 15)) & 255;
  const int b = ((x + y) * 255 / (2 * kLargeSide) + int(noise >> 8 & 15)) & 255;
  return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}
uint32_t PhotoAlpha(int x, int y) { return uint32_t(x ^ y) * 7 & 255; }

// c over black with alpha a, rounded to nearest, as the reader composites.
uint32_t OverBlack(uint32_t rgb, uint32_t a) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) out |= ((((rgb >> shift) & 255) * a + 127) / 255) << shift;
  return out;
}

struct LargePng {
  const char* what;
  uint8_t colourType;     // 2 RGB, 3 palette, 6 RGBA
  uint8_t interlace;      // 0 none, 1 Adam7
  int bytesPerPixel;      // of the samples as stored in the PNG: 3, 1, 4
  int deliveredBytes;     // of the rows the encoder keeps: 3 for 24 bits, 1 for 8
  int depth;              // of the PIC
  friend void PrintTo(const LargePng& c, std::ostream* os) { *os << c.what; }
};

// Samples of a side × side image of the case's kind, and what its pixels are.
std::vector<uint8_t> LargeSamples(const LargePng& c, int side) {
  std::vector<uint8_t> samples(std::size_t(side) * std::size_t(side) * std::size_t(c.bytesPerPixel));
  uint8_t* p = samples.data();
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if (c.colourType == 3) {
        *p++ = uint8_t(PatternIndex(x, y, 8));
        continue;
      }
      const uint32_t rgb = Photo(x, y);
      *p++ = uint8_t(rgb >> 16);
      *p++ = uint8_t(rgb >> 8);
      *p++ = uint8_t(rgb);
      if (c.colourType == 6) *p++ = uint8_t(PhotoAlpha(x, y));
    }
  }
  return samples;
}

PixelFn LargePixels(const LargePng& c) {
  if (c.colourType == 3) return [](int x, int y) { return PatternIndex(x, y, 8); };
  if (c.colourType == 6) return [](int x, int y) { return OverBlack(Photo(x, y), PhotoAlpha(x, y)); };
  return Photo;
}

class LargePngs : public ::testing::TestWithParam<LargePng> {};

// The reader decodes the whole image at open and gives back its pages as
// the rows go to the encoder, which keeps every row: the two together must
// not hold the image twice. "The decoded image" is width × height × the
// bytes per pixel of the samples as the PNG stores them (3 for 8-bit RGB,
// 4 for 8-bit RGBA, 1 for an 8-bit palette), what the library decodes
// into; the conversion may take 1.2 times that beyond what it takes for an
// image of a few pixels of the same kind.
TEST_P(LargePngs, StayWithinTheirDecodedImageInMemory) {
  const LargePng& c = GetParam();
  const int side = kLargeSide;
  std::vector<uint8_t> palette;
  if (c.colourType == 3)
    for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(3 * i)});
  const std::string png = PngFile(side, side, c.colourType, c.interlace, LargeSamples(c, side), palette);
  ASSERT_FALSE(png.empty());
  Converted big = Convert("A.png", png, {"-e"});
  EXPECT_EQ(big.image.header.depth, c.depth);
  ExpectPixels(big.image, side, side, LargePixels(c));
  if (kSanitized) return;  // the sanitizer's memory is not the program's

  // What the program takes for itself, converting an image of a few pixels.
  const int tiny = 2;
  const std::string small = PngFile(tiny, tiny, c.colourType, c.interlace, LargeSamples(c, tiny), palette);
  const long baseKb = Convert("A.png", small, {"-e"}).run.peakRssKb;
  const long decodedKb = long(side) * side * c.bytesPerPixel / 1024;
  const long rowsKb = long(side) * side * c.deliveredBytes / 1024;
  const long usedKb = big.run.peakRssKb - baseKb;
  RecordProperty("peak_rss_kb", std::to_string(big.run.peakRssKb));
  RecordProperty("base_rss_kb", std::to_string(baseKb));
  std::printf("%s: a %ld KB decoded image (%ld KB of rows kept): peak %ld KB, %ld KB above the %ld KB of a tiny one "
              "(%.3f times the decoded image)\n",
              c.what, decodedKb, rowsKb, big.run.peakRssKb, usedKb, baseKb, double(usedKb) / double(decodedKb));
  EXPECT_GT(usedKb, rowsKb);  // the measure is of the conversion, which holds every row
  EXPECT_LE(usedKb, decodedKb * 12 / 10);
}

INSTANTIATE_TEST_SUITE_P(Png, LargePngs,
                         ::testing::Values(LargePng{"rgb8_photo", 2, 0, 3, 3, 24}, LargePng{"palette8", 3, 0, 1, 1, 8},
                                           LargePng{"rgba8_interlaced", 6, 1, 4, 3, 24}),
                         [](const auto& info) { return std::string(info.param.what); });

uint32_t AlphaOf(int x, int y) { return uint32_t(x ^ (y >> 2)) & 255; }

// An RGBA PNG of 16 bits per sample written to path by the library row by
// row: red, green and blue from rgb, alpha from AlphaOf, each sample's two
// bytes alike (v × 257), so that its top byte is v in either byte order.
bool WriteRgba16Png(const std::string& path, int width, int height, const PixelFn& rgb) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  std::unique_ptr<spng_ctx, SpngFreer> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!file || !ctx) return false;
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(width);
  ihdr.height = uint32_t(height);
  ihdr.bit_depth = 16;
  ihdr.color_type = 6;
  if (spng_set_png_file(ctx.get(), file.get()) || spng_set_ihdr(ctx.get(), &ihdr)) return false;
  int err = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  EXPECT_EQ(err, 0) << spng_strerror(err);
  std::vector<uint16_t> row(4 * std::size_t(width));
  for (int y = 0; y < height && err == 0; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = rgb(x, y);
      uint16_t* p = row.data() + 4 * std::size_t(x);
      p[0] = uint16_t((c >> 16 & 255) * 257);
      p[1] = uint16_t((c >> 8 & 255) * 257);
      p[2] = uint16_t((c & 255) * 257);
      p[3] = uint16_t(AlphaOf(x, y) * 257);
    }
    err = spng_encode_row(ctx.get(), row.data(), row.size() * 2);
    if (err == SPNG_EOI && y + 1 == height) err = 0;
  }
  EXPECT_EQ(err, 0) << spng_strerror(err);
  return err == 0;
}

// 16-bit samples keep their top 8 bits, and the image is held as those:
// under an address-space limit that the image's 8-bit rows (3 bytes a
// pixel) fit with room to spare but its 16-bit samples (8 bytes a pixel)
// do not, a 4096 × 4096 RGBA PNG of 16 bits converts. Held at 16 bits, its
// 128 MB would be refused with "必要なメモリ(4096*32768)を確保できないよお(T^T)".
TEST(LargePng16, IsHeldAtEightBitsPerSample) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own reservations exceed any limit on the address space";
  const int side = 4096;
  TempDir dir;
  ASSERT_TRUE(WriteRgba16Png(dir / "A.png", side, side, PatternRgb));
  const long held8 = 3L * side * side;
  const long held16 = 8L * side * side;
  RunLimits limits;
  // The program takes about 12 MB beside the image for itself.
  limits.maxMemoryBytes = held8 + (40L << 20);
  ASSERT_LT(limits.maxMemoryBytes, held16 - (32L << 20)) << "the 16-bit samples alone are well beyond it";
  MeasuredRun run = RunTovixLimited({"-e", "-oOUT.PIC", "A.png"}, dir.path(), limits);
  ASSERT_EQ(run.result.exitCode, 0) << run.result.out.substr(0, 300);
  EXPECT_EQ(run.result.out, Sjis("[PNG->PIC] A.png -> OUT.PIC\n"
                                 "           ｻｲｽﾞ4096*4096 24ﾋﾞｯﾄ色  Aspect=1:1  Type=0f  (0,0)-(4095,4095)\n"))
      << "no row ring: the encoder reads the rows where the reader holds them";
  std::printf("a 4096 x 4096 RGBA PNG of 16 bits under a %ld KB address-space limit: peak %ld KB\n",
              limits.maxMemoryBytes >> 10, run.peakRssKb);
  ExpectPixels(DecodePic(dir / "OUT.PIC"), side, side,
               [](int x, int y) { return OverBlack(PatternRgb(x, y), AlphaOf(x, y)); });
}
#endif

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
  pic::Decoder dec;
  Status error;
  ASSERT_TRUE(pic::DecodeStart(dec, reinterpret_cast<const uint8_t*>(file.data()), file.size(), error)) << error;
  ASSERT_EQ(dec.header.width, 20000);
  ASSERT_EQ(dec.header.height, 20000);
  for (int y = 0; y < 20000; ++y) {
    ASSERT_TRUE(pic::DecodeRow(dec, error)) << error;
    ASSERT_TRUE(std::all_of(dec.row.begin(), dec.row.end(), [](uint32_t v) { return v == 0; })) << "row " << y;
  }
  std::size_t extra = 0;
  EXPECT_TRUE(pic::DecodeEnd(dec, extra, error)) << error;
  EXPECT_EQ(dec.maxChainSteps, ring - 1);
}

// One file that cannot have the memory its image needs is that file's
// failure: its message, no output, and the files after it are converted.
TEST(LargeImages, AFileShortOfMemoryIsSkippedAndTheRunGoesOn) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own reservations exceed any limit on the address space";
  TempDir dir;
  BmpSpec small;
  small.width = 40;
  small.height = 30;
  small.depth = 24;
  WriteFile(dir / "a_ok.bmp", BmpFile(small, Index8));
  WriteFile(dir / "c_ok.bmp", BmpFile(small, Index4));
  // 32767 × 32767 pixels with every row there (a sparse file): 3 GB of rows,
  // and a chain bitmap of 134 MB that a limit of 100 MB cannot give.
  BmpSpec big;
  big.width = 32767;
  big.height = 32767;
  big.depth = 24;
  big.storedRows = 0;
  const std::string header = BmpFile(big, Index8);
  WriteFile(dir / "b_big.bmp", header);
  std::filesystem::resize_file(dir / "b_big.bmp", header.size() + uint64_t(BmpStride(24, 32767)) * 32767);
  const std::vector<std::string> inputs = ListDir(dir.path());

  RunLimits limits;
  limits.maxMemoryBytes = 100000L << 10;
  const MeasuredRun run = RunTovixLimited({"-e", "a_ok.bmp", "b_big.bmp", "c_ok.bmp"}, dir.path(), limits);
  EXPECT_EQ(run.result.exitCode, 1);
  const std::string& out = run.result.out;
  EXPECT_NE(out.find("b_big.bmp: " + Sjis("必要なメモリ(4096*32767)を確保できないよお(T^T)\n") + "b_big.bmp: " +
                     Sjis("メモリがたりません\n")),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[BMP->PIC] c_ok.bmp -> c_ok.PIC"), std::string::npos) << out;
  std::vector<std::string> expected = inputs;
  expected.push_back("a_ok.PIC");
  expected.push_back("c_ok.PIC");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListDir(dir.path()), expected) << "no output and no temporary file for the file that failed";

  // The two others as they come out alone, without a limit.
  const std::string a = ReadFile(dir / "a_ok.PIC"), c = ReadFile(dir / "c_ok.PIC");
  ASSERT_EQ(RunTovix({"-e", "a_ok.bmp", "c_ok.bmp"}, dir.path()).exitCode, 0);
  EXPECT_EQ(ReadFile(dir / "a_ok.PIC"), a);
  EXPECT_EQ(ReadFile(dir / "c_ok.PIC"), c);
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
