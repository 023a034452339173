/*
 * Checks the BMP builders against bytes written out by hand, so that a mistake in the packing code
 * cannot also hide in the expected values. The cases cover header layout, row packing with
 * padding, row order and palette entries.
 */
#include "support/bmp_file.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovix::test {
namespace {

// Takes ints so that values above 0x7F and zeros can be listed without casts or an early end of
// string.
std::string Of(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

TEST(BmpFile, HeaderOfATopDownEightBitFile) {
  // The palette area is 256 entries of 4 bytes plus a 6-byte gap, so the offset must follow the
  // byte count passed in, not the colour count.
  BmpHeader h = BmpHeaderFor(8, 3, -2, 1024 + 6);
  h.xPels = 2835;
  h.coloursUsed = 256;
  const std::string want = Of({'B', 'M'}) +
                           Of({0x44, 0x04, 0, 0}) +          // file size 1092
                           Of({0, 0, 0, 0}) +                // reserved
                           Of({0x3C, 0x04, 0, 0}) +          // rows at 54 + 1030
                           Of({40, 0, 0, 0}) +               // information header size
                           Of({3, 0, 0, 0}) +                // width
                           Of({0xFE, 0xFF, 0xFF, 0xFF}) +    // height -2
                           Of({1, 0, 8, 0}) +                // planes, bits per pixel
                           Of({0, 0, 0, 0}) +                // compression
                           Of({8, 0, 0, 0}) +                // two rows of 4 bytes
                           Of({0x13, 0x0B, 0, 0, 0, 0, 0, 0}) +  // pixels per metre
                           Of({0, 1, 0, 0, 0, 0, 0, 0});     // colours used, important
  EXPECT_EQ(BmpHeaderBytes(h), want);
}

TEST(BmpFile, RowsOfEachDepthPaddedToFourBytes) {
  // Several values are wider than the shallow depths, which shows the masking: at 1 bit the first
  // eight give 1,0,1,1,1,0,1,0, or 0xBA, and the ninth gives 0x80.
  const std::vector<uint32_t> px = {1, 0, 0xB, 0xFF, 0x12345, 0x10, 1, 0, 1};
  const BmpPixelFn at = [&](int x, int) { return px[std::size_t(x)]; };
  struct Case {
    int depth, width;
    std::string row;
  };
  const Case kCases[] = {
      {1, 9, Of({0xBA, 0x80, 0x77, 0x77})},            // leftmost pixel in the top bit; low bits only
      {4, 5, Of({0x10, 0xBF, 0x50, 0x77})},            // high nibble first
      {8, 5, Of({0x01, 0x00, 0x0B, 0xFF, 0x45, 0x77, 0x77, 0x77})},
      {24, 1, Of({0x01, 0x00, 0x00, 0x77})},           // blue, green, red
      {24, 5, Of({1, 0, 0, 0, 0, 0, 0x0B, 0, 0, 0xFF, 0, 0, 0x45, 0x23, 0x01, 0x77})},
  };
  for (const Case& c : kCases) {
    // A nonzero pad tells padding bytes apart from unused bits, which must remain zero.
    EXPECT_EQ(BmpRow(c.depth, c.width, 0, at, '\x77'), c.row) << c.depth << " bits";
    EXPECT_EQ(BmpStride(c.depth, c.width), c.row.size()) << c.depth << " bits";
  }
  EXPECT_THROW(BmpRow(16, 2, 0, at), std::invalid_argument);
}

TEST(BmpFile, RowsBottomUpAndOnlyTheBottomOnesWhenCut) {
  const BmpPixelFn rowNumber = [](int, int y) { return uint32_t(0x30 + y); };
  EXPECT_EQ(BmpRows(8, 2, 3, rowNumber), Of({0x32, 0x32, 0, 0, 0x31, 0x31, 0, 0, 0x30, 0x30, 0, 0}));
  EXPECT_EQ(BmpRows(8, 2, 3, rowNumber, '\0', 2), Of({0x32, 0x32, 0, 0, 0x31, 0x31, 0, 0}));
  // Zero is a real row count and gives no rows; a negative value is what selects the full height.
  EXPECT_EQ(BmpRows(8, 2, 3, rowNumber, '\0', 0), "");
}

TEST(BmpFile, PaletteEntriesAsBlueGreenRedAndAFourthByte) {
  // The 0xFF above the first colour must be dropped, with 0x55 stored in its place.
  EXPECT_EQ(BmpPaletteBytes(2, [](int i) { return i ? 0x123456u : 0xFFAABBCCu; }, 0x55),
            Of({0xCC, 0xBB, 0xAA, 0x55, 0x56, 0x34, 0x12, 0x55}));
}

}  // namespace
}  // namespace tovix::test
