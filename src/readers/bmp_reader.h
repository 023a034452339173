// Reader of uncompressed BMP files with a 40-byte information header.
#pragma once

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

// An open BMP file. depth is its bit count, xPelsPerMeter and yPelsPerMeter
// its resolutions; palette always has 256 entries (all zero when depth > 8);
// xPos and yPos stay -1.
struct Reader final : SrcImage {
  // The next image row, from the top down. 4 bits: (width + 1) / 2 bytes as
  // stored; 8 bits: width indexes; 24 bits: green, red, blue per pixel. A
  // 1-bit image delivers nothing. A row whose pixel bytes the file does not
  // hold in full counts in shortRows (its padding alone may be cut).
  void GetLine(uint8_t* dst) override;
  // Passes over the blank rows, the top ones, before the first GetLine: the
  // walk goes on with the first row the file holds, and they count in
  // shortRows.
  void SkipBlankRows() override;

  uint32_t dataOffset{};         // file offset of the pixel data
  int32_t stride{};              // bytes per stored row, a multiple of 4
  int32_t pixelBytes{};          // bytes of a stored row that carry pixels; the rest pads
  std::vector<uint8_t> lineBuf;  // one stored row as read, stride bytes
  // Several stored rows read at once, the lowest stored row first; rows are
  // delivered from it top down. Taken (silently, through PlainAlloc) when the
  // first row is fetched; empty before, and when it could not be had (rows
  // are then read one by one into lineBuf).
  std::vector<uint8_t> block;
  bool blockAsked{};             // block has been asked for
  std::size_t blockGot{};        // bytes of block the file supplied; zeros behind them
  int32_t blockFirst{};          // stored index of the first row in block
  int32_t nextStored{-1};        // stored index of the next row to deliver
  bool walkStarted{};
};

// Opens and checks a BMP file, reads its palette and positions the stream on
// the top image row. Returns the record, or null and the status: kOpenFailed
// or kNoRecord with the message of FileOpen or MemAlloc, kRefused with the messages
// of the first check that fails (a file that is not one it reads, or cannot
// be positioned), kShortHeader with "BMP入力でエラー発生" when the file ends
// inside the headers or the palette. Prints nothing itself. 1, 4, 8 and 24
// bits are accepted (1-bit images are refused by the caller). The stored
// rows that begin past the end of the file are the blank rows, at the top.
Opened<Reader> Open(const PathAt& name);

// What a BMP file will hold while converted, from its header (MemoryNeed).
MemoryNeed Peek(std::span<const uint8_t> head, uint64_t fileSize);

// Header readers: 0 once the file has ended (ReadFailed then tells).
uint8_t GetByte(std::FILE* fp);
uint16_t GetWord(std::FILE* fp);
uint32_t GetDword(std::FILE* fp);

}  // namespace tovix::bmp
