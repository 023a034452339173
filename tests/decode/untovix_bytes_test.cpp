// The BMP files untovix writes, byte for byte: for PICs of every depth, made
// by tovix from real pictures and from pictures that hold every colour value
// of 12, 15 and 16 bits and every palette index, each BMP must keep the
// SHA-256 digest recorded here. The digests were taken from untovix before
// its colour conversion was reworked for speed; a changed digest is a
// changed output. When a case fails, the test prints the digest it got.
// Then the colours looked up by the halves of a value against
// pic::ExpandColour, value by value.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/unpic.h"
#include "decode/decode_test_util.h"
#include "identity/sha256.h"
#include "support/bmp_file.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Mix;

// 255 × 258, 24 bits: its first 65,536 pixels, in a scrambled order, hold
// every 16-bit colour (the top six bits of green, five of red and blue) once,
// with random bits below those kept; the rest are random. So the image has
// every value of 16, 15 and 12 bits, and padded rows.
std::string EveryColourBmp() {
  const int w = 255, h = 258;
  auto px = [&](int x, int y) {
    const uint32_t i = uint32_t(y * w + x);
    const uint32_t noise = Mix(i + 1);
    if (i >= 65536) return noise & 0xFFFFFF;
    const uint32_t v = (i * 40503u) & 0xFFFF;  // odd: every value once
    const uint32_t g6 = v >> 10, r5 = v >> 5 & 31, b5 = v & 31;
    const uint32_t r = r5 << 3 | (noise & 7), g = g6 << 2 | (noise >> 3 & 3), b = b5 << 3 | (noise >> 5 & 7);
    return r << 16 | g << 8 | b;
  };
  return test::BmpHeaderBytes(test::BmpHeaderFor(24, w, h, 0)) + test::BmpRows(24, w, h, px);
}

// 37 × 9 at 8 or 4 bits: every index of the palette, then random ones, over
// a random palette.
std::string EveryIndexBmp(int depth) {
  const int w = 37, h = 9;
  const int entries = 1 << depth;
  const std::string pal = test::BmpPaletteBytes(entries, [&](int i) { return Mix(uint32_t(i) + 77) & 0xFFFFFF; });
  auto px = [&](int x, int y) {
    const uint32_t i = uint32_t(y * w + x);
    return i < uint32_t(entries) ? (i * 37u) % uint32_t(entries) : Mix(i) % uint32_t(entries);
  };
  return test::BmpHeaderBytes(test::BmpHeaderFor(depth, w, h, pal.size())) + pal + test::BmpRows(depth, w, h, px);
}

struct BytesCase {
  const char* name;
  const char* source;              // under the source tree, or "every colour", "every index 8", "every index 4"
  std::vector<std::string> tovix;  // options before the file name
  int depth;                       // of the PIC
  const char* sha256;              // of the BMP
  friend void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }
};

std::string Source(const std::string& source) {
  if (source == "every colour") return EveryColourBmp();
  if (source == "every index 8") return EveryIndexBmp(8);
  if (source == "every index 4") return EveryIndexBmp(4);
  return test::ReadFile(std::string(TOVIX_SOURCE_DIR "/") + source);
}

const BytesCase kBytesCases[] = {
    {"EveryColourType0Depth16", "every colour", {}, 16,
     "cbf070c120969b9e81e3367a763c2e2d9dc167a25506be1c70540479eae1bea6"},
    {"EveryColourType15Depth16", "every colour", {"-e", "-c16"}, 16,
     "cbf070c120969b9e81e3367a763c2e2d9dc167a25506be1c70540479eae1bea6"},
    {"EveryColourType0Depth15", "every colour", {"-c15"}, 15,
     "a611847dcaaee2c7783e351652da47fa5ec99b541938bd7b6c2402149fda45bb"},
    {"EveryColourType15Depth15", "every colour", {"-e", "-c15"}, 15,
     "a611847dcaaee2c7783e351652da47fa5ec99b541938bd7b6c2402149fda45bb"},
    {"EveryColourType15Depth12", "every colour", {"-e", "-c12", "-z"}, 12,
     "7a19c8384deba7f0af774df33063e46014b694bcf4c516659e3b0a087b9e0cb1"},
    {"EveryColourType15Depth24", "every colour", {"-e"}, 24,
     "d2da0245227c0ac93f2a9a1fc550657de4a7d5800c23d6ebc9cd6f33afadebcc"},
    {"EveryIndexType0Depth8", "every index 8", {}, 8,
     "a50d246bb6804eca16efcd6dc1364436aef724304534cceb8fa9ce2dbc3ddf67"},
    {"EveryIndexType15Depth8", "every index 8", {"-e"}, 8,
     "816bb1a1142ab5c87c33b17af1df22d8bf67434c26c260d619ff42fd5bb0fa1a"},
    {"EveryIndexType15Depth8Width3", "every index 8", {"-e", "-pb3"}, 8,
     "084c22ebb0ea47cce4c9b1cee6bbe05f36edb7abcfbbb5151124a7267afa29f1"},
    {"EveryIndexType0Depth4", "every index 4", {}, 4,
     "d66a341b10e828296722ddbe22460de1e5abaa7323433ddac4699656646b2452"},
    {"EveryIndexType15Depth4Width5", "every index 4", {"-e", "-z", "-pb5"}, 4,
     "d66a341b10e828296722ddbe22460de1e5abaa7323433ddac4699656646b2452"},
    {"HouseType0Depth16", "examples/house.bmp", {}, 16,
     "83fc9f6204f406e6df50735618e5d589518b6145135c7815ff6d724d580b0a43"},
    {"HouseType0Depth15", "examples/house.bmp", {"-c15"}, 15,
     "26afba8873197e6cea6cbb7ab7b36efe4d571e7827cd2918ffeec6cc9c1be80b"},
    {"HouseType15Depth12", "examples/house.bmp", {"-e", "-c12", "-z"}, 12,
     "7fc1a6b0f92a41decbdfe74f6f76b86a4353f12426167cb90d0b9c3e76265d55"},
    {"HouseType15Depth24", "examples/house.bmp", {"-e"}, 24,
     "1205277bd82577fdfc3e445805ca1eee0b5b481e70b05fe04d7cade9840090c1"},
    {"HouseType0Depth8", "examples/house8.bmp", {}, 8,
     "ba61681b605c805d2584d16d70c7e2c3e26209325dc8149b8ffe42d886f73504"},
    {"HouseType15Depth4", "examples/house4.bmp", {"-e", "-z", "-pb5"}, 4,
     "70692e6efeb71bdd60e10c50ff80f26eebb6ab1d8b11d682e5ebbbfeed3866be"},
    {"RoseType0Depth16", "tests/data/readers/rose24.bmp", {}, 16,
     "de5e9a5f6bf3e259496eae6fb1bb8f5aecba6ef107cb34d60fc4cf14890635e9"},
    {"RoseType15Depth15", "tests/data/readers/rose24.bmp", {"-e", "-c15"}, 15,
     "cc1bbc9347ca81048c71f3d9f91a7ec53f76c76eb596f7428350201e41c748f1"},
    {"RoseType15Depth24", "tests/data/readers/rose24.bmp", {"-e"}, 24,
     "e7c5ed17a9bbb8656e685facf2657bebd76e9384a2bab1f0f0c8a3c4d682fdf5"},
    {"RoseType15Depth8Width1", "tests/data/readers/rose8.bmp", {"-e", "-pb1"}, 8,
     "c7dcbd86fbb91c0de9fc6648883b81faa7319d9c43733edf70eb26088077b1ee"},
    {"RoseType0Depth4OddWidth", "tests/data/readers/rose4.bmp", {}, 4,
     "7c9a5690c179d32e5b4dc77f2a1faaf878f9cb1ad93f28fd35154daf3925b45e"},
};

class UntovixBmpBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(UntovixBmpBytes, KeepTheirDigest) {
  const BytesCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir / "in.bmp", Source(c.source));
  std::vector<std::string> args = c.tovix;
  args.push_back("in.bmp");
  const test::RunResult t = test::RunTovix(args, dir.path());
  ASSERT_EQ(t.exitCode, 0) << t.out;
  const test::RunResult u = test::RunUntovix({"in"}, dir.path());
  ASSERT_EQ(u.exitCode, 0) << u.out;
  EXPECT_NE(u.out.find(test::Msg(" %d\xCB\xDE\xAF\xC4", c.depth)), std::string::npos) << "the PIC's depth: " << u.out;
  EXPECT_EQ(test::Sha256Hex(test::ReadFile(dir / "in.BMP")), c.sha256);
}

INSTANTIATE_TEST_SUITE_P(Pics, UntovixBmpBytes, ::testing::ValuesIn(kBytesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Colours by the halves of a value ----

struct HalvesCase {
  const char* name;
  int16_t depth;
  bool extended;
  uint8_t palBits;  // TYPE 15 palettes
  friend void PrintTo(const HalvesCase& c, std::ostream* os) { *os << c.name; }
};

const HalvesCase kHalvesCases[] = {
    {"Type0Depth4", 4, false, 0},    {"Type0Depth8", 8, false, 0},    {"Type15Depth4Width5", 4, true, 5},
    {"Type15Depth8Width1", 8, true, 1}, {"Type15Depth8Width3", 8, true, 3}, {"Type15Depth8Width8", 8, true, 8},
    {"Depth12", 12, true, 0},        {"Type0Depth15", 15, false, 0},  {"Type0Depth16", 16, false, 0},
    {"Type15Depth16", 16, true, 0},
};

class UntovixColourHalves : public ::testing::TestWithParam<HalvesCase> {};

// Every value of the depth gives through the two tables the colour that
// pic::ExpandColour gives it, in both byte orders; palettes hold random
// entries, fewer than the depth can index for TYPE 15, so that values
// past the palette are black.
TEST_P(UntovixColourHalves, GiveEveryValuesColour) {
  const HalvesCase& c = GetParam();
  pic::Header h;
  h.depth = c.depth;
  h.extended = c.extended;
  h.mode = c.extended ? 0x0F : 0;
  std::mt19937 rng(uint32_t(c.depth * 16 + c.palBits));
  if (c.depth <= 8 && !c.extended) {
    for (int i = 0; i < 1 << c.depth; ++i) h.palette0.push_back(uint16_t(rng() & 0xFFFE));
  } else if (c.depth <= 8) {
    h.palBits = c.palBits;
    const int entries = (1 << c.depth) - 3;
    for (int i = 0; i < entries; ++i)
      h.palette15.push_back({uint8_t(rng() >> 3 & ((1u << c.palBits) - 1)), uint8_t(rng() >> 5 & ((1u << c.palBits) - 1)),
                             uint8_t(rng() >> 7 & ((1u << c.palBits) - 1))});
  }
  for (const bool redLow : {false, true}) {
    SCOPED_TRACE(redLow ? "red low" : "blue low");
    const untovix::Colours t = untovix::ColoursOf(h, redLow);
    EXPECT_EQ(t.high[0], 0u);
    for (uint32_t v = 0; v < uint32_t(1) << c.depth; ++v) {
      const pic::Rgb rgb = pic::ExpandColour(h, v);
      const uint32_t want = redLow ? uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16
                                   : uint32_t(rgb[2]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[0]) << 16;
      ASSERT_EQ(untovix::Colours::Word(t.low.data(), t.high.data(), v), want) << "value " << v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, UntovixColourHalves, ::testing::ValuesIn(kHalvesCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovix
