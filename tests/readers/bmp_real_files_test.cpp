// BMP files written by ImageMagick and PIL (tools/make-reader-fixtures.sh),
// read back and compared with the pixels that PIL (or, where PIL cannot,
// ImageMagick) reports for them; colours with alpha over black.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "readers/bmp_reader.h"
#include "readers/reader_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

const std::string kData = TOVIX_READER_DATA;

// An entry that couldn't be read stays an empty string, so it fails the comparison for its pixel
// instead of shifting the ones after it.
struct Expected {
  int width = 0;
  int height = 0;
  std::vector<std::vector<std::string>> rows;  // RRGGBB or RRGGBBAA, top row first
};

// Reads width, height and then width * height words split at white space. A missing file is
// reported but doesn't stop here: the sizes stay 0 and no rows are read.
Expected Load(const std::string& name) {
  Expected e;
  std::ifstream in(kData + "/" + name + ".txt");
  EXPECT_TRUE(in) << name;
  in >> e.width >> e.height;
  for (int y = 0; y < e.height; ++y) {
    std::vector<std::string> row(std::size_t(e.width));
    for (std::string& c : row) in >> c;
    e.rows.push_back(row);
  }
  // One check after the loop is enough, since a stream that has failed stays failed. Reaching the
  // end right behind the last word sets only the end flag, which doesn't count as failure here.
  EXPECT_TRUE(in) << name << ".txt is short";
  return e;
}

std::string Hex(int r, int g, int b) {
  char s[8];
  std::snprintf(s, sizeof s, "%02X%02X%02X", r, g, b);
  return s;
}

// RRGGBBAA over black as the reader composites it; RRGGBB as it is.
std::string OverBlack(const std::string& c) {
  if (c.size() != 8) return c;
  // Eight hex digits fill 32 bits, with alpha lowest. Adding 127 before dividing by 255 rounds to
  // nearest: for FF804080, alpha is 128 and the samples become 128, 64 and 32, giving "804020".
  const unsigned v = unsigned(std::stoul(c, nullptr, 16));
  const unsigned a = v & 0xFF;
  auto over = [a](unsigned x) { return int((x * a + 127) / 255); };
  return Hex(over(v >> 24), over(v >> 16 & 0xFF), over(v >> 8 & 0xFF));
}

// The two depths differ where the reader widens the stored pixels: 1 bit comes out as 4, and 16 or
// 32 bits as 24.
struct RealCase {
  const char* name;
  int depth;      // delivered
  int bitCount;   // stored
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class RealBmp : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealBmp, RowsMatchWhatAnotherReaderReports) {
  const RealCase& c = GetParam();
  Expected want = Load(c.name);
  ASSERT_EQ(int(want.rows.size()), want.height);
  test::CaptureMessages capture;
  auto r = bmp::Open(kData + "/" + c.name + ".bmp").record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(r->depth, c.depth);
  EXPECT_EQ(r->bitCount, c.bitCount);
  EXPECT_EQ(r->width, want.width);
  EXPECT_EQ(r->height, want.height);
  // At depth 4 two pixels share a byte and an odd width rounds up: 5 pixels take 3 bytes.
  std::size_t rowBytes = c.depth == 4 ? std::size_t(want.width + 1) / 2 : std::size_t(want.width) * (c.depth / 8);
  std::vector<std::string> rows = test::FetchRows(*r, rowBytes, want.height);
  for (int y = 0; y < want.height; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(rows[y].data());
    for (int x = 0; x < want.width; ++x) {
      std::string got;
      if (c.depth == 24) {
        got = Hex(row[3 * x + 1], row[3 * x], row[3 * x + 2]);  // green, red, blue
      } else {
        // The left pixel of a pair is in the high four bits: pixel 2 is the high half of byte 1,
        // pixel 3 its low half.
        int index = c.depth == 8 ? row[x] : x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        const uint8_t* entry = &r->palette[3 * std::size_t(index)];
        got = Hex(entry[0], entry[1], entry[2]);
      }
      EXPECT_EQ(got, OverBlack(want.rows[y][x])) << "pixel (" << x << "," << y << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Written, RealBmp,
    ::testing::Values(RealCase{"rose1", 4, 1}, RealCase{"rose4", 4, 4}, RealCase{"rose8", 8, 8},
                      RealCase{"rose24", 24, 24}, RealCase{"rose8rle", 8, 8}, RealCase{"os2_1", 4, 1},
                      RealCase{"os2_8", 8, 8}, RealCase{"os2_24", 24, 24}, RealCase{"v5_24", 24, 24},
                      RealCase{"v5_565", 24, 16}, RealCase{"v5_555", 24, 16}, RealCase{"v5_argb32", 24, 32},
                      RealCase{"v5_argb4444", 24, 16}, RealCase{"v5_argb1555", 24, 16}, RealCase{"pil_1", 4, 1},
                      RealCase{"pil_grey", 8, 8}, RealCase{"pil_p8", 8, 8}, RealCase{"pil_24", 24, 24},
                      RealCase{"pil_32", 24, 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RealBmp, OneBitFileHasItsTwoColoursThenBlack) {
  Expected want = Load("rose1");
  auto r = bmp::Open(kData + "/rose1.bmp").record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->depth, 4);
  // Sets make the comparison independent of which colour is entry 0. Both colours must occur in
  // the picture, or the sets differ.
  std::set<std::string> palette = {Hex(r->palette[0], r->palette[1], r->palette[2]),
                                   Hex(r->palette[3], r->palette[4], r->palette[5])};
  std::set<std::string> used;
  for (const auto& row : want.rows) used.insert(row.begin(), row.end());
  EXPECT_EQ(used, palette);
  // Bytes 0 to 5 are the two colours; bytes 6 to 47 are entries 2 to 15, which 4-bit pixels could
  // address though the file doesn't define them.
  for (std::size_t i = 6; i < 3 * 16; ++i) EXPECT_EQ(r->palette[i], 0) << "entry " << i / 3;
}

}  // namespace
}  // namespace tovix
