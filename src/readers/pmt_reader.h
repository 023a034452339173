// Reader of PMT files (PMY files are read the same way).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "readers/src_image.h"

namespace tovix {

struct PMT_Reader final : SrcImage {
  void GetLine(uint8_t* dst) override;  // PMT_GetLine

  int16_t xPos{};                  // screen position of the top-left pixel
  int16_t yPos{};
  int16_t aspectX{};               // pixel aspect ratio, horizontal term
  int16_t aspectY{};               // pixel aspect ratio, vertical term
  uint16_t fileTime{};             // MS-DOS packed time from the header
  uint16_t fileDate{};             // MS-DOS packed date from the header; 0 = none
  std::vector<uint8_t> palette;    // 256 × (red, green, blue) when depth <= 8, else empty
  std::vector<uint8_t> comment;    // the text and its terminating zero; empty = no comment
  char author[20]{};               // 19 bytes of the header and a zero
  int32_t lineSize{};              // bytes read through lineBuf: width, or 3 × width
  std::vector<uint8_t> lineBuf;    // one stored row when depth <= 4 or depth > 8
  std::vector<uint8_t> streamBuf;  // buffer of fp, released with it
};

// The comment as zero-terminated text, or null when the file has none.
inline const char* PMT_CommentText(const PMT_Reader& r) {
  return r.comment.empty() ? nullptr : reinterpret_cast<const char*>(r.comment.data());
}

// Opens and checks a PMT file, reads its comment and palette and leaves the
// stream on the first pixel row. Returns the record, or null and the status:
// kOpenFailed or kNoRecord (FileOpen or MemAlloc has printed; nothing is
// printed when the comment buffer cannot be had), kRefused with the message
// of the first check that fails, kShortHeader with "PMT入力でエラー発生" when
// the file ends inside the header or the palette. Prints nothing itself.
Opened<PMT_Reader> PMT_Open(const std::string& name);

// The next row. depth <= 4: nibble pairs, left pixel high; 5 to 8: width
// indexes; above 8: green, red, blue per pixel.
void PMT_GetLine(PMT_Reader& r, uint8_t* dst);

// Closes the stream and its buffer, then releases name, palette, comment,
// lineBuf and the record.
void PMT_Close(std::unique_ptr<PMT_Reader> reader);

// Header readers: 0 once the file has ended (ReadFailed then tells).
uint8_t PMT_GetByte(std::FILE* fp);
uint16_t PMT_GetWord(std::FILE* fp);
uint32_t PMT_GetDword(std::FILE* fp);

}  // namespace tovix
