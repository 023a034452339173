// tovix then untovix, both run as programs: a BMP converted and decoded
// gives back its pixels as the PIC keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "support/bmp_file.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using Rgb = std::array<int, 3>;

uint32_t Packed(const Rgb& c) { return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]); }

// A bottom-up BMP: 24 bits from colours, or 4 / 8 bits from indexes into
// the palette.
std::string MakeBmp(int bpp, int w, int h, const std::vector<Rgb>& colours,
                    const std::vector<int>& index, const std::vector<Rgb>& palette) {
  std::string pal;
  if (bpp <= 8) pal = test::BmpPaletteBytes(1 << bpp, [&](int i) { return Packed(palette[std::size_t(i)]); });
  test::BmpHeader head = test::BmpHeaderFor(bpp, w, h, pal.size());
  head.imageSize = 0;
  const auto pixel = [&](int x, int y) {
    const std::size_t i = std::size_t(y * w + x);
    return bpp == 24 ? Packed(colours[i]) : uint32_t(index[i]);
  };
  return test::BmpHeaderBytes(head) + pal + test::BmpRows(bpp, w, h, pixel);
}

// The pixels of a 24-bit bottom-up BMP, top row first.
std::vector<Rgb> BmpPixels(const std::string& s, int& w, int& h) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  w = int(LoadLe32(p + 18));
  h = int(LoadLe32(p + 22));
  EXPECT_EQ(LoadLe16(p + 28), 24);
  const std::size_t stride = (std::size_t(w) * 3 + 3) / 4 * 4;
  std::vector<Rgb> px;
  if (s.size() < 54 + stride * std::size_t(h)) return px;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = p + LoadLe32(p + 10) + std::size_t(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) px.push_back({row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return px;
}

// Keeps the top b bits of an 8-bit value and widens them again by repeating
// them from the top, as the README says.
int Keep(int v, int b) {
  int top = v >> (8 - b);
  int out = 0;
  for (int i = 0; i < 8; ++i) out = out << 1 | (top >> (b - 1 - i % b) & 1);
  return out;
}

struct CliRoundCase {
  const char* name;
  int bpp;                         // of the source BMP
  std::vector<std::string> tovix;  // options before the file name
  std::function<Rgb(Rgb)> keep;    // what a source colour becomes
};

void PrintTo(const CliRoundCase& c, std::ostream* os) { *os << c.name; }

Rgb Exact(Rgb c) { return c; }
Rgb Five(Rgb c) { return {Keep(c[0], 5), Keep(c[1], 5), Keep(c[2], 5)}; }
Rgb Sixteen(Rgb c) { return {Keep(c[0], 5), Keep(c[1], 6), Keep(c[2], 5)}; }
Rgb Four(Rgb c) { return {Keep(c[0], 4), Keep(c[1], 4), Keep(c[2], 4)}; }
Rgb Three(Rgb c) { return {Keep(c[0], 3), Keep(c[1], 3), Keep(c[2], 3)}; }

const CliRoundCase kCases[] = {
    {"Type15Depth24", 24, {"-e"}, Exact},
    {"Type0Default24To16", 24, {}, Sixteen},
    {"Type0Depth15", 24, {"-c15"}, Five},
    {"Type15Depth16", 24, {"-e", "-c16"}, Sixteen},
    {"Type15Depth15", 24, {"-e", "-c15"}, Five},
    {"Type15Depth12", 24, {"-e", "-c12", "-z"}, Four},
    {"Type0Palette8", 8, {}, Five},
    {"Type15Palette8", 8, {"-e"}, Exact},
    {"Type15Palette8Width3", 8, {"-e", "-pb3"}, Three},
    {"Type0Palette4", 4, {}, Five},
    {"Type15Palette4", 4, {"-e", "-z", "-pb5"}, Five},
};

class UntovixAfterTovix : public ::testing::TestWithParam<CliRoundCase> {};

TEST_P(UntovixAfterTovix, GivesBackWhatThePicKeeps) {
  const CliRoundCase& c = GetParam();
  test::TempDir dir;
  std::mt19937 rng(uint32_t(c.bpp * 13 + int(c.tovix.size())));
  const int w = 45, h = 31;  // odd sizes: every row is padded
  std::vector<Rgb> palette(256);
  for (auto& p : palette) p = {int(rng() & 255), int(rng() & 255), int(rng() & 255)};
  std::vector<Rgb> colours;
  std::vector<int> index;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Flat areas with ragged edges and some noise.
      bool noisy = rng() % 5 == 0;
      int band = (x + y / 4) / 6;
      index.push_back(noisy ? int(rng() % (1u << std::min(c.bpp, 8))) : band % (c.bpp == 4 ? 16 : 256));
      colours.push_back(noisy ? Rgb{int(rng() & 255), int(rng() & 255), int(rng() & 255)}
                              : Rgb{(band * 37) & 255, (y * 8) & 255, (x * 5) & 255});
    }
  }
  test::WriteFile(dir / "in.bmp", MakeBmp(c.bpp, w, h, colours, index, palette));
  std::vector<std::string> args = c.tovix;
  args.push_back("in.bmp");
  test::RunResult t = test::RunTovix(args, dir.path());
  ASSERT_EQ(t.exitCode, 0) << t.out;
  ASSERT_TRUE(test::FileExists(dir / "in.PIC")) << t.out;

  test::RunResult u = test::RunProgram(UNTOVIX_BIN, {"in"}, dir.path());
  ASSERT_EQ(u.exitCode, 0) << u.out;
  int bw = 0, bh = 0;
  std::vector<Rgb> px = BmpPixels(test::ReadFile(dir / "in.BMP"), bw, bh);
  EXPECT_EQ(bw, w);
  EXPECT_EQ(bh, h);
  ASSERT_EQ(px.size(), std::size_t(w * h));
  for (std::size_t i = 0; i < px.size(); ++i) {
    Rgb source = c.bpp == 24 ? colours[i] : palette[std::size_t(index[i])];
    ASSERT_EQ(px[i], c.keep(source)) << "pixel " << i % w << "," << i / w;
  }
}

INSTANTIATE_TEST_SUITE_P(Conversions, UntovixAfterTovix, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovix
