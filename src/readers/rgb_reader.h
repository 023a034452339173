// Reader of headerless 24-bit RGB and Q0 files, sized by a FAL or IPR info file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readers/src_image.h"

namespace tovix {

struct RGB_Reader final : SrcImage {
  void GetLine(uint8_t* dst) override;  // RGB_GetLine

  int16_t xPos{};                  // screen position of the top-left pixel
  int16_t yPos{};
  std::vector<uint8_t> streamBuf;  // buffer of fp, released with it
};

// Takes size and position from the info file beside the image (name.FAL,
// else name.IPR, found whatever the case of its name; announced as opened),
// else 640 × 400 at (0, 0), then opens the pixel file. Returns null after
// FileOpen's or MemAlloc's message. An info file with an impossible size or
// position prints "情報ファイルの内容がおかしいです(...)" and ends the program.
std::unique_ptr<RGB_Reader> RGB_Open(const std::string& name);

// The next row of width pixels as green, red, blue.
void RGB_GetLine(RGB_Reader& r, uint8_t* dst);

// Closes the stream and its buffer, then releases name and the record.
void RGB_Close(std::unique_ptr<RGB_Reader> reader);

}  // namespace tovix
