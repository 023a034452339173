// Reader of PNG files of every colour type, bit depth and interlacing,
// through the PNG library. The whole image is decoded at open, so that a
// damaged file is refused before anything is written; 16-bit samples are
// narrowed to 8 bits as they are decoded, so that the image is held at 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/file_open.h"
#include "common/status.h"
#include "readers/src_image.h"

namespace tovix::png {

struct SeamFreer {
  void operator()(uint8_t* p) const;
};

// An open PNG file, decoded. depth is 4 for palette images of 16 entries or
// fewer (unless an index is 16 or more) and for greyscale of 1, 2 or 4 bits,
// 8 for the other palette and greyscale images, 24 for truecolour; palette
// always has 256 entries when depth <= 8 (entries past the file's, black).
// Alpha is composited over the background colour when the file gives one,
// else over black. There are no blank or short rows.
struct Reader final : SrcImage {
  // The next image row, from the top down, in the reader layout of depth:
  // (width + 1) / 2 bytes of nibble pairs, width indexes, or green, red,
  // blue per pixel. Delivered elsewhere than its held place, the pages of
  // the decoded image wholly above the row are given back to the system.
  void GetLine(uint8_t* dst) override;
  // The place of decoded row y, where the rows in the reader layout take no
  // more bytes than the decoded rows and the image is not interlaced: there
  // GetLine converts the row in place, and the decoded image stays whole
  // until the close. Null otherwise.
  uint8_t* HeldRow(int16_t y) override;

  // The decoded image: the PNG's own samples, or where converted the rows
  // in the reader layout, each at the start of its place.
  std::unique_ptr<uint8_t, SeamFreer> pixels;
  std::size_t pixelsSize{};    // bytes of pixels
  std::size_t rowBytes{};      // bytes of one row as the library decodes it
  std::size_t heldRowBytes{};  // bytes of one row of pixels: rowBytes, or the reader layout's where narrowed
  // Where row y of the decoded image begins in pixels: firstRow + y × stride.
  // A non-interlaced image is decoded row by row, with kHeldRowMargin
  // zero bytes at least before and behind every row; an interlaced one
  // whole, or where narrowed pass by pass, its rows one behind the other.
  std::size_t firstRow{};
  std::size_t stride{};
  bool narrowed{};             // 16-bit samples: each row decoded into a row of its own, then converted into pixels
  bool converted{};            // rows were put into the reader layout as they were decoded
  bool inPlace{};              // rows can be delivered where they lie (HeldRow)
  bool keepAll{};              // a row has been delivered in place: no page goes back
  std::size_t releasedTo{};    // bytes of pixels handed back to the system
  int32_t nextRow{};           // the row GetLine delivers next
  uint8_t colourType{};        // the PNG's colour type: 0, 2, 3, 4 or 6
  uint8_t bitDepth{};          // the PNG's bits per sample: 1, 2, 4, 8 or 16
  bool hasKey{};               // a tRNS colour key of a greyscale or truecolour image
  uint16_t keyGrey{}, keyRed{}, keyGreen{}, keyBlue{};  // the key at the full sample depth
  // What transparent pixels show: the background of bKGD, else black; for
  // greyscale of 1, 2 or 4 bits, bgGrey is the sample value (the index).
  uint8_t bgGrey{}, bgRed{}, bgGreen{}, bgBlue{};
};

// Opens and decodes a PNG file. Returns the record, or null and the status:
// kOpenFailed with FileOpen's message; kNoRecord when a buffer of the reader
// cannot be had (with MemAlloc's message, for the image one like it) or the
// library runs out of memory ("PNG入力でエラー発生(out of
// memory)");
// kRefused with kBadImageSize when the header gives a width or height
// outside 1..32767, before any pixel is decoded, or with
// "PNG入力でエラー発生(reason)" for any fault the library finds (a bad CRC,
// a file cut short, a broken zlib stream, a malformed chunk), and for a
// second PLTE ("duplicate PLTE chunk") or one behind the image data
// ("invalid chunk position"). The text chunks past the first 1000 that the
// library keeps (fewer where it keeps suggested palettes or Exif too) are
// read over: the record's note then says how many (kPngTooManyTexts).
// Prints nothing itself.
Opened<Reader> Open(const PathAt& name);

// What a PNG file will hold while converted, from its IHDR (MemoryNeed):
// the whole image decoded, and the writer's rows.
MemoryNeed Peek(std::span<const uint8_t> head, uint64_t fileSize);

}  // namespace tovix::png
