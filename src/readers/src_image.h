// What every reader record begins with: the image's description and its
// rows as the image layer defines them (image::Info, image::RowSource),
// and what only the readers hold: the image file, its stream buffer, its
// name and what the front end tells of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/mem.h"
#include "common/status.h"
#include "image/info.h"
#include "image/row_source.h"

namespace tovix {

// The leading part of every reader record (BMP_Reader, RGB_Reader, ...): a
// reader is the source of its rows, and the description its open filled.
// The row routine is the reader's own (BMP_GetLine, ...).
struct SrcImage : image::RowSource, image::Info {
  SrcImage() = default;
  SrcImage(SrcImage&&) = default;
  SrcImage& operator=(SrcImage&&) = default;

  // The blank rows count as rows the file did not hold.
  void SkipBlankRows() override { shortRows += blankRows; }

  std::vector<uint8_t> streamBuf;  // buffer of fp where the reader gives one; outlives fp
  FilePtr fp;                      // the image file, opened for binary reading
  std::string name;                // copy of the name given to the open routine
  // What the front end tells of the file beside its summary once it is
  // converted: a message and its arguments as a Status gives them, its
  // fault kNone (a PNG's text chunks read over). No message, nothing told.
  Status note;
};

}  // namespace tovix
