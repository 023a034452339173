/*
 * Serves an image held in memory row by row. MakeImage packs pixel values into rows, and GetLine
 * copies them out in order. HoldRows takes its sizes from the rows, so it has to run after they
 * are filled; from then on HeldRow gives each row's place.
 */
#include "support/row_source.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovix::test {

void RowSource::GetLine(uint8_t* dst) {
  if (beforeRow) beforeRow(*this);
  // A failed ASSERT returns from GetLine, leaving dst and next untouched.
  ASSERT_LT(next, rows.size()) << "a row fetched past the last one";
  // Compared before next moves on, while it still names the row being fetched.
  if (dst == HeldRow(int16_t(next))) ++inPlace;
  const std::vector<uint8_t>& row = rows[next++];
  std::copy(row.begin(), row.end(), dst);
}

uint8_t* RowSource::HeldRow(int16_t y) {
  if (held.empty() || y < 0 || std::size_t(y) >= rows.size()) return nullptr;
  return held.data() + image::kHeldRowMargin + std::size_t(y) * heldStride;
}

void RowSource::HoldRows() {
  const std::size_t rowBytes = rows.empty() ? 0 : rows[0].size();
  // Not a multiple of any load's width, so that the places fall anywhere.
  heldStride = rowBytes + image::kHeldRowMargin + 3;
  // Rows of 10 bytes lie margin + 13 apart, the first one margin bytes in, so the last is also
  // followed by margin + 3 bytes.
  held.resize(image::kHeldRowMargin + rows.size() * heldStride);
  // A fixed seed makes the noise the same in every run.
  uint32_t noise = 0x2545F491u;
  for (uint8_t& b : held) {
    noise = noise * 1664525u + 1013904223u;
    b = uint8_t(noise >> 24);
  }
}

RowSource MakeImage(int16_t layoutDepth, int16_t width, int16_t height,
                    const std::vector<uint32_t>& px) {
  EXPECT_EQ(px.size(), std::size_t(width) * std::size_t(height));
  RowSource img;
  img.depth = layoutDepth;
  img.width = width;
  img.height = height;
  for (int y = 0; y < height; ++y) {
    std::vector<uint8_t> row;
    const uint32_t* p = px.data() + std::size_t(y) * std::size_t(width);
    if (layoutDepth == 4) {
      // A width of 5 takes 3 bytes, the last low nibble staying zero.
      row.assign(std::size_t(width + 1) / 2, 0);
      for (int x = 0; x < width; ++x) row[x / 2] |= uint8_t((p[x] & 0x0F) << ((x & 1) ? 0 : 4));
    } else if (layoutDepth == 8) {
      for (int x = 0; x < width; ++x) row.push_back(uint8_t(p[x]));
    } else {
      for (int x = 0; x < width; ++x) {
        row.push_back(uint8_t(p[x] >> 16));
        row.push_back(uint8_t(p[x] >> 8));
        row.push_back(uint8_t(p[x]));
      }
    }
    img.rows.push_back(std::move(row));
  }
  return img;
}

}  // namespace tovix::test
