// Reader of headerless 24-bit RGB and Q0 files, sized by a FAL or IPR info file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/file_open.h"
#include "common/status.h"
#include "readers/reader_io.h"
#include "readers/src_image.h"

namespace tovix::rgb {

// An open raw RGB / Q0 file. depth is 24; xPos and yPos come from the info file.
struct Reader final : SrcImage {
  // The next row of width pixels as green, red, blue, from the block; where
  // it cannot be had, each row is read into dst and reordered there.
  void GetLine(uint8_t* dst) override;

  RowBlock block;  // the stored rows, several at a time
};

// Takes size and position from the info file beside the image (name.FAL,
// else name.IPR, found whatever the case of its name; it tells
// "RGB(Q0)情報ファイル:name" for the one opened, whatever follows), else
// 640 × 400 at (0, 0), then opens the pixel file. Returns the record, or null
// and the status: kOpenFailed or kNoRecord with the message of FileOpen or
// MemAlloc, kBadInfo with "情報ファイルの内容がおかしいです(...)" when the
// info file gives an impossible size or position. Prints nothing.
Opened<Reader> Open(const PathAt& name);

// What a raw RGB / Q0 file will hold while converted: its size tells all
// there is (MemoryNeed).
MemoryNeed Peek(std::span<const uint8_t> head, uint64_t fileSize);

}  // namespace tovix::rgb
