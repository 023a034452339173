// untovix -p, run as a program: the PNG it writes holds the pixels of the
// BMP it writes for the same PIC, the palette of a palette PIC, and the
// aspect ratio, position, comment and author the PIC carries; it is written
// whole or not at all, as the BMP is.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <array>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/convert.h"
#include "app/unpic_png.h"
#include "common/bytes.h"
#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"
#include "decode/pic_bits.h"
#include "decode/png_file.h"
#include "pic/pic_test_util.h"
#include "robust/robust_util.h"
#include "decode/decode_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Msg;
using test::MsgWhy;
using test::RunUntovix;

using test::PngFile;
using test::PngRgb;
using test::ReadPng;

// The pixels of the 24-bit BMP untovix writes, top row first.
std::vector<PngRgb> BmpPixels(const std::string& s, int& w, int& h) {
  // A file whose size does not fit its header gives an empty list, though w and h may already be
  // set by then. The caller tells this apart by comparing the count with w * h.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  std::vector<PngRgb> px;
  if (s.size() < 54) return px;
  // A BMP has 14 bytes of file header and then its info header: the width is at offset 18, the
  // height at 22, and with no palette the pixels begin at 54.
  w = int(LoadLe32(p + 18));
  h = int(LoadLe32(p + 22));
  // Rows are padded to a multiple of four bytes: a width of 7 takes 21 bytes of colour and a
  // stride of 24.
  const std::size_t stride = (std::size_t(w) * 3 + 3) / 4 * 4;
  // The size must match exactly, so a BMP with a palette, a cut one or one with trailing bytes
  // gives no pixels.
  if (s.size() != 54 + stride * std::size_t(h)) return px;
  for (int y = 0; y < h; ++y) {
    // The rows are stored bottom row first. With h = 3, the top row (y = 0) is the third one
    // stored, at 54 + 2 * stride.
    const uint8_t* row = p + 54 + std::size_t(h - 1 - y) * stride;
    // BMP stores blue, green, red; the order is turned here to match the RGB that libspng gives.
    for (int x = 0; x < w; ++x) px.push_back({row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return px;
}

std::string Sample(const std::string& rel) { return test::ReadFile(std::string(TOVIX_SOURCE_DIR "/") + rel); }

// ---- The aspect ratio through pHYs ----

// Every ratio of two terms up to 255 comes back from the densities written
// for it through tovix's reduction of densities: the same ratio, and the
// same terms when they have no common factor.
TEST(UntovixPngDensity, EveryRatioComesBackThroughTovixsReduction) {
  int checked = 0;
  for (int m = 1; m <= 255; ++m) {
    for (int n = 1; n <= 255; ++n) {
      uint32_t x = 0, y = 0;
      const bool written = untovix::PngDensity(m, n, x, y);
      if (m == n) {
        EXPECT_FALSE(written) << m << ":" << n << " is square";
        continue;
      }
      ASSERT_TRUE(written) << m << ":" << n;
      int16_t rm = 0, rn = 0;
      ReduceAspect(int32_t(x), int32_t(y), rm, rn);
      ASSERT_EQ(int(rm) * n, int(rn) * m) << m << ":" << n << " written as " << x << "," << y << " reads " << rm
                                          << ":" << rn;
      if (std::gcd(m, n) == 1) { ASSERT_EQ((std::array<int, 2>{rm, rn}), (std::array<int, 2>{m, n})) << m << ":" << n; }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 255 * 254);
  uint32_t x = 7, y = 7;
  EXPECT_FALSE(untovix::PngDensity(0, 0, x, y));
  EXPECT_FALSE(untovix::PngDensity(3, 0, x, y));
  EXPECT_FALSE(untovix::PngDensity(0, 2, x, y));
}

// ---- Pixels: the PNG against the BMP of the same PIC ----

struct PixelCase {
  const char* name;
  const char* source;              // under the source tree
  std::vector<std::string> tovix;  // options before the file name
  int depth;                       // of the PIC
  int colourType, bitDepth;        // of the PNG
  std::size_t entries;             // of its palette; 0 for RGB
  // gtest finds this overload by the argument's type and names a failing case with it, where it
  // would otherwise dump the bytes of the struct.
  friend void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }
};

// The colours of the full-colour cases, counted with PIL from the sources
// cut to the depth's top bits: house.bmp 136 at 24 bits, 55 at 16, 42 at 15
// and 24 at 12; rose24.bmp 91 and 70; rgb8.bmp (ImageMagick's) 299, 299, 299
// and 294; rgba8.bmp 249 at 12.
const PixelCase kPixelCases[] = {
    {"HouseType15Depth24", "examples/house.bmp", {"-e"}, 24, 3, 8, 136},
    {"HouseType0Depth16", "examples/house.bmp", {}, 16, 3, 8, 55},
    {"HouseType0Depth15", "examples/house.bmp", {"-c15"}, 15, 3, 8, 42},
    {"HouseType15Depth16", "examples/house.bmp", {"-e", "-c16"}, 16, 3, 8, 55},
    {"HouseType15Depth15", "examples/house.bmp", {"-e", "-c15"}, 15, 3, 8, 42},
    {"HouseType15Depth12", "examples/house.bmp", {"-e", "-c12", "-z"}, 12, 3, 8, 24},
    {"HouseType0Depth8", "examples/house8.bmp", {}, 8, 3, 8, 256},
    {"HouseType15Depth8", "examples/house8.bmp", {"-e"}, 8, 3, 8, 256},
    {"HouseType15Depth8Width3", "examples/house8.bmp", {"-e", "-pb3"}, 8, 3, 8, 256},
    {"HouseType0Depth4", "examples/house4.bmp", {}, 4, 3, 4, 16},
    {"HouseType15Depth4", "examples/house4.bmp", {"-e", "-z", "-pb5"}, 4, 3, 4, 16},
    {"RoseType15Depth24", "tests/data/readers/rose24.bmp", {"-e"}, 24, 3, 8, 91},
    {"RoseType0Depth16", "tests/data/readers/rose24.bmp", {}, 16, 3, 8, 70},
    {"RoseType0Depth8", "tests/data/readers/rose8.bmp", {}, 8, 3, 8, 256},
    {"RoseType15Depth8", "tests/data/readers/rose8.bmp", {"-e"}, 8, 3, 8, 256},
    {"RoseType0Depth4OddWidth", "tests/data/readers/rose4.bmp", {}, 4, 3, 4, 16},
    {"Rgb8Type15Depth24", "tests/data/png/rgb8.bmp", {"-e"}, 24, 2, 8, 0},
    {"Rgb8Type0Depth16", "tests/data/png/rgb8.bmp", {}, 16, 2, 8, 0},
    {"Rgb8Type15Depth15", "tests/data/png/rgb8.bmp", {"-e", "-c15"}, 15, 2, 8, 0},
    {"Rgb8Type15Depth12", "tests/data/png/rgb8.bmp", {"-e", "-c12", "-z"}, 12, 2, 8, 0},
    {"Rgba8Type15Depth12", "tests/data/png/rgba8.bmp", {"-e", "-c12", "-z"}, 12, 3, 8, 249},
};

class UntovixPngPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(UntovixPngPixels, AreTheBmpsAndThePaletteIsWhole) {
  const PixelCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "in.bmp", Sample(c.source));
  std::vector<std::string> args = c.tovix;
  args.push_back("in.bmp");
  const test::RunResult t = test::RunTovix(args, dir.path());
  ASSERT_EQ(t.exitCode, 0) << t.out;
  ASSERT_EQ(RunUntovix({"in"}, dir.path()).exitCode, 0);
  const test::RunResult u = RunUntovix({"-p", "in"}, dir.path());
  ASSERT_EQ(u.exitCode, 0) << u.out;
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"in.BMP", "in.PIC", "in.PNG", "in.bmp"}));

  int w = 0, h = 0;
  const std::vector<PngRgb> bmp = BmpPixels(test::ReadFile(dir / "in.BMP"), w, h);
  ASSERT_EQ(bmp.size(), std::size_t(w) * std::size_t(h));
  EXPECT_EQ(u.out, Msg(kUnPngHead, "in.PIC", "in.PNG") +
                       Msg(kUnSize, w, h, c.depth, unsigned(c.tovix.empty() || c.tovix[0] != "-e" ? 0 : 0x0F)));
  const PngFile png = ReadPng(test::ReadFile(dir / "in.PNG"));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.ihdr.width, uint32_t(w));
  EXPECT_EQ(png.ihdr.height, uint32_t(h));
  EXPECT_EQ(int(png.ihdr.color_type), c.colourType);
  EXPECT_EQ(int(png.ihdr.bit_depth), c.bitDepth);
  EXPECT_EQ(int(png.ihdr.interlace_method), 0);
  EXPECT_EQ(png.rgb, bmp);
  // Nothing but the image: a BMP source has no position, comment or author,
  // and the samples' densities are square.
  std::vector<std::string> types;
  for (const test::PngChunk& k : png.chunks) types.push_back(k.type);
  if (c.colourType == 3) {
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IEND"}));
    // A palette PIC's whole palette; a full-colour picture's own colours,
    // each once and each used.
    ASSERT_EQ(png.plte.size(), c.entries);
    ASSERT_EQ(png.index.size(), bmp.size());
    for (std::size_t i = 0; i < bmp.size(); ++i) ASSERT_EQ(png.plte[std::size_t(png.index[i])], bmp[i]) << i;
    if (c.depth > 8) {
      EXPECT_EQ(std::set<PngRgb>(png.plte.begin(), png.plte.end()).size(), c.entries);
      EXPECT_EQ(std::set<int>(png.index.begin(), png.index.end()).size(), c.entries);
    }
  } else {
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IEND"}));
  }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pics, UntovixPngPixels, ::testing::ValuesIn(kPixelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The palette is written as the PIC holds it, entry by entry, the entries
// no pixel uses included: each widened from its stored bits.
TEST(UntovixPngPalette, HoldsEveryEntryWidened) {
  test::TempDir dir;
  std::vector<uint16_t> words(256);
  // A palette word holds green in bits 11 to 15, red in 6 to 10 and blue in 1 to 5. The factors 7,
  // 1 and 3 make the components run differently, so that swapped ones show: entry 5 has green 3,
  // red 5 and blue 15.
  for (int i = 0; i < 256; ++i) words[std::size_t(i)] = uint16_t((i * 7 & 31) << 11 | (i & 31) << 6 | (i * 3 & 31) << 1);
  test::WriteFile(dir / "A.PIC", test::Cat(test::Type0Header(8, 2, 2, {}, words), {0x01, 0x78, 0x41, 0xC8, 0x00}));
  ASSERT_EQ(RunUntovix({"-p", "A"}, dir.path()).exitCode, 0);
  const PngFile png = ReadPng(test::ReadFile(dir / "A.PNG"));
  ASSERT_TRUE(png.ok);
  // Five bits are widened to eight by repeating the top three below: 0 stays 0, 31 gives 248 | 7 =
  // 255, and 5 gives 40 | 1 = 41.
  auto e5 = [](int v) { return v << 3 | v >> 2; };
  ASSERT_EQ(png.plte.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    const uint16_t w = words[std::size_t(i)];
    // The expected order is red, green, blue, while the word has green on top. Entry 5 must come
    // out as 41, 24, 123.
    EXPECT_EQ(png.plte[std::size_t(i)], (PngRgb{e5(w >> 6 & 31), e5(w >> 11 & 31), e5(w >> 1 & 31)})) << i;
  }
  // Only entries 5 and 7 are used by the pixels; the other 254 can reach the PNG only if the
  // palette is copied whole.
  EXPECT_EQ(png.index, (std::vector<int>{5, 5, 7, 5}));
}

// ---- How the image data are compressed ----

// The settings by the PIC's density: 2 bits a pixel and more is dense, as is
// a file whose size is not known.
TEST(UntovixPngCompression, FollowsTheDensityOfThePic) {
  const untovix::PngCompression rle{1, Z_RLE, SPNG_FILTER_CHOICE_UP}, matches{4, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_UP};
  const untovix::PngCompression fastIndexes{1, Z_DEFAULT_STRATEGY, SPNG_DISABLE_FILTERING};
  const untovix::PngCompression indexes{6, Z_DEFAULT_STRATEGY, SPNG_DISABLE_FILTERING};
  struct Case {
    int16_t depth, width, height;
    uint64_t fileBytes;
    untovix::PngCompression want;
  };
  const Case cases[] = {
      {24, 4096, 4096, 4096 * 4096 / 4, rle},          // exactly 2 bits a pixel
      {24, 4096, 4096, 4096 * 4096 / 4 - 1, matches},  // just under
      {24, 4096, 4096, 0, rle},                        // size not known
      {16, 640, 400, 640 * 400 * 2, rle},
      {15, 640, 400, 1000, matches},
      {12, 32767, 32767, uint64_t(32767) * 32767 / 4 + 1, rle},  // no overflow at the largest size
      {8, 4096, 4096, 4096 * 4096 / 4, fastIndexes},
      {8, 4096, 4096, 4096 * 4096 / 4 - 1, indexes},
      {4, 640, 400, 0, fastIndexes},
      {4, 640, 400, 2000, indexes},
  };
  for (const Case& c : cases) {
    pic::Header h;
    h.depth = c.depth;
    h.width = c.width;
    h.height = c.height;
    EXPECT_EQ(untovix::PngCompressionFor(h, c.fileBytes), c.want)
        << c.depth << " bits, " << c.width << "x" << c.height << ", " << c.fileBytes << " bytes";
  }
  // A full-colour picture written with a palette takes the palette's.
  pic::Header h;
  h.depth = 24;
  h.width = h.height = 4096;
  EXPECT_EQ(untovix::PngCompressionFor(h, 4096 * 4096 / 4, true), fastIndexes);
  EXPECT_EQ(untovix::PngCompressionFor(h, 4096 * 4096 / 4 - 1, true), indexes);
  EXPECT_EQ(untovix::PngCompressionFor(h, 4096 * 4096 / 4 - 1, false), matches);
  h.depth = 12;
  EXPECT_EQ(untovix::PngCompressionFor(h, 0, true), fastIndexes);
}

// The zlib stream of a PNG's image data: the level class its header states
// (FLEVEL: 0 for level 1 and the run-length and Huffman strategies, 1 for
// levels 2 to 5, 2 for level 6) and the filter byte of each row.
struct ImageData {
  bool ok = false;
  int windowBits = 0;
  int flevel = -1;
  std::vector<int> filters;
};

ImageData Inflate(const std::string& idat, std::size_t rowBytes, uint32_t rows) {
  ImageData d;
  if (idat.size() < 2) return d;
  const int cmf = uint8_t(idat[0]), flg = uint8_t(idat[1]);
  d.windowBits = (cmf >> 4) + 8;
  d.flevel = flg >> 6;
  std::string raw((rowBytes + 1) * rows + 1, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return d;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(idat.data()));
  z.avail_in = uInt(idat.size());
  z.next_out = reinterpret_cast<Bytef*>(raw.data());
  z.avail_out = uInt(raw.size());
  const int end = inflate(&z, Z_FINISH);
  const std::size_t got = raw.size() - z.avail_out;
  inflateEnd(&z);
  if (end != Z_STREAM_END || got != (rowBytes + 1) * rows || (cmf & 0x0F) != Z_DEFLATED) return d;
  for (uint32_t y = 0; y < rows; ++y) d.filters.push_back(uint8_t(raw[y * (rowBytes + 1)]));
  d.ok = true;
  return d;
}

struct KindCase {
  const char* name;
  int16_t depth, type0;
  bool dense;      // noise, else wide bands of colour
  bool few;        // a full-colour picture of 256 colours or fewer
  int flevel;      // what the zlib header says of the settings
  int filter;      // every row's: 2 (UP) for RGB, 0 for palette indexes
  int bitDepth;    // of the PNG's samples or indexes
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

// Each depth, dense and sparse; full-colour pictures also with few colours,
// which are written with a palette and take its settings. libspng's
// defaults (level 6, every filter tried row by row on RGB rows) would give
// FLEVEL 2 and filters that change with the rows; sparse palette indexes
// keep its level 6 without filters.
const KindCase kKindCases[] = {
    {"Depth24Dense", 24, 0, true, false, 0, 2, 8},          {"Depth24Sparse", 24, 0, false, false, 1, 2, 8},
    {"Type0Depth16Dense", 16, 1, true, false, 0, 2, 8},     {"Type0Depth16Sparse", 16, 1, false, false, 1, 2, 8},
    {"Depth16Dense", 16, 0, true, false, 0, 2, 8},          {"Depth15Sparse", 15, 0, false, false, 1, 2, 8},
    {"Type0Depth15Dense", 15, 1, true, false, 0, 2, 8},     {"Depth12Dense", 12, 0, true, false, 0, 2, 8},
    {"Depth12Sparse", 12, 0, false, false, 1, 2, 8},        {"Depth8Dense", 8, 0, true, false, 0, 0, 8},
    {"Depth8Sparse", 8, 0, false, false, 2, 0, 8},          {"Type0Depth4Dense", 4, 1, true, false, 0, 0, 4},
    {"Type0Depth4Sparse", 4, 1, false, false, 2, 0, 4},     {"Depth24FewDense", 24, 0, true, true, 0, 0, 8},
    {"Depth24FewSparse", 24, 0, false, true, 2, 0, 8},      {"Type0Depth16FewDense", 16, 1, true, true, 0, 0, 8},
    {"Depth15FewSparse", 15, 0, false, true, 2, 0, 8},      {"Depth12FewSparse", 12, 0, false, true, 2, 0, 8},
};

class UntovixPngKinds : public ::testing::TestWithParam<KindCase> {};

// A colour of 8 bits a component whose top four bits differ for every i
// below 4096, so that the pictures keep their colours at every depth.
uint32_t GridColour(uint32_t i) { return (i % 16 * 17) << 16 | (i / 16 % 16 * 17) << 8 | (i / 256 % 16 * 17); }

// The settings the PIC's density calls for are those the file was written
// with, and the pixels are the BMP's either way.
TEST_P(UntovixPngKinds, AreWrittenWithTheirSettingsAndTheBmpsPixels) {
  const KindCase& c = GetParam();
  test::TempDir dir;
  const int16_t w = 301, h = 120;  // odd: a 4-bit row ends in half a byte
  const int layout = c.depth <= 8 ? c.depth : 24;
  std::mt19937 rng(uint32_t(c.depth * 2 + c.dense));
  std::vector<uint32_t> px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v;
      if (c.few) {
        // 200 colours at random, or 20 in bands.
        v = GridColour(c.dense ? rng() % 200 : uint32_t(y / 24 * 4 + x / 100));
      } else if (c.dense) {
        v = rng();
      } else if (layout == 24) {
        // A colour for each row and band: 480 of them.
        v = GridColour(uint32_t(y * 4 + x / 100));
      } else {
        v = uint32_t((y / 24) * 0x3A2F17 + (x / 100) * 0x112233);
      }
      px.push_back(v & (layout == 24 ? 0xFFFFFF : (1u << layout) - 1));
    }
  }
  std::array<uint8_t, 768> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 53 + 7);
  test::MemImage img = test::MakeImage(int16_t(layout), w, h, px);
  test::PicArgs args;
  args.depth = c.depth;
  args.type0 = c.type0;
  args.palBits = 8;
  args.palette = palette.data();
  args.debugLevel = c.depth == 12 ? 1 : 0;  // TYPE 15 admits 12 bits under -z
  const std::string file = test::EncodeFile(dir / "K.PIC", args, img).file;
  // The picture is on the side of the line the case is about.
  ASSERT_EQ(file.size() * 8 >= std::size_t(w) * h * untovix::kPngDenseBitsPerPixel, c.dense) << file.size() << " bytes";

  ASSERT_EQ(RunUntovix({"K"}, dir.path()).exitCode, 0);
  const test::RunResult r = RunUntovix({"-p", "K"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  int bw = 0, bh = 0;
  const std::vector<PngRgb> bmp = BmpPixels(test::ReadFile(dir / "K.BMP"), bw, bh);
  const PngFile png = ReadPng(test::ReadFile(dir / "K.PNG"));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.rgb, bmp);
  const bool indexed = c.depth <= 8 || c.few;
  EXPECT_EQ(int(png.ihdr.color_type), indexed ? 3 : 2);
  EXPECT_EQ(int(png.ihdr.bit_depth), c.bitDepth);
  if (c.depth <= 8) {
    // The indexes as stored in the PIC.
    ASSERT_EQ(png.index.size(), px.size());
    for (std::size_t i = 0; i < px.size(); ++i) ASSERT_EQ(uint32_t(png.index[i]), px[i]) << i;
  }
  if (c.few) { EXPECT_EQ(png.plte.size(), c.dense ? 200u : 20u); }

  const std::size_t rowBytes = (std::size_t(w) * (indexed ? 1 : 3) * c.bitDepth + 7) / 8;
  const ImageData d = Inflate(png.idat, rowBytes, uint32_t(h));
  ASSERT_TRUE(d.ok) << "the image data inflate to the rows";
  EXPECT_EQ(d.windowBits, 15);
  EXPECT_EQ(d.flevel, c.flevel);
  EXPECT_EQ(d.filters, std::vector<int>(std::size_t(h), c.filter));
}

INSTANTIATE_TEST_SUITE_P(Pics, UntovixPngKinds, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- How many colours a full-colour picture shows ----

struct CountCase {
  const char* name;
  int16_t depth, type0;
  int colours;  // in the picture
  bool early;   // the last colour is the first pixel, else the last one
  int bits;     // of the palette indexes; 0 for RGB
  int16_t width = 67;  // odd: rows of 1, 2 and 4 bits end inside a byte
  int run = 3;         // pixels a run of the other colours
  friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

// At 256 colours and fewer a palette of them, with as few bits as hold
// their indexes; at 257 RGB, whether the count ends in the last pixel (all
// the rows held go out as RGB) or midway (a part of them, the rest as
// decoded).
const CountCase kCountCases[] = {
    {"Depth24One", 24, 0, 1, false, 1},        {"Depth24Two", 24, 0, 2, false, 1},
    {"Depth24Three", 24, 0, 3, false, 2},      {"Depth24Four", 24, 0, 4, false, 2},
    {"Depth24Five", 24, 0, 5, false, 4},       {"Depth24Sixteen", 24, 0, 16, false, 4},
    {"Depth24Seventeen", 24, 0, 17, false, 8}, {"Depth24All256", 24, 0, 256, false, 8},
    {"Depth24All256LastFirst", 24, 0, 256, true, 8}, {"Depth24Over256AtTheEnd", 24, 0, 257, false, 0},
    {"Depth24Over256Midway", 24, 0, 257, true, 0},   {"Type0Depth16Two", 16, 1, 2, false, 1},
    {"Type0Depth16Four", 16, 1, 4, true, 2},         {"Type0Depth16Sixteen", 16, 1, 16, false, 4},
    {"Type0Depth16All256", 16, 1, 256, false, 8},    {"Type0Depth16Over256", 16, 1, 257, false, 0},
    {"Depth16Over256Midway", 16, 0, 257, true, 0},   {"Depth15Three", 15, 0, 3, false, 2},
    {"Depth15Seventeen", 15, 0, 17, true, 8},        {"Depth15All256", 15, 0, 256, false, 8},
    {"Depth15Over256Midway", 15, 0, 257, true, 0},   {"Depth12Five", 12, 0, 5, false, 4},
    {"Depth12All256", 12, 0, 256, false, 8},         {"Depth12Over256AtTheEnd", 12, 0, 257, false, 0},
    // Runs of more than 256 pixels in a row, and of one pixel.
    {"Depth24LongRuns", 24, 0, 9, false, 4, 1001, 600}, {"Depth24LongRunsOver256", 24, 0, 257, false, 0, 1001, 600},
    {"Depth16SinglePixels", 16, 0, 200, true, 8, 67, 1},
};

class UntovixPngColourCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(UntovixPngColourCount, ChoosesPaletteOrRgbWithTheBmpsPixels) {
  const CountCase& c = GetParam();
  test::TempDir dir;
  const int16_t w = c.width, h = int16_t(c.run > 3 ? 260 * c.run / w + 2 : 24);
  const int last = c.early ? 0 : w * h - 1;
  // Runs of the other colours in turn, every one of them shown.
  std::vector<uint32_t> px;
  for (int p = 0; p < w * h; ++p) {
    const int k = c.colours == 1 ? 0 : p == last ? c.colours - 1 : p / c.run * 37 % (c.colours - 1);
    px.push_back(GridColour(uint32_t(k)));
  }
  ASSERT_EQ(std::set<uint32_t>(px.begin(), px.end()).size(), std::size_t(c.colours));
  test::MemImage img = test::MakeImage(24, w, h, px);
  test::PicArgs args;
  args.depth = c.depth;
  args.type0 = c.type0;
  args.debugLevel = c.depth == 12 ? 1 : 0;  // TYPE 15 admits 12 bits under -z
  test::EncodeFile(dir / "C.PIC", args, img);

  ASSERT_EQ(RunUntovix({"C"}, dir.path()).exitCode, 0);
  const test::RunResult r = RunUntovix({"-p", "C"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  int bw = 0, bh = 0;
  const std::vector<PngRgb> bmp = BmpPixels(test::ReadFile(dir / "C.BMP"), bw, bh);
  ASSERT_EQ(bmp.size(), px.size());
  const PngFile png = ReadPng(test::ReadFile(dir / "C.PNG"));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.rgb, bmp);
  std::vector<std::string> types;
  for (const test::PngChunk& k : png.chunks) types.push_back(k.type);
  if (c.bits) {
    EXPECT_EQ(int(png.ihdr.color_type), 3);
    EXPECT_EQ(int(png.ihdr.bit_depth), c.bits);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IEND"}));
    ASSERT_EQ(png.plte.size(), std::size_t(c.colours));
    EXPECT_EQ(std::set<PngRgb>(png.plte.begin(), png.plte.end()).size(), png.plte.size());
    ASSERT_EQ(png.index.size(), bmp.size());
    for (std::size_t i = 0; i < bmp.size(); ++i) ASSERT_EQ(png.plte[std::size_t(png.index[i])], bmp[i]) << i;
  } else {
    EXPECT_EQ(int(png.ihdr.color_type), 2);
    EXPECT_EQ(int(png.ihdr.bit_depth), 8);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IEND"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Pics, UntovixPngColourCount, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UntovixPngColourIndex, CountsToTheLimitAndNoFurther) {
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < 300; ++i) values.push_back(i * 0x010203 & 0xFFFFFF);
  values.insert(values.begin() + 10, values[3]);  // a colour again
  std::vector<uint8_t> out(values.size(), 0xEE);
  untovix::PngColourIndex index;
  EXPECT_FALSE(index.IndexRow(values.data(), values.size(), out.data()));
  ASSERT_EQ(index.Count(), untovix::kPngMostColours);
  // The indexes in the order first met, up to the value that did not fit.
  for (std::size_t x = 0; x < 257; ++x) EXPECT_EQ(out[x], x < 10 ? x : x == 10 ? 3 : x - 1) << x;
  EXPECT_EQ(out[257], 0xEE);
  for (int i = 0; i < untovix::kPngMostColours; ++i) EXPECT_EQ(index.Values()[i], values[std::size_t(i < 10 ? i : i + 1)]) << i;
  // The values known still find their indexes; a new one still has no room.
  EXPECT_TRUE(index.IndexRow(values.data(), 1, out.data()));
  const uint32_t known[] = {values[255], values[0]}, fresh[] = {values[0], values[258]};
  EXPECT_TRUE(index.IndexRow(known, 2, out.data()));
  EXPECT_EQ(out[0], 254);
  EXPECT_EQ(out[1], 0);
  EXPECT_FALSE(index.IndexRow(fresh, 2, out.data()));
  EXPECT_EQ(index.Count(), untovix::kPngMostColours);
}

TEST(UntovixPngColourIndex, IndexesTakeTheFewestBitsThatHoldThem) {
  const std::array<int, 2> cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
  for (const auto& [colours, bits] : cases) EXPECT_EQ(untovix::PngIndexBits(colours), bits) << colours;
}

// ---- What the PIC says about its display ----

struct MetaCase {
  const char* name;
  // A type0 of 1 asks for a TYPE 0 PIC, and 0 for TYPE 15.
  int16_t type0, depth;
  int16_t x, y, aspectX, aspectY;
  // A null comment or author is handed to the encoder as null, not as an empty string.
  const char* comment;  // UTF-8, written in Shift-JIS
  const char* author;
  std::string phys, offs;                     // the chunk bodies, "" for none
  std::vector<std::string> itxt;              // the iTXt bodies in order
  friend void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }
};

// Both pHYs and oFFs have this form: two big-endian 32-bit numbers and a unit byte, nine bytes in
// all. Unit 0 means a bare ratio in pHYs and pixels in oFFs.
std::string Body(uint32_t a, uint32_t b) { return test::Be32(a) + test::Be32(b) + std::string(1, '\0'); }
// The five zero bytes end the keyword, say "not compressed", give compression method 0, and end an
// empty language tag and an empty translated keyword.
std::string Itxt(const std::string& key, const std::string& utf8) { return key + std::string(5, '\0') + utf8; }

// Densities run opposite to the aspect ratio, since a wider pixel means fewer of them per unit of
// length: 3:2 gives Body(2, 3). The terms are swapped but not reduced, so 4:6 gives Body(6, 4). A
// position of -1,-1 or 0,0 gives no oFFs, but 640,-1 does, as 640,0.
const MetaCase kMetaCases[] = {
    {"Type15Ratio3To2Position", 0, 24, 5, 7, 3, 2, nullptr, nullptr, Body(2, 3), Body(5, 7), {}},
    {"Type15Ratio2To1", 0, 24, -1, -1, 2, 1, nullptr, nullptr, Body(2, 1), "", {}},
    {"Type15Ratio1To3", 0, 8, -1, -1, 1, 3, nullptr, nullptr, Body(1, 3), "", {}},
    {"Type15Ratio4To6KeepsTheRatio", 0, 16, -1, -1, 4, 6, nullptr, nullptr, Body(6, 4), "", {}},
    {"Type15SquareAndNoPosition", 0, 24, -1, -1, 5, 5, nullptr, nullptr, "", "", {}},
    {"Type15NegativeTermCountsAsZero", 0, 24, 640, -1, 1, 1, nullptr, nullptr, "", Body(640, 0), {}},
    {"Type15ZeroPositionIsNone", 0, 15, 0, 0, 1, 1, nullptr, nullptr, "", "", {}},
    {"Type15CommentAndAuthor", 0, 24, -1, -1, 1, 1, "a house\r\non the hills", "Tovix", "", "",
     {Itxt("Comment", "a house\r\non the hills"), Itxt("Author", "Tovix")}},
    {"Type15ShiftJisComment", 0, 8, 3, 4, 1, 2, "家の絵 ｶﾅ", "Tovix", Body(1, 2), Body(3, 4),
     {Itxt("Comment", "家の絵 ｶﾅ"), Itxt("Author", "Tovix")}},
    {"Type0PositionTagAndTexts", 1, 8, 12, 34, 1, 1, "comment", "Au", "", Body(12, 34),
     {Itxt("Comment", "comment"), Itxt("Author", "Au")}},
    // A TYPE 0 aspect tag names a kind of screen, not a ratio: no pHYs.
    {"Type0AspectTagGivesNoDensities", 1, 16, -1, -1, 1, 2, nullptr, nullptr, "", "", {}},
    {"Type0Depth4CommentOnly", 1, 4, -1, -1, 1, 1, "only this", nullptr, "", "", {Itxt("Comment", "only this")}},
};

class UntovixPngMeta : public ::testing::TestWithParam<MetaCase> {};

TEST_P(UntovixPngMeta, TravelsInItsChunks) {
  const MetaCase& c = GetParam();
  test::TempDir dir;
  const int16_t w = 7, h = 3;
  // Above 8 bits the source image is always 24-bit and the encoder brings it down to args.depth;
  // at 4 and 8 bits the pixels are palette indexes.
  const int layout = c.depth <= 8 ? c.depth : 24;
  std::vector<uint32_t> px;
  // The mask keeps each value within the layout: with 4 bits an index must stay below 16.
  for (int i = 0; i < w * h; ++i) px.push_back(uint32_t(i * 0x10305) & (layout == 24 ? 0xFFFFFF : (1u << layout) - 1));
  std::array<uint8_t, 768> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 37);
  test::MemImage img = test::MakeImage(layout, w, h, px);
  test::PicArgs args;
  args.depth = c.depth;
  args.type0 = c.type0;
  args.x = c.x;
  args.y = c.y;
  args.aspectX = c.aspectX;
  args.aspectY = c.aspectY;
  args.palBits = 8;
  args.palette = palette.data();
  // These strings must live until EncodeFile returns, because args holds only pointers into them.
  const std::string comment = c.comment ? test::Sjis(c.comment) : "";
  const std::string author = c.author ? test::Sjis(c.author) : "";
  args.comment = c.comment ? comment.c_str() : nullptr;
  args.author = c.author ? author.c_str() : nullptr;
  test::EncodeFile(dir / "M.PIC", args, img);

  const test::RunResult r = RunUntovix({"-p", "M"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const PngFile png = ReadPng(test::ReadFile(dir / "M.PNG"));
  ASSERT_TRUE(png.ok);
  // Body gives "" both for a missing chunk and for an empty one, and the last one if there are
  // several. The count of hits settles which it was.
  int hits = 0;
  EXPECT_EQ(png.Body("pHYs", &hits), c.phys);
  EXPECT_EQ(hits, c.phys.empty() ? 0 : 1);
  EXPECT_EQ(png.Body("oFFs", &hits), c.offs);
  EXPECT_EQ(hits, c.offs.empty() ? 0 : 1);
  std::vector<std::string> itxt;
  for (const test::PngChunk& k : png.chunks) {
    if (k.type == "iTXt") itxt.push_back(k.body);
    // All text must go out as iTXt, whose text is UTF-8; tEXt is Latin-1 and could not hold the
    // Japanese comments.
    EXPECT_NE(k.type, "tEXt");
    EXPECT_NE(k.type, "zTXt");
  }
  EXPECT_EQ(itxt, c.itxt);
  // The chunks libspng reads back agree with the bytes.
  spng_ctx* ctx = spng_ctx_new(0);
  const std::string bytes = test::ReadFile(dir / "M.PNG");
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_phys phys{};
  // libspng returns 0 when the chunk is there and an error when it is not, so success must
  // coincide with an expected body.
  EXPECT_EQ(spng_get_phys(ctx, &phys) == 0, !c.phys.empty());
  spng_offs offs{};
  EXPECT_EQ(spng_get_offs(ctx, &offs) == 0, !c.offs.empty());
  if (!c.offs.empty()) { EXPECT_EQ(offs.unit_specifier, 0) << "pixels"; }
  uint32_t texts = 0;
  // With a null array libspng gives only the number of texts. With no text at all it returns an
  // error, which counts as 0 below.
  const int err = spng_get_text(ctx, nullptr, &texts);
  EXPECT_EQ(err == 0 ? texts : 0u, c.itxt.size());
  spng_ctx_free(ctx);
}

INSTANTIATE_TEST_SUITE_P(Pics, UntovixPngMeta, ::testing::ValuesIn(kMetaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tag block stays out of the comment: only the text after it, and the
// author as the tag holds it; a comment area without tags is all text.
TEST(UntovixPngMeta, TheTagBlockStaysOutOfTheComment) {
  test::TempDir dir;
  const std::vector<uint16_t> pal(256, 0);
  // Here the tags give the position 12,34 and the author "Name"; the text begins after the colon
  // that ends the block.
  test::WriteFile(dir / "A.PIC", test::Cat(test::Type0Header(8, 2, 2, "/MM/XY00120034/MY/AUName/:hello\r\nworld", pal),
                                           {0x01, 0x78, 0x41, 0xC8, 0x00}));
  // This area does not begin with a tag, so the /AU in its middle is ordinary text and must not
  // yield an author.
  test::WriteFile(dir / "B.PIC", test::Cat(test::Type0Header(8, 2, 2, "no tags /AU here", pal),
                                           {0x01, 0x78, 0x41, 0xC8, 0x00}));
  // An author in Shift-JIS (the writer keeps only ASCII, other programs did
  // not), and a byte that is no Shift-JIS character.
  test::WriteFile(dir / "C.PIC", test::Cat(test::Type0Header(8, 2, 2, "/MM/AU" + test::Sjis("作者") + "/:" +
                                                                          test::Sjis("家") + "\xA0\x80!", pal),
                                           {0x01, 0x78, 0x41, 0xC8, 0x00}));
  // All three are converted in one run, and the bad bytes in C must not turn the exit code into a
  // failure.
  ASSERT_EQ(RunUntovix({"-p", "A", "B", "C"}, dir.path()).exitCode, 0);
  const PngFile a = ReadPng(test::ReadFile(dir / "A.PNG"));
  const PngFile b = ReadPng(test::ReadFile(dir / "B.PNG"));
  const PngFile c = ReadPng(test::ReadFile(dir / "C.PNG"));
  std::vector<std::string> ta, tb, tc;
  for (const test::PngChunk& k : a.chunks)
    if (k.type == "iTXt") ta.push_back(k.body);
  for (const test::PngChunk& k : b.chunks)
    if (k.type == "iTXt") tb.push_back(k.body);
  for (const test::PngChunk& k : c.chunks)
    if (k.type == "iTXt") tc.push_back(k.body);
  // Each of the bytes A0 and 80 becomes one U+FFFD (EF BF BD in UTF-8), and the "!" after them
  // survives, so a bad byte does not swallow its neighbour.
  EXPECT_EQ(tc, (std::vector<std::string>{Itxt("Comment", "家\xEF\xBF\xBD\xEF\xBF\xBD!"), Itxt("Author", "作者")}));
  EXPECT_EQ(ta, (std::vector<std::string>{Itxt("Comment", "hello\r\nworld"), Itxt("Author", "Name")}));
  EXPECT_EQ(a.Body("oFFs"), Body(12, 34));
  EXPECT_EQ(a.Body("pHYs"), "");
  EXPECT_EQ(tb, (std::vector<std::string>{Itxt("Comment", "no tags /AU here")}));
  EXPECT_EQ(b.Body("oFFs"), "");
}

// ---- The command line ----

std::vector<uint8_t> SmallPic() {
  // A 2 × 2 PIC of TYPE 0 at 8 bits. Its last byte is the closing byte that the decoder asks for;
  // the damaged files below are made by cutting this one from the end.
  return test::Cat(test::Type0Header(8, 2, 2), {0x01, 0x78, 0x41, 0xC8, 0x00});
}

// The size, depth and type are fixed here to those of SmallPic, so this serves no other picture.
std::string PngHead(const std::string& in, const std::string& out) {
  return Msg(kUnPngHead, in.c_str(), out.c_str()) + Msg(kUnSize, 2, 2, 8, 0u);
}

TEST(UntovixPngCommand, WritesAPngBesideTheInput) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  test::WriteFile(dir / "sub/X.PIC", SmallPic());
  test::WriteFile(dir / "sub/y.pic", SmallPic());
  // The pattern has to match both .PIC and .pic.
  test::RunResult r = RunUntovix({"-P", "sub/*"}, dir.path());  // either case
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Only the extension is replaced, and always by upper-case .PNG; the stem keeps its case.
  EXPECT_EQ(test::ListDir(dir / "sub"), (std::vector<std::string>{"X.PIC", "X.PNG", "y.PNG", "y.pic"}));
  EXPECT_NE(r.out.find(PngHead("sub/X.PIC", "sub/X.PNG")), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[PIC->BMP]"), std::string::npos);
  // The output is spelled out rather than built from the message constants, so a change to their
  // wording fails here.
  EXPECT_EQ(r.out, test::Sjis("[PIC->PNG] sub/X.PIC -> sub/X.PNG\n           ｻｲｽﾞ   2*2     8ﾋﾞｯﾄ色  Type=00\n"
                              "[PIC->PNG] sub/y.pic -> sub/y.PNG\n           ｻｲｽﾞ   2*2     8ﾋﾞｯﾄ色  Type=00\n"));
}

// With -i as well, the headers are described and nothing is written.
TEST(UntovixPngCommand, InfoWinsOverPng) {
  test::TempDir dir;
  test::WriteFile(dir / "A.PIC", SmallPic());
  // The output of -i alone is the yardstick: adding -p must not change a byte of it.
  const std::string info = RunUntovix({"-i", "A"}, dir.path()).out;
  // The options are tried in both orders, and before and after the file name.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-p", "-i", "A"}, {"A", "-i", "-p"}}) {
    test::RunResult r = RunUntovix(args, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, info);
  }
  // One look at the end covers all three runs, since none of them may write a file.
  EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"A.PIC"});
}

// The output name A.PNG differs from the input A.png only in case, and that already counts as the
// same file, even where the file system would keep them apart.
TEST(UntovixPngCommand, RefusesToWriteOverItsInput) {
  test::TempDir dir;
  const std::vector<uint8_t> pic = SmallPic();
  test::WriteFile(dir / "A.png", pic);
  test::RunResult r = RunUntovix({"-p", "A.png"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  // No heading line comes first, so the refusal precedes any report of a conversion.
  EXPECT_EQ(r.out, "A.png: " + Msg(kOutputIsInput, "A.PNG"));
  const std::string in = test::ReadFile(dir / "A.png");
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.end()), pic);
}

// A damaged PIC leaves no PNG and no temporary file, and an existing PNG as
// it was even with -f; a good one then replaces it.
TEST(UntovixPngCommand, DamagedFilesLeaveNothingAndKeepAnOlderPng) {
  const std::vector<uint8_t> good = SmallPic();
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::string out;
  };
  const Case cases[] = {
      {"Empty", {}, "A.PIC: " + std::string(kPicShortHeader)},
      {"CutInPixels", std::vector<uint8_t>(good.begin(), good.end() - 3), PngHead("A.PIC", "A.PNG") + "A.PIC: " + kPicShortData},
      {"NoClosingByte", std::vector<uint8_t>(good.begin(), good.end() - 1),
       PngHead("A.PIC", "A.PNG") + "A.PIC: " + kPicNoEndByte},
  };
  for (const Case& c : cases) {
    for (bool older : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (older ? " over an older PNG" : ""));
      test::TempDir dir;
      test::WriteFile(dir / "A.PIC", c.file);
      if (older) test::WriteFile(dir / "A.PNG", "an older picture");
      test::RunResult r = RunUntovix({"-p", "-f", "A.PIC"}, dir.path());
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(test::ListDir(dir.path()), older ? (std::vector<std::string>{"A.PIC", "A.PNG"})
                                                 : std::vector<std::string>{"A.PIC"});
      if (older) { EXPECT_EQ(test::ReadFile(dir / "A.PNG"), "an older picture"); }
    }
  }
  test::TempDir dir;
  test::WriteFile(dir / "A.PIC", good);
  test::WriteFile(dir / "A.PNG", "an older picture");
  EXPECT_EQ(RunUntovix({"-p", "-f", "A"}, dir.path()).exitCode, 0);
  EXPECT_TRUE(ReadPng(test::ReadFile(dir / "A.PNG")).ok);
}

TEST(UntovixPngCommand, ADirectoryAtThePngNameIsRefused) {
  test::TempDir dir;
  test::WriteFile(dir / "A.PIC", SmallPic());
  test::WriteFile(dir / "B.PIC", SmallPic());
  std::filesystem::create_directory(dir / "A.PNG");
  test::RunResult r = RunUntovix({"-p", "-f", "A", "B"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, PngHead("A.PIC", "A.PNG") + MsgWhy("Is a directory", kFileOpenFailed, "A.PNG") +
                       PngHead("B.PIC", "B.PNG"));
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"A.PIC", "A.PNG", "B.PIC", "B.PNG"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "A.PNG"));
}

TEST(UntovixPngCommand, AReadOnlyPngIsRefusedAndKept) {
  if (!test::PermissionsApply()) GTEST_SKIP() << "file permissions do not bind the test processes";
  test::TempDir dir;
  test::WriteFile(dir / "A.PIC", SmallPic());
  test::WriteFile(dir / "A.PNG", "an older picture");
  ASSERT_EQ(chmod((dir / "A.PNG").c_str(), 0444), 0);
  test::RunLimits limits;
  limits.noDacOverride = true;
  test::RunResult r = test::RunProgramLimited(UNTOVIX_BIN, {"-p", "-f", "A"}, dir.path(), limits);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, PngHead("A.PIC", "A.PNG") + MsgWhy("Permission denied", kFileOpenFailed, "A.PNG"));
  EXPECT_EQ(test::ReadFile(dir / "A.PNG"), "an older picture");
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"A.PIC", "A.PNG"}));
}

// A PNG that cannot be written whole (the file size limit stops it, as a
// full disk would) is reported and leaves the older one as it was.
TEST(UntovixPngCommand, AWriteThatFailsLeavesTheOlderPng) {
  test::TempDir dir;
  std::mt19937 rng(7);
  const int16_t w = 96, h = 64;  // noise: the PNG is far larger than the limit
  std::vector<uint32_t> px;
  for (int i = 0; i < w * h; ++i) px.push_back(rng() & 0xFFFFFF);
  test::MemImage img = test::MakeImage(24, w, h, px);
  test::PicArgs args;
  args.depth = 24;
  args.type0 = 0;
  test::EncodeFile(dir / "A.PIC", args, img);
  test::WriteFile(dir / "A.PNG", "an older picture");
  test::RunLimits limits;
  limits.maxFileBytes = 8192;
  ASSERT_LT(limits.maxFileBytes, long(std::filesystem::file_size(dir / "A.PIC")));
  test::RunResult r = test::RunProgramLimited(UNTOVIX_BIN, {"-p", "-f", "A"}, dir.path(), limits);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Msg(kUnPngHead, "A.PIC", "A.PNG") + Msg(kUnSize, w, h, 24, 0x0Fu) +
                       MsgWhy("File too large", kUnWriteError, "A.PNG"));
  EXPECT_EQ(test::ReadFile(dir / "A.PNG"), "an older picture");
  EXPECT_EQ(test::ListDir(dir.path()), (std::vector<std::string>{"A.PIC", "A.PNG"}));
}

// Every allocation of the conversion fails in turn, the encoder's own
// through the seam included: each failure is reported and leaves no file.
// For a palette PIC, and for full-colour ones whose colours are counted:
// few (the indexes held, then written), and many, the count ending midway
// (the rows held written as RGB).
TEST(UntovixPngMemory, EachFailedAllocationIsReportedAndLeavesNothing) {
  struct Case {
    const char* name;
    int colours;  // of a 24-bit picture; 0 for the palette PIC
    long least;   // allocations at least
  };
  for (const Case& c : {Case{"Palette", 0, 3}, Case{"FewColours", 20, 5}, Case{"ManyColours", 600, 5}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string in = dir / "A.PIC", out = dir / "A.PNG";
    if (c.colours == 0) {
      test::WriteFile(in, SmallPic());
    } else {
      // 60 rows of 40: the first rows hold fewer than 256 colours.
      const int16_t w = 40, h = 60;
      std::vector<uint32_t> px;
      for (int p = 0; p < w * h; ++p) px.push_back(GridColour(uint32_t(p / 4 % c.colours)));
      test::MemImage img = test::MakeImage(24, w, h, px);
      test::PicArgs args;
      args.depth = 24;
      args.type0 = 0;
      test::EncodeFile(in, args, img);
    }
    long n = 1;
    for (;; ++n) {
      ASSERT_LT(n, 1000) << "the conversion never succeeds";
      std::string text;
      int result;
      {
        test::CaptureMessages messages;
        alloc_seam::FailAt(n);
        result = untovix::ConvertPng(in, out);
        alloc_seam::Reset();
        text = messages.Text();
      }
      if (result == 0) break;
      SCOPED_TRACE("allocation " + std::to_string(n));
      const bool memory = text.find(kOutOfMemory) != std::string::npos ||
                          text.find(Msg(kMemAllocFailed, 1, 1).substr(0, 8)) != std::string::npos;
      EXPECT_TRUE(memory) << text;
      EXPECT_EQ(test::ListDir(dir.path()), std::vector<std::string>{"A.PIC"});
    }
    EXPECT_GT(n, c.least) << "the encoder's allocations go through the seam";
    const PngFile png = ReadPng(test::ReadFile(out));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(int(png.ihdr.color_type), c.colours > 256 ? 2 : 3);
  }
}

}  // namespace
}  // namespace tovix
