// What every reader record begins with, and the row routine through which
// the writer pulls the rows.
#pragma once

#include <cstdint>
#include <string>

#include "common/mem.h"

namespace tovix {

// The leading part of every reader record (BMP_Reader, RGB_Reader, ...).
struct SrcImage {
  SrcImage() = default;
  SrcImage(SrcImage&&) = default;
  SrcImage& operator=(SrcImage&&) = default;
  virtual ~SrcImage() = default;

  // The reader's row routine (BMP_GetLine, ...): fills dst with the next row,
  // from the top down, in the reader's row layout: (width + 1) / 2 bytes of
  // nibble pairs (left pixel high), width palette indexes, or width pixels of
  // green, red, blue. Called exactly once per row; reports nothing. Where the
  // file ends before the row does, the row holds zeros.
  virtual void GetLine(uint8_t* dst) = 0;

  FilePtr fp;        // the image file, opened for binary reading
  std::string name;  // copy of the name given to the open routine
  int16_t depth{};   // bits per pixel as the reader reports it
  int16_t width{};   // pixels per row, above 0 after a successful open
  int16_t height{};  // rows, above 0 after a successful open
};

}  // namespace tovix
