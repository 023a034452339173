// Reader of GIF files (87a and 89a) through the GIF library: the first
// image of the file, its indexes and colour table as stored.
//
// The open reads the whole file once at the level of its records, without
// decoding: the comments ahead of the first image, the first image's
// descriptor, and how many images follow it (an animation's other frames,
// told in the note). A non-interlaced image is then decoded row by row as
// the rows are fetched, from a second reading of the file that stops at
// the first image: only one row is held. An interlaced one (or any image of
// a file that cannot be read twice, such as a pipe) is decoded whole at
// open, its rows put in order as the passes bring them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "common/file_open.h"
#include "common/status.h"
#include "readers/src_image.h"

struct GifFileType;  // the library's handle (gif_lib.h)

namespace tovix::gif {

struct SeamFreer {
  void operator()(uint8_t* p) const;
};

struct GifCloser {
  void operator()(GifFileType* gif) const;
};

// What the library reads the file through: the reader's own stream.
struct Stream {
  std::FILE* fp = nullptr;
  uint64_t at = 0;          // bytes read so far
  uint64_t end = UINT64_MAX;  // the file's size; UINT64_MAX where it cannot be known
  // Reading the first image's data: the end of the file reads as the end
  // of its blocks, so that a file cut short behind its last pixel still
  // gives every row whole, and one cut before fails where its pixels run
  // out. A block the file ends inside gives none of its pixels, as PIL
  // decodes such a file.
  bool imageData = false;
};

// An open GIF file. The image is the file's first, at its own size (not
// the logical screen's), its offset on the screen the position. depth is 4
// where its colour table (the local one, else the global one) has 16
// entries or fewer, 8 where it has more, and for an image without a colour
// table, whose indexes are shown as greys (the 256-grey palette). An index
// past the 16 entries of a 4-bit image (past its table: a malformed file)
// keeps its low 4 bits. The palette always has
// 256 entries, those past the table zero. A transparent index is an index
// like the others. Rows the file ends before, or whose pixels its data
// cannot give (damaged LZW codes), are zeros from the first missing pixel
// on, and counted in shortRows.
struct Reader final : SrcImage {
  // The next row, from the top down, in the reader layout of depth: (width
  // + 1) / 2 bytes of nibble pairs, or width indexes. Decoded here where the
  // image is not held; delivered from the held image otherwise, whose pages
  // wholly above the row then go back to the system (unless the rows are
  // being delivered where they lie).
  void GetLine(uint8_t* dst) override;
  // Where the image is held (interlaced): the place of row y, in the reader
  // layout; null otherwise.
  uint8_t* HeldRow(int16_t y) override;

  Stream stream;                             // what gif reads through; fp is SrcImage::fp
  std::unique_ptr<GifFileType, GifCloser> gif;  // the decoder of the rows, where not held
  std::vector<uint8_t> line;                 // one decoded row of indexes, where not held or 4-bit
  // The held image: rows in the reader layout at firstRow + y × stride,
  // kHeldRowMargin zero bytes at least around each.
  std::unique_ptr<uint8_t, SeamFreer> pixels;
  std::size_t pixelsSize{}, firstRow{}, stride{};
  bool held{};                 // the image was decoded whole at open
  bool interlaced{};
  bool failed{};               // the decoding stopped: every row from there on is short
  int32_t nextRow{};           // the row GetLine delivers next
  int32_t rowsComplete{};      // held: the rows decoded whole, in the file's order of rows
  uint16_t screenWidth{}, screenHeight{};
  int32_t imagesAfter{};       // images behind the first (the note's count)
  bool keepAll{};              // a held row was delivered in place: no page goes back
  std::size_t releasedTo{};    // bytes of pixels handed back to the system
};

// Opens a GIF file. Returns the record, or null and the status: kOpenFailed
// with FileOpen's message; kNoRecord where a buffer of the reader cannot be
// had (MemAlloc's message; for the held image, like it) or the library runs
// out of memory ("GIF入力でエラー発生(Failed to allocate required
// memory)"); kRefused with "GIF入力でエラー発生(reason)" in the library's
// words where the library cannot be loaded, the file is no GIF, ends or is
// damaged before the first image's data, or holds no image ("No Image
// Descriptor detected"), and with kBadImageSize for a first image whose
// width or height is 0 or above 32767. A file damaged behind the first
// image's data converts: the images counted are those met before the
// damage. Where images follow the first, the record's note says how many
// (kFirstImageOnly). Prints nothing itself.
Opened<Reader> Open(const PathAt& name);

// What a GIF file will hold while converted (MemoryNeed), from its screen
// descriptor, or from the first image's descriptor where it lies in the
// bytes given: the writer's rows, and the whole image held besides unless
// the descriptor shows it is not interlaced (the first bytes seldom reach
// it: a held image is assumed).
MemoryNeed Peek(std::span<const uint8_t> head, uint64_t fileSize);

}  // namespace tovix::gif
