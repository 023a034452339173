// An image in memory for the encoder: rows in the reader layouts, handed
// out top down by GetLine, the way a reader's row routine does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/info.h"
#include "image/row_source.h"

namespace tovix::test {

// The image's description (image::Info) and its rows, as a reader is both.
struct RowSource : image::RowSource, image::Info {
  // The next row into dst; a test failure when every row has been handed
  // out already. Runs beforeRow first, where there is one.
  void GetLine(uint8_t* dst) override;
  // The blank rows count as short, as a reader counts them.
  void SkipBlankRows() override { shortRows += blankRows; }

  // The place of row y where HoldRows has made them, else null.
  uint8_t* HeldRow(int16_t y) override;
  // Gives the rows places in one block, as a reader that holds its image
  // decoded does: kHeldRowMargin bytes of noise (at least) before and behind
  // each, and noise in the places until GetLine puts each row in its own.
  void HoldRows();

  std::vector<std::vector<uint8_t>> rows;
  std::size_t next = 0;  // the row the next call hands out
  std::vector<uint8_t> held;     // the block of HoldRows
  std::size_t heldStride = 0;    // from one place to the next
  std::size_t inPlace = 0;       // rows GetLine was given their own place for
  // What a test has happen as a row is fetched (a delay, the program's end).
  void (*beforeRow)(RowSource& src) = nullptr;
};

// A source in the reader layout of layoutDepth from width × height values in
// raster order: 4 -> nibble pairs (left pixel high), 8 -> one byte,
// 24 -> the bytes G, R, B of a value 0xGGRRBB.
RowSource MakeImage(int16_t layoutDepth, int16_t width, int16_t height,
                    const std::vector<uint32_t>& px);

}  // namespace tovix::test
