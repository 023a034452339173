// Reader of WebP files, lossy and lossless, with and without alpha, and of
// the first frame of an animation, through the WebP library. The library
// decodes a whole image from memory at once: the file is read in, the image
// decoded at open into a buffer of the reader's own (so that a damaged file
// is refused before anything is written), and the file let go. The output is
// always 24-bit. EXIF, XMP and the colour profile are not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/file_open.h"
#include "common/status.h"
#include "readers/src_image.h"

namespace tovix::webp {

struct SeamFreer {
  void operator()(uint8_t* p) const;
};

// An open WebP file, decoded. An image without alpha is held as the
// library's RGB rows, each with kHeldRowMargin zero bytes at least before
// and behind it, and delivered where it lies (HeldRow); one with alpha, and
// an animation's canvas, as RGBA rows composited as they are delivered: over
// the animation's background colour (that of its ANIM chunk, its alpha not
// used), else over black. The alpha is the image's only where its header
// says so (the VP8X flag, or VP8L's own), as the demuxer takes it: an ALPH
// chunk without the flag is not read. There are no blank or short rows. An animation
// converts its first frame as it shows on the canvas, the canvas around it
// transparent; note then tells how many frames are left out
// (kFirstImageOnly) where there are more.
struct Reader final : SrcImage {
  // The next image row, from the top down, as green, red, blue per pixel.
  // Delivered elsewhere than its held place, the pages of the decoded image
  // wholly above the row are given back to the system.
  void GetLine(uint8_t* dst) override;
  // The place of decoded row y where the image has no alpha: GetLine turns
  // the row around where it lies, and the decoded image stays whole until
  // the close. Null otherwise.
  uint8_t* HeldRow(int16_t y) override;

  std::unique_ptr<uint8_t, SeamFreer> pixels;  // the decoded image
  std::size_t pixelsSize{};  // bytes of pixels
  // Where row y begins in pixels: firstRow + y × stride.
  std::size_t firstRow{};
  std::size_t stride{};
  bool alpha{};          // rows of red, green, blue, alpha, composited as delivered; else red, green, blue
  bool opaque{};         // alpha rows whose alpha is not used: an animation without the VP8X alpha flag
  bool animation{};      // the file is an animation: its first frame on its canvas
  bool keepAll{};        // a row has been delivered in place: no page goes back
  std::size_t releasedTo{};  // bytes of pixels handed back to the system
  int32_t nextRow{};     // the row GetLine delivers next
  int32_t frames{};      // frames of an animation, 1 for a still image
  uint8_t format{};      // the bitstream: 1 lossy, 2 lossless, 0 an animation (of either)
  // What transparent pixels show.
  uint8_t bgRed{}, bgGreen{}, bgBlue{};
};

// Opens and decodes a WebP file. Returns the record, or null and the
// status: kOpenFailed with FileOpen's message; kNoRecord when a buffer of
// the reader cannot be had (with MemAlloc's message) or the library runs
// out of memory ("WebP入力でエラー発生(out of memory)"); kRefused with
// kBadImageSize when the header gives a width or height outside 1..32767,
// before any pixel is decoded, or with "WebP入力でエラー発生(reason)" for
// what the library finds: the file cut short or its RIFF size beyond its
// end ("not enough data"), bad image data ("bitstream error"), what the
// library does not decode ("unsupported feature"); or the loader's words
// when a part of the library cannot be loaded (the demuxer only for an
// animation). Prints nothing itself.
Opened<Reader> Open(const PathAt& name);

// What a WebP file will hold while converted, from the header of its first
// chunk (VP8, VP8L or VP8X: the canvas): the file read in, the whole image
// decoded, and the writer's rows.
MemoryNeed Peek(std::span<const uint8_t> head, uint64_t fileSize);

}  // namespace tovix::webp
