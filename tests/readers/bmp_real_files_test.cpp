// BMP files written by ImageMagick (tools/make-reader-fixtures.sh), read back
// and compared with the pixels that ImageMagick reports for them.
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

struct Expected {
  int width = 0;
  int height = 0;
  std::vector<std::vector<std::string>> rows;  // RRGGBB, top row first
};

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
  EXPECT_TRUE(in) << name << ".txt is short";
  return e;
}

std::string Hex(int r, int g, int b) {
  char s[8];
  std::snprintf(s, sizeof s, "%02X%02X%02X", r, g, b);
  return s;
}

struct RealCase {
  const char* name;
  int depth;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class RealBmp : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealBmp, RowsMatchWhatImageMagickReports) {
  const RealCase& c = GetParam();
  Expected want = Load(c.name);
  ASSERT_EQ(int(want.rows.size()), want.height);
  test::CaptureMessages capture;
  auto r = bmp::Open(kData + "/" + c.name + ".bmp").record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(r->depth, c.depth);
  EXPECT_EQ(r->width, want.width);
  EXPECT_EQ(r->height, want.height);
  std::size_t rowBytes = c.depth == 4 ? std::size_t(want.width + 1) / 2 : std::size_t(want.width) * (c.depth / 8);
  std::vector<std::string> rows = test::FetchRows(*r, rowBytes, want.height);
  for (int y = 0; y < want.height; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(rows[y].data());
    for (int x = 0; x < want.width; ++x) {
      std::string got;
      if (c.depth == 24) {
        got = Hex(row[3 * x + 1], row[3 * x], row[3 * x + 2]);  // green, red, blue
      } else {
        int index = c.depth == 8 ? row[x] : x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        const uint8_t* entry = &r->palette[3 * std::size_t(index)];
        got = Hex(entry[0], entry[1], entry[2]);
      }
      EXPECT_EQ(got, want.rows[y][x]) << "pixel (" << x << "," << y << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ImageMagick, RealBmp,
                         ::testing::Values(RealCase{"rose4", 4}, RealCase{"rose8", 8}, RealCase{"rose24", 24}));

TEST(RealBmp, OneBitFileOpensWithItsTwoColours) {
  Expected want = Load("rose1");
  auto r = bmp::Open(kData + "/rose1.bmp").record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->depth, 1);
  std::set<std::string> palette = {Hex(r->palette[0], r->palette[1], r->palette[2]),
                                   Hex(r->palette[3], r->palette[4], r->palette[5])};
  std::set<std::string> used;
  for (const auto& row : want.rows) used.insert(row.begin(), row.end());
  EXPECT_EQ(used, palette);
}

TEST(RealBmp, RunLengthFileIsRefused) {
  test::CaptureMessages capture;
  Opened<bmp::Reader> o = bmp::Open(kData + "/rose8rle.bmp");
  EXPECT_EQ(o.record, nullptr);
  EXPECT_EQ(o.status.fault, Fault::kRefused);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(test::StatusText(o.status), test::Sjis("圧縮bmpです\n対応していないヘッダです\n"));
}

}  // namespace
}  // namespace tovix
