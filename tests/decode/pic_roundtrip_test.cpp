// The writer's output decoded again: every depth and header kind gives back
// the colour values the writer was given.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"
#include "pic/pic_decode.h"
#include "pic/pic_test_util.h"
#include "support/pic_colour.h"
#include "support/test_support.h"

namespace tovix {
namespace {

// The stored value of a 0xGGRRBB pixel at each depth, as the writer's
// colour layouts describe it.
uint32_t Stored(int depth, uint32_t grb) {
  if (depth != 12 && depth != 15 && depth != 16) return grb;
  return test::PicColour(depth, grb >> 16, grb >> 8, grb);
}

struct RoundCase {
  const char* name;
  int16_t depth;       // asked of pic::Open
  int16_t type0;
  int16_t written;     // the depth the file gets
  int16_t layout;      // row layout of the source: 4, 8 or 24
  int16_t debugLevel;  // 1 admits TYPE 15 at depths 4 and 12
};

void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }

const RoundCase kCases[] = {
    {"Type0Depth4", 4, 1, 4, 4, 0},      {"Type0Depth8", 8, 1, 8, 8, 0},
    {"Type0Depth15", 15, 1, 15, 24, 0},  {"Type0Depth16", 16, 1, 16, 24, 0},
    {"Type0Depth12As15", 12, 1, 15, 24, 0}, {"Type0Depth24As16", 24, 1, 16, 24, 0},
    {"Type15Depth8", 8, 0, 8, 8, 0},     {"Type15Depth15", 15, 0, 15, 24, 0},
    {"Type15Depth16", 16, 0, 16, 24, 0}, {"Type15Depth24", 24, 0, 24, 24, 0},
    {"Type15Depth4", 4, 0, 4, 4, 1},     {"Type15Depth12", 12, 0, 12, 24, 1},
};

// Pixels in raster order: areas of a few colours with ragged left edges, so
// chains of every step occur, with some noise for cache misses.
std::vector<uint32_t> Picture(std::mt19937& rng, int layout, int w, int h, int colours) {
  std::vector<uint32_t> pool;
  const uint32_t mask = layout == 4 ? 0x0F : layout == 8 ? 0xFF : 0xFFFFFF;
  for (int i = 0; i < colours; ++i) pool.push_back(rng() & mask);
  std::vector<uint32_t> px;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int band = (x + int(rng() % 3) - 1 + y / 3) / 4;
      uint32_t c = pool[std::size_t(band) % pool.size()];
      if (rng() % 16 == 0) c = pool[rng() % pool.size()];
      px.push_back(c);
    }
  }
  return px;
}

class PicRoundTrip : public ::testing::TestWithParam<RoundCase> {};

TEST_P(PicRoundTrip, DecodesToTheWrittenColourValues) {
  const RoundCase& c = GetParam();
  test::TempDir dir;
  std::mt19937 rng(uint32_t(c.depth * 31 + c.type0));
  std::array<uint8_t, 768> palette{};
  for (auto& v : palette) v = uint8_t(rng());
  struct Shape {
    int w, h, colours;
  };
  // The widest rows give most runs eight pixels of room or more, each
  // pixel of them marked or not.
  for (Shape s : {Shape{1, 1, 1}, Shape{7, 1, 3}, Shape{1, 9, 2}, Shape{13, 9, 4}, Shape{40, 30, 3},
                  Shape{33, 20, 300}, Shape{301, 24, 9}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    std::vector<uint32_t> px = Picture(rng, c.layout, s.w, s.h, s.colours);
    test::MemImage img = test::MakeImage(c.layout, int16_t(s.w), int16_t(s.h), px);
    test::PicArgs args;
    args.depth = c.depth;
    args.type0 = c.type0;
    args.debugLevel = c.debugLevel;
    args.palBits = int16_t(1 + rng() % 8);
    args.palette = palette.data();
    test::Encoded e = test::EncodeFile(dir / "R.PIC", args, img);
    std::vector<uint8_t> file(e.file.begin(), e.file.end());

    pic::Image image;
    Status error;
    ASSERT_TRUE(pic::DecodeImage(file, image, error)) << error;
    EXPECT_EQ(image.header.depth, c.written);
    EXPECT_EQ(image.header.extended, c.type0 == 0);
    EXPECT_EQ(image.header.width, s.w);
    EXPECT_EQ(image.header.height, s.h);
    EXPECT_EQ(image.extraBytes, 0u);
    EXPECT_LE(image.maxChainSteps, s.h - 1);
    std::vector<uint32_t> expected;
    for (uint32_t v : px) expected.push_back(Stored(c.written, v));
    EXPECT_EQ(image.pixels, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, PicRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

const RoundCase kPaletteCases[] = {
    {"Type0Depth4", 4, 1, 4, 4, 0},
    {"Type0Depth8", 8, 1, 8, 8, 0},
    {"Type15Depth8", 8, 0, 8, 8, 0},
    {"Type15Depth4", 4, 0, 4, 4, 1},
};

class PicRoundTripPalette : public ::testing::TestWithParam<RoundCase> {};

TEST_P(PicRoundTripPalette, ComesBackInItsStoredForm) {
  const RoundCase& c = GetParam();
  test::TempDir dir;
  std::mt19937 rng(uint32_t(c.depth));
  std::array<uint8_t, 768> palette{};
  for (auto& v : palette) v = uint8_t(rng());
  for (int16_t b = 1; b <= 8; ++b) {
    test::MemImage img = test::MakeImage(c.layout, 2, 1, {1, 2});
    test::PicArgs args;
    args.depth = c.depth;
    args.type0 = c.type0;
    args.debugLevel = c.debugLevel;
    args.palBits = b;
    args.palette = palette.data();
    test::Encoded e = test::EncodeFile(dir / "P.PIC", args, img);
    pic::Image image;
    Status error;
    ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(e.file.begin(), e.file.end()), image, error)) << error;
    const std::size_t entries = std::size_t(1) << c.depth;
    for (std::size_t i = 0; i < entries; ++i) {
      uint8_t r = palette[3 * i], g = palette[3 * i + 1], bl = palette[3 * i + 2];
      if (c.type0) {
        ASSERT_EQ(image.header.palette0.size(), entries);
        EXPECT_EQ(image.header.palette0[i], (g & 0xF8) * 256 + (r & 0xF8) * 8 + (bl & 0xF8) / 4) << i;
        pic::Rgb rgb = pic::ExpandColour(image.header, uint32_t(i));
        EXPECT_EQ(rgb, (pic::Rgb{pic::ExpandBits(r >> 3, 5), pic::ExpandBits(g >> 3, 5),
                               pic::ExpandBits(bl >> 3, 5)}));
      } else {
        ASSERT_EQ(image.header.palette15.size(), entries);
        EXPECT_EQ(image.header.palBits, b);
        std::array<uint8_t, 3> stored = {uint8_t(g >> (8 - b)), uint8_t(r >> (8 - b)), uint8_t(bl >> (8 - b))};
        EXPECT_EQ(image.header.palette15[i], stored) << i;
      }
    }
    if (c.type0) break;  // the palette words do not depend on -pb
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, PicRoundTripPalette, ::testing::ValuesIn(kPaletteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PicRoundTripHeader, PositionAspectAuthorAndCommentComeBack) {
  test::TempDir dir;
  std::array<uint8_t, 768> palette{};
  struct Case {
    int16_t type0;
    int16_t x, y, ax, ay;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{1, 12, 34, 1, 2, {"/MM", "/XY", "/MY", "/AU", "/:"}},
                        Case{0, 5, 7, 4, 3, {"/MM", "/AU", "/:"}}}) {
    test::MemImage img = test::MakeImage(8, 3, 2, {1, 2, 3, 4, 5, 6});
    test::PicArgs args;
    args.type0 = c.type0;
    args.x = c.x;
    args.y = c.y;
    args.aspectX = c.ax;
    args.aspectY = c.ay;
    args.palette = palette.data();
    args.comment = "hello";
    args.author = "  Ab Cd ";
    test::Encoded e = test::EncodeFile(dir / "H.PIC", args, img);
    pic::Image image;
    Status error;
    ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(e.file.begin(), e.file.end()), image, error)) << error;
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    pic::Tags tags = pic::ParseTags(image.header.comment);
    EXPECT_TRUE(tags.present);
    EXPECT_EQ(tags.names, c.names);
    EXPECT_EQ(tags.author, "Ab Cd");
    EXPECT_EQ(std::string(tags.text.begin(), tags.text.end()), "hello");
    if (c.type0) {
      EXPECT_TRUE(tags.hasPos);
      EXPECT_EQ(tags.xPos, c.x);
      EXPECT_EQ(tags.yPos, c.y);
      EXPECT_EQ(tags.aspect, "/MY");
      EXPECT_EQ(image.header.mode, 0);
    } else {
      EXPECT_FALSE(tags.hasPos);
      EXPECT_EQ(image.header.xPos, c.x);
      EXPECT_EQ(image.header.yPos, c.y);
      EXPECT_EQ(image.header.aspectX, c.ax);
      EXPECT_EQ(image.header.aspectY, c.ay);
      EXPECT_EQ(image.header.mode, 0x1F);
    }
  }
}

// Pictures whose chains and runs take the decoder's longer ways: chains that
// start far down and reach deeper than any before them while marks wait in
// the rows between, and long runs through rows with few marks, where a mark
// of another colour takes the run over.
struct ShapeCase {
  const char* name;
  int16_t layout;  // 8 or 24
  int16_t depth;   // as written, TYPE 15
  int w, h;
  uint32_t (*colour)(int x, int y);
  int minChain;    // the deepest chain is at least this long
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// Four stripes on a background where every pixel starts a chain that runs
// diagonally; stripe k covers columns 4k .. 4k + 3 from row top[k] to row
// bottom[k] - 1, so its chain is bottom - top - 1 steps long.
uint32_t DeepStripes(int x, int y) {
  static const int top[] = {3, 20, 37, 50}, bottom[] = {26, 61, 111, 200};
  const int k = x / 4;
  if (k < 4 && y >= top[k] && y < bottom[k]) return uint32_t(0x20 + k * 0x31);
  return uint32_t(10 + (x * 7 + y * 3) % 5);
}

// Three wide areas, one border slanting right by one or two pixels a row,
// and two dots a row that end runs at changing places.
uint32_t WideAreas(int x, int y) {
  if (x == 10 + y * 7 % 50 || x == 390 - y % 5) return 0x00FF40;
  if (x < 150 + y * 3 / 2) return 0x102030;
  if (x < 300) return 0xC0C0C0;
  return 0x7F0011;
}

const ShapeCase kShapes[] = {
    {"DeepChainsStartingLowDown8", 8, 8, 24, 200, DeepStripes, 148},
    {"DeepChainsStartingLowDown24", 24, 24, 24, 200, DeepStripes, 148},
    // So wide that the window holds only two rows of marks.
    {"DeepChainsInAWideImage8", 8, 8, 20000, 24, DeepStripes, 20},
    {"LongRunsThroughFewMarks8", 8, 8, 400, 40, WideAreas, 39},
    {"LongRunsThroughFewMarks16", 24, 16, 400, 40, WideAreas, 39},
    {"LongRunsThroughFewMarks24", 24, 24, 400, 40, WideAreas, 39},
};

class PicRoundTripShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PicRoundTripShape, DecodesToTheWrittenColourValues) {
  const ShapeCase& c = GetParam();
  test::TempDir dir;
  std::vector<uint32_t> px;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) px.push_back(c.colour(x, y) & (c.layout == 8 ? 0xFF : 0xFFFFFF));
  test::MemImage img = test::MakeImage(c.layout, int16_t(c.w), int16_t(c.h), px);
  std::array<uint8_t, 768> palette{};
  test::PicArgs args;
  args.depth = c.depth;
  args.type0 = 0;
  args.palette = palette.data();
  test::Encoded e = test::EncodeFile(dir / "S.PIC", args, img);
  pic::Image image;
  Status error;
  ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(e.file.begin(), e.file.end()), image, error)) << error;
  std::vector<uint32_t> expected;
  for (uint32_t v : px) expected.push_back(Stored(c.depth, v));
  EXPECT_EQ(image.pixels, expected);
  EXPECT_GE(image.maxChainSteps, c.minChain);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PicRoundTripShape, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// The writer's warning that it keeps only four rows.
std::string Msg4Rows() {
  char text[200];
  std::snprintf(text, sizeof text, kRingFallback, 4);
  return text;
}

// Thirty rows of vertical stripes: every run's chain could go to the bottom.
test::MemImage Stripes(std::vector<uint32_t>& px) {
  px.clear();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 8; ++x) px.push_back(uint32_t(x / 2 + 1));
  return test::MakeImage(8, 8, 30, px);
}

TEST(PicRoundTripRing, ChainsReachAsFarAsTheRowsInMemory) {
  test::TempDir dir;
  std::array<uint8_t, 768> palette{};
  test::PicArgs args;
  args.palette = palette.data();
  std::vector<uint32_t> px;

  test::MemImage full = Stripes(px);
  test::Encoded e = test::EncodeFile(dir / "F.PIC", args, full);
  pic::Image image;
  Status error;
  ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(e.file.begin(), e.file.end()), image, error)) << error;
  EXPECT_EQ(image.pixels, px);
  EXPECT_EQ(image.maxChainSteps, 29);

  // Count what the writer allocates before its row buffers, then let only
  // four row buffers succeed.
  test::MemImage one = test::MakeImage(8, 8, 1, std::vector<uint32_t>(8, 1));
  const long beforeRows = test::EncodeFile(dir / "O.PIC", args, one).encodeAllocs - 1;
  test::MemImage ring = Stripes(px);
  test::PicArgs ringArgs = args;
  ringArgs.failAt = beforeRows + 5;
  e = test::EncodeFile(dir / "G.PIC", ringArgs, ring);
  EXPECT_NE(e.messages.find(Msg4Rows()), std::string::npos) << e.messages;
  ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(e.file.begin(), e.file.end()), image, error)) << error;
  EXPECT_EQ(image.pixels, px);
  EXPECT_EQ(image.maxChainSteps, 3);
}

}  // namespace
}  // namespace tovix
