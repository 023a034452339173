// Reader of JPEG files through the JPEG library: baseline, extended,
// progressive and arithmetic-coded, greyscale, colour, CMYK and YCCK, each
// decoded as the library decodes by default (the accurate integer IDCT,
// smooth upsampling of the chroma), the picture turned upright as its Exif
// orientation says.
//
// The rows are decoded as the writer asks for them, a few at a time, where
// the file's orientation keeps the stored row order (1, and 2, mirrored);
// the other orientations turn rows into columns or reverse their order, and
// the picture is decoded whole at open, turned as it is decoded, into rows
// the writer can keep where they lie. A progressive or other multi-scan
// file is read whole at open too, inside the library, which keeps the
// image's coefficients until the last row is out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/file_open.h"
#include "common/status.h"
#include "readers/src_image.h"

namespace tovix::jpeg {

// The library's decompressor and what it reads through (jpeg_reader.cpp).
struct Decoder;
struct DecoderCloser {
  void operator()(Decoder* d) const;
};

// An open JPEG file. depth is 8 for a greyscale file (its palette the 256
// greys, each index its own grey level) and 24 for every other; CMYK and
// YCCK are delivered as RGB. Where the file ends before its image does, the
// library fills the rest grey, and the rows it did not hold in full count
// in shortRows as they are delivered. There are no blank rows.
struct Reader final : SrcImage {
  // The next image row, from the top down, in the reader layout of depth
  // (width indexes, or green, red, blue per pixel).
  void GetLine(uint8_t* dst) override;
  // The place of row y where the picture is decoded whole (orientations 3
  // to 8): GetLine given it leaves the row where it lies. Null otherwise.
  uint8_t* HeldRow(int16_t y) override;

  std::unique_ptr<Decoder, DecoderCloser> decoder;  // null once every row is out
  uint8_t orientation = 1;     // the Exif orientation applied, 1 to 8
  uint8_t samples = 0;         // samples per pixel the library delivers: 1, 3 or 4 (CMYK)
  bool multiScan = false;      // the library held the whole file's coefficients
  int32_t storedWidth = 0;     // the picture as the file stores it, before it is turned
  int32_t storedHeight = 0;
  int32_t nextRow = 0;         // the row GetLine delivers next
  // The picture decoded whole at open (orientations 3 to 8), already
  // turned and in the reader layout: row y at firstRow + y × stride, with
  // kHeldRowMargin zero bytes at least before and behind every row, where
  // the writer may keep it (HeldRow). Null otherwise.
  std::unique_ptr<uint8_t[]> pixels;
  std::size_t firstRow = 0;
  std::size_t stride = 0;
  std::size_t pixelsSize = 0;  // bytes of pixels
  std::size_t releasedTo = 0;  // bytes of pixels handed back to the system
  bool keepAll = false;        // a row has been delivered in place: no page goes back
  std::size_t pixelBytes = 0;  // bytes of one delivered pixel: 1 or 3
  // One stored row as the library delivers it, where it is not delivered
  // as it comes (CMYK, mirrored, turned).
  std::vector<uint8_t> row;
  bool failed = false;         // the library gave up: the rows from here on are zeros
  int32_t rowsDecoded = 0;     // stored rows the library delivered
  // The first stored row not held in full, as far as known once the
  // library is let go (INT32_MAX: none).
  int32_t missingFrom = INT32_MAX;
};

// Opens a JPEG file: reads its markers up to the first scan, or for a
// multi-scan file the whole of it; an orientation from 3 to 8 decodes the
// whole picture. Returns the record, or null and the status: kOpenFailed
// with FileOpen's message; kNoRecord when a buffer of the reader cannot be
// had (MemAlloc's message) or the library runs out of memory
// ("JPEG入力でエラー発生(Insufficient memory (case N))"); kRefused with
// kBadImageSize for a side outside 1..32767, or with
// "JPEG入力でエラー発生(reason)" for the library's refusal (no JPEG, a
// precision it is not built for, a damaged header, a library that cannot be
// loaded). Prints nothing itself.
Opened<Reader> Open(const PathAt& name);

// What a JPEG file will hold while converted (MemoryNeed): from its frame
// header where the bytes given reach it, else estimated from the file's size.
MemoryNeed Peek(std::span<const uint8_t> head, uint64_t fileSize);

}  // namespace tovix::jpeg
