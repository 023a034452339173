// Encoded images read back by the library's decoder: long random images at
// every depth and header kind, the worked images, and the ring fallback.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "common/mem.h"
#include "pic/pic_decode.h"
#include "pic/pic_test_util.h"
#include "pic/pic_writer.h"
#include "support/pic_colour.h"
#include "support/test_support.h"

namespace tovix {
namespace {

// The colour value the writer keeps for a source value (see MakeImage).
uint32_t Stored(int16_t depth, uint32_t v) {
  // Indexed and 24-bit values come back unchanged. The depths between are reduced, so the expected
  // value goes through the same kind of reduction, with v split into its three bytes.
  if (depth <= 8 || depth == 24) return v;
  return test::PicColour(depth, v >> 16, v >> 8, v);
}

// Palette sizes of 2, 40 and 4000 draws. Draws can repeat, and at 4 bits there are only 16 values
// to draw from.
enum class Colours { kFew, kSome, kMany };

// Builds an image that compresses: of eight equal chances, three copy the left pixel, three the
// one above and two draw a fresh colour. In the first column a left copy falls through to the
// pixel above, and the very first pixel is always drawn. The result depends only on the
// generator's state, so equal seeds give equal images.
std::vector<uint32_t> MakePixels(std::mt19937& rng, int16_t depth, int w, int h, Colours kind) {
  uint32_t mask = depth == 4 ? 0xF : depth == 8 ? 0xFF : 0xFFFFFF;
  std::vector<uint32_t> set;
  std::size_t n = kind == Colours::kFew ? 2 : kind == Colours::kSome ? 40 : 4000;
  for (std::size_t i = 0; i < n; ++i) set.push_back(rng() & mask);
  std::vector<uint32_t> px(std::size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::size_t i = std::size_t(y) * w + x;
      uint32_t r = rng() % 8;
      if (r < 3 && x > 0) {
        px[i] = px[i - 1];  // runs
      } else if (r < 6 && y > 0) {
        px[i] = px[i - w];  // vertical edges, for chains
      } else {
        px[i] = set[rng() % set.size()];
      }
    }
  }
  return px;
}

struct RoundTrip {
  int16_t depth;
  int16_t type0;
  int16_t width, height;
  Colours colours;
};

// Builds names such as D8T0_161x120Some. Test names must be unique and hold only letters, digits
// and underscores, so each field of the case goes in.
std::string Name(const ::testing::TestParamInfo<RoundTrip>& info) {
  const RoundTrip& c = info.param;
  const char* k = c.colours == Colours::kFew ? "Few" : c.colours == Colours::kSome ? "Some" : "Many";
  return "D" + std::to_string(c.depth) + (c.type0 ? "T0_" : "T15_") + std::to_string(c.width) + "x" +
         std::to_string(c.height) + k;
}

class Decodes : public ::testing::TestWithParam<RoundTrip> {
 protected:
  test::TempDir dir;
};

TEST_P(Decodes, BackToTheSameImage) {
  RoundTrip c = GetParam();
  // 4 bits as TYPE 15, and 12 bits, only under -z.
  const int16_t debugLevel = (c.depth == 4 && !c.type0) || c.depth == 12 ? 1 : 0;
  // A fixed seed makes a failure repeatable. The header kind is left out of it, so TYPE 0 and TYPE
  // 15 are tried with the same pixels.
  std::mt19937 rng(c.depth * 7919 + c.width * 31 + c.height + int(c.colours));
  std::vector<uint32_t> px = MakePixels(rng, c.depth, c.width, c.height, c.colours);
  std::array<uint8_t, 768> pal{};
  for (auto& b : pal) b = uint8_t(rng());
  // Direct-colour depths all start from a 24-bit source, and the encoder reduces it to the depth
  // asked for.
  test::MemImage img = test::MakeImage(c.depth <= 8 ? c.depth : 24, c.width, c.height, px);
  test::Encoded e = test::EncodeFile(dir / "rt.pic",
                                     {.depth = c.depth, .type0 = c.type0, .palBits = 6,
                                      .palette = c.depth <= 8 ? pal.data() : nullptr, .debugLevel = debugLevel},
                                     img);
  pic::Image out;
  Status error;
  ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(e.file.begin(), e.file.end()), out, error)) << error;
  // TYPE 0 stores 24 bits as 16, so the pixels are then compared after reduction to 16 bits, not
  // with their source values.
  int16_t depth = c.type0 && c.depth == 24 ? 16 : c.type0 && c.depth == 12 ? 15 : c.depth;
  EXPECT_EQ(out.header.depth, depth);
  EXPECT_EQ(out.header.width, c.width);
  EXPECT_EQ(out.header.height, c.height);
  EXPECT_EQ(out.header.extended, !c.type0);
  ASSERT_EQ(out.pixels.size(), px.size());
  for (std::size_t i = 0; i < px.size(); ++i) {
    ASSERT_EQ(out.pixels[i], Stored(depth, px[i]))
        << "pixel (" << i % c.width << "," << i / c.width << ")";
  }
  // A chain goes down one row at a time and can start no higher than the first row. A single-row
  // image therefore allows no steps.
  EXPECT_LE(out.maxChainSteps, c.height - 1);
  // The decoder must use up the file exactly, with nothing left after the image.
  EXPECT_EQ(out.extraBytes, 0u);
  if (c.depth <= 8 && c.type0) {
    ASSERT_EQ(out.header.palette0.size(), std::size_t(1) << c.depth);
    for (std::size_t i = 0; i < out.header.palette0.size(); ++i) {
      // The same packing as in the header: five bits each of green, red and blue from the top,
      // with the lowest bit zero.
      uint16_t want = uint16_t((pal[i * 3 + 1] & 0xF8) * 256 + (pal[i * 3] & 0xF8) * 8 + (pal[i * 3 + 2] & 0xF8) / 4);
      ASSERT_EQ(out.header.palette0[i], want) << i;
    }
  }
  if (c.depth <= 8 && !c.type0) {
    EXPECT_EQ(out.header.palBits, 6);
    ASSERT_EQ(out.header.palette15.size(), std::size_t(1) << c.depth);
    for (std::size_t i = 0; i < out.header.palette15.size(); ++i) {
      // Six-bit entries keep the top bits of each byte, in green, red, blue order: 0xFF becomes 63
      // and 3 becomes 0.
      std::array<uint8_t, 3> want{uint8_t(pal[i * 3 + 1] >> 2), uint8_t(pal[i * 3] >> 2),
                                  uint8_t(pal[i * 3 + 2] >> 2)};
      ASSERT_EQ(out.header.palette15[i], want) << i;
    }
  }
}

// Crosses 11 kinds with 3 sizes and 3 colour sets, 99 cases in all. Height 300 allows very long
// chains, and the single row allows none.
std::vector<RoundTrip> Cases() {
  std::vector<RoundTrip> cases;
  struct Kind {
    int16_t depth, type0;
  };
  struct Size {
    int16_t w, h;
  };
  for (Kind k : {Kind{4, 1}, Kind{4, 0}, Kind{8, 1}, Kind{8, 0}, Kind{12, 0}, Kind{15, 1}, Kind{15, 0},
                 Kind{16, 1}, Kind{16, 0}, Kind{24, 0}, Kind{24, 1}}) {
    // Long single rows and columns, and an odd width over many rows; the
    // decoder's own round trips cover the small shapes.
    for (Size s : {Size{1, 300}, Size{301, 1}, Size{161, 120}}) {
      for (Colours c : {Colours::kFew, Colours::kSome, Colours::kMany}) {
        cases.push_back({k.depth, k.type0, s.w, s.h, c});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Random, Decodes, ::testing::ValuesIn(Cases()), Name);

// The worked images, read back.
TEST(DecodesWorked, SmallImages) {
  test::TempDir dir;
  struct Case {
    int16_t depth, w, h;
    std::vector<uint32_t> px;
    // The most steps a chain takes. In these images it reaches height - 1: 1 for two rows, 2 for
    // three.
    int chain;
  };
  std::array<uint8_t, 768> pal{};
  // In the 2 x 2 image only the 7 breaks the field of 5s. The second image is one flat colour, and
  // the third has two constant columns.
  for (Case c : {Case{8, 2, 2, {5, 5, 7, 5}, 1}, Case{8, 4, 3, std::vector<uint32_t>(12, 3), 2},
                 Case{4, 2, 3, {10, 11, 10, 11, 10, 11}, 2}}) {
    test::MemImage img = test::MakeImage(c.depth, c.w, c.h, c.px);
    test::Encoded e = test::EncodeFile(dir / "w.pic", {.depth = c.depth, .palette = pal.data()}, img);
    pic::Image out;
    Status error;
    ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(e.file.begin(), e.file.end()), out, error)) << error;
    EXPECT_EQ(out.pixels, c.px);
    EXPECT_EQ(out.maxChainSteps, c.chain);
  }
}

// The same image with every row in memory and with a ring of four rows.
TEST(DecodesRing, FourRowsGiveTheSameImageWithShortChains) {
  test::TempDir dir;
  for (int16_t depth : {8, 24}) {
    std::mt19937 rng(depth);
    std::vector<uint32_t> px = MakePixels(rng, depth, 40, 60, Colours::kFew);
    std::array<uint8_t, 768> pal{};
    // TYPE 15 keeps 24-bit pixels exact, so the result can be compared with px directly. TYPE 0
    // would reduce them to 16 bits.
    test::PicArgs args{.depth = depth, .type0 = 0, .palette = pal.data()};

    test::MemImage full = test::MakeImage(depth, 40, 60, px);
    test::Encoded a = test::EncodeFile(dir / "full.pic", args, full);
    pic::Image fullOut;
    Status error;
    ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(a.file.begin(), a.file.end()), fullOut, error)) << error;
    // Chains must exceed the ring's limit of 3, or the ring would have nothing to cut short.
    EXPECT_GT(fullOut.maxChainSteps, 3) << "the chains of this image are long";

    test::MemImage ring = test::MakeImage(depth, 40, 60, px);
    // The 60 row buffers are the last allocations of an encode, so with a count of 62 they would
    // be numbers 3 to 62, and the fifth is 62 - 60 + 5 = 7.
    args.failAt = a.encodeAllocs - 60 + 5;  // the fifth row buffer and all later ones
    test::Encoded b = test::EncodeFile(dir / "ring.pic", args, ring);
    EXPECT_NE(b.messages.find(test::Sjis("メモリが足りないので若干?圧縮率が落ちます(4行分確保)\n")),
              std::string::npos);
    pic::Image ringOut;
    ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(b.file.begin(), b.file.end()), ringOut, error)) << error;
    EXPECT_EQ(ringOut.pixels, px);
    EXPECT_EQ(ringOut.pixels, fullOut.pixels);
    // With four rows held, a chain can go down at most three rows from the one where it starts.
    EXPECT_LE(ringOut.maxChainSteps, 3);
    // Edges that a longer chain would have covered must be coded again, which costs bytes but
    // loses no pixels.
    EXPECT_GT(b.file.size(), a.file.size());
  }
}

}  // namespace
}  // namespace tovix
