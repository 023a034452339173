// What every reader record begins with: the image's description and its
// rows as the image layer defines them (image::Info, image::RowSource),
// and what only the readers hold: the image file, its stream buffer, its
// name and what the front end tells of it.
#pragma once

#include <cstdint>
#include <string>
#include <span>
#include <vector>

#include "common/file_open.h"
#include "common/mem.h"
#include "common/status.h"
#include "image/info.h"
#include "image/row_source.h"

namespace tovix {

// The leading part of every reader record (bmp::Reader, rgb::Reader, ...): a
// reader is the source of its rows, and the description its open filled.
// The row routines are the reader's own methods (bmp::Reader::GetLine, ...).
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

// ---- What a file will hold while it is converted ----

// What a reader judges from a file's first bytes and its size, before it is
// opened, for the files converted at once to share the memory there is.
struct MemoryNeed {
  uint64_t width = 0;        // pixels of each row the writer holds
  uint64_t rowsHeld = 0;     // rows the writer will hold: no more than the file has
  uint64_t readerBytes = 0;  // what the reader holds besides (a whole decoded image)
};

// The bytes a peek is given: fewer where the file is shorter.
inline constexpr std::size_t kPeekBytes = 32;

// A format's peek (InputFormat::peekNeed): nothing (all 0) where the bytes
// are not the format's or describe no image a reader takes.
using PeekNeedFn = MemoryNeed (*)(std::span<const uint8_t> head, uint64_t fileSize);

// The need of an image of width × height pixels of bitsPerPixel that a
// reader reads row by row from a file of fileSize bytes: a file that ends
// early gives only the rows it holds. Nothing beyond the sides any reader
// takes (1 to 32767).
MemoryNeed RowsNeed(uint64_t width, uint64_t height, uint64_t bitsPerPixel, uint64_t fileSize);

// The file size for RowsNeed of a reader that decodes the whole image at
// open: every row is held, whatever the file holds.
inline constexpr uint64_t kWholeImage = UINT64_MAX;

// The bytes of one row as the file stores it: width pixels of bitsPerPixel
// (at least one bit), whole bytes.
uint64_t SourceRowBytes(uint64_t width, uint64_t bitsPerPixel);

}  // namespace tovix
