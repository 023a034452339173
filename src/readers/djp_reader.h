// Reader of DJP files: a 12-byte header, an optional palette, rows top first.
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

namespace tovix::djp {

// An open DJP file. depth is the header's depth word, signed: 0 for a
// palette image, which alone has a palette (256 entries); the position is (0, 0).
struct Reader final : SrcImage {
  // The next row. depth <= 8: width indexes; above 8: green, red, blue per
  // pixel. The rows come from the block; where it cannot be had, each row is
  // read by itself (into lineBuf when depth > 8).
  void GetLine(uint8_t* dst) override;

  uint8_t id[6]{};                 // the signature bytes as read
  int32_t lineSize{};              // 3 × width when depth > 8
  std::vector<uint8_t> lineBuf;    // one stored row when depth > 8, read without the block
  RowBlock block;                  // the stored rows, several at a time
};

// Opens and checks a DJP file and reads its palette (depth word 0 only).
// Returns the record, or null and the status: kOpenFailed or kNoRecord
// with the message of FileOpen or MemAlloc, kRefused with the message of the first
// check that fails, kShortHeader with "DJP入力でエラー発生" when the file ends
// inside the header or the palette. Prints nothing itself.
Opened<Reader> Open(const PathAt& name);

// What a DJP file will hold while converted, from its header (MemoryNeed).
MemoryNeed Peek(std::span<const uint8_t> head, uint64_t fileSize);

// Header readers: 0 once the file has ended (ReadFailed then tells).
uint8_t GetByte(std::FILE* fp);
uint16_t GetWord(std::FILE* fp);

}  // namespace tovix::djp
