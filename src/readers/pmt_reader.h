// Reader of PMT files (PMY files are read the same way).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/file_open.h"
#include "common/status.h"
#include "readers/reader_io.h"
#include "readers/src_image.h"

namespace tovix::pmt {

// An open PMT file. depth is the header's depth byte. The position, the
// aspect ratio (0 terms when the header has none), the stored date, the
// author (19 header bytes and a zero), the comment and, when depth <= 8, the
// palette come from the file.
struct Reader final : SrcImage {
  // The next row. depth <= 4: nibble pairs, left pixel high; 5 to 8: width
  // indexes; above 8: green, red, blue per pixel. The rows come from the
  // block; where it cannot be had, each row is read by itself (into lineBuf
  // when depth <= 4 or depth > 8).
  void GetLine(uint8_t* dst) override;

  int32_t lineSize{};              // bytes read through lineBuf: width, or 3 × width
  std::vector<uint8_t> lineBuf;    // one stored row when depth <= 4 or depth > 8, read without the block
  RowBlock block;                  // the stored rows, several at a time
};

// Opens and checks a PMT file, reads its comment and palette and leaves the
// stream on the first pixel row. Returns the record, or null and the status:
// kOpenFailed or kNoRecord with the message of FileOpen or MemAlloc (none
// when the comment buffer cannot be had), kRefused with the message
// of the first check that fails, kShortHeader with "PMT入力でエラー発生" when
// the file ends inside the header or the palette. Prints nothing itself.
Opened<Reader> Open(const PathAt& name);

// What a PMT file will hold while converted, from its header (MemoryNeed).
MemoryNeed Peek(std::span<const uint8_t> head, uint64_t fileSize);

// Header readers: 0 once the file has ended (ReadFailed then tells).
uint8_t GetByte(std::FILE* fp);
uint16_t GetWord(std::FILE* fp);
uint32_t GetDword(std::FILE* fp);

}  // namespace tovix::pmt
