// Reader of BMP files: the Windows headers of 40, 52, 56, 108 (V4) and 124
// (V5) bytes, the OS/2 headers of 12 (16-bit sizes, 3-byte palette entries),
// 16 and 64 bytes; 1, 2, 4, 8, 16, 24 and 32 bits per pixel; BI_RGB,
// BI_BITFIELDS and BI_ALPHABITFIELDS with any masks, RLE8 and RLE4; rows
// stored bottom first or (a negative height) top first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/file_open.h"
#include "common/status.h"
#include "readers/src_image.h"

namespace tovix::bmp {

// How the stored rows become the delivered ones.
enum class Layout : uint8_t {
  kIndex4,   // 4-bit indexes, copied
  kIndex8,   // 8-bit indexes, copied
  kBgr24,    // 24 bits blue, green, red, reordered
  kBits1,    // 1-bit indexes, spread to nibbles
  kBits2,    // 2-bit indexes, spread to nibbles
  kBgrx32,   // 32 bits blue, green, red and a byte that is no alpha
  kMasked,   // 16, 24 or 32 bits cut by masks, each field scaled to 8 bits
  kRle,      // RLE8 or RLE4, decoded whole at the open
};

// One colour field of a masked pixel: its mask, where it starts, how many
// bits it has, and (fields of 8 bits or fewer) each value scaled to 8 bits.
struct Field {
  uint32_t mask{};
  uint8_t shift{};
  uint8_t bits{};
  std::array<uint8_t, 256> scaled{};
};

// An open BMP file. depth is what it delivers: 4 for images of 1, 2 and 4
// bits (and RLE4), 8 for 8 bits (and RLE8), 24 for 16, 24 and 32 bits;
// bitCount is the file's own. xPelsPerMeter and yPelsPerMeter are its
// resolutions; palette always has 256 entries: the file's (as many as it
// has, no more than 2^bitCount), then black (all black above 8 bits); xPos
// and yPos stay -1.
struct Reader final : SrcImage {
  // The next image row, from the top down. 4 bits: (width + 1) / 2 bytes of
  // nibble pairs (as stored for 4-bit files); 8 bits: width indexes;
  // 24 bits: green, red, blue per pixel, a pixel with alpha composited over
  // black. A row whose pixel bytes the file does not hold in full counts in
  // shortRows (its padding alone may be cut); of an RLE image, the rows that
  // the data had not finished when the file ended.
  void GetLine(uint8_t* dst) override;
  // Passes over the blank rows (the top ones of a file stored bottom first,
  // else the bottom ones) where the first of them would be fetched: the walk
  // goes on with the first row the file holds, and they count in shortRows.
  void SkipBlankRows() override;

  uint16_t bitCount{};           // bits per stored pixel
  uint32_t compression{};        // 0 BI_RGB, 1 RLE8, 2 RLE4, 3 BI_BITFIELDS, 6 BI_ALPHABITFIELDS
  bool topDown{};                // rows stored top first (a negative height)
  Layout layout{};
  Field red, green, blue, alpha; // kMasked: the fields (alpha.mask 0: none)
  uint32_t dataOffset{};         // file offset of the pixel data
  int32_t stride{};              // bytes per stored row, a multiple of 4
  int32_t pixelBytes{};          // bytes of a stored row that carry pixels; the rest pads
  std::vector<uint8_t> lineBuf;  // one stored row as read, stride bytes
  // Several stored rows read at once, the next stored rows in the direction
  // of the walk; rows are delivered from it. Taken (silently, through
  // PlainAlloc) when the first row is fetched; empty before, and when it
  // could not be had (rows are then read one by one into lineBuf).
  std::vector<uint8_t> block;
  bool blockAsked{};             // block has been asked for
  std::size_t blockGot{};        // bytes of block the file supplied; zeros behind them
  int32_t blockFirst{};          // stored index of the first row in block
  int32_t blockRows{};           // stored rows block holds now
  int32_t nextStored{-1};        // stored index of the next row to deliver
  bool walkStarted{};
  // kRle: the image decoded, rows top down in the delivered layout (what
  // the data does not paint, index 0); image rows 0 .. rleShortRows - 1
  // were not finished when the file ended.
  std::vector<uint8_t> decoded;
  int32_t rleShortRows{};
  int32_t nextRow{};             // kRle: the image row GetLine delivers next
};

// Opens and checks a BMP file, reads its palette and positions the stream on
// the top image row (an RLE image is decoded whole). Returns the record, or
// null and the status: kOpenFailed or kNoRecord with the message of FileOpen
// or MemAlloc, kRefused with the messages of the first check that fails (a
// file that is not one it reads, or cannot be positioned; RLE data that
// paints past the side or the top of the image: "BMP入力でエラー発生"),
// kShortHeader with "BMP入力でエラー発生" when the file ends inside the
// headers, the masks or the palette, or is too short for the palette its
// header announces. Prints nothing itself. The stored rows that begin past
// the end of the file are the blank rows.
Opened<Reader> Open(const PathAt& name);

// What a BMP file will hold while converted, from its header (MemoryNeed):
// the writer's rows, and for an RLE image the decoded image besides.
MemoryNeed Peek(std::span<const uint8_t> head, uint64_t fileSize);

// Header readers: 0 once the file has ended (ReadFailed then tells).
uint8_t GetByte(std::FILE* fp);
uint16_t GetWord(std::FILE* fp);
uint32_t GetDword(std::FILE* fp);

}  // namespace tovix::bmp
