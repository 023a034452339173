#include "readers/formats.h"

#include <utility>

#include "common/ascii.h"
#include "common/message.h"
#include "readers/bmp_reader.h"
#include "readers/djp_reader.h"
#if TOVIX_HAVE_GIF
#include "readers/gif_reader.h"
#endif
#if TOVIX_HAVE_JPEG
#include "readers/jpeg_reader.h"
#endif
#include "readers/pmt_reader.h"
#if TOVIX_HAVE_PNG
#include "readers/png_reader.h"
#endif
#include "readers/rgb_reader.h"
#if TOVIX_HAVE_WEBP
#include "readers/webp_reader.h"
#endif
#if TOVIX_HAVE_TIFF
#include "readers/tiff_reader.h"
#endif

namespace tovix {

namespace {

// The reader's open routine, its record handed on as the generic one.
template <class Reader, Opened<Reader> (*Open)(const PathAt&)>
Opened<SrcImage> OpenAs(const PathAt& name) {
  Opened<Reader> opened = Open(name);
  return {std::move(opened.record), std::move(opened.status), std::move(opened.told)};
}

// Palette images keep their depth; -cN sets the depth of the others.
int16_t StoredOrForced(int16_t depth, int16_t forceDepth) {
  return (depth <= 8 || forceDepth == 0) ? depth : forceDepth;
}

int16_t PmtDepth(int16_t depth, int16_t forceDepth) {
  if (depth > 11 && forceDepth != 0) return forceDepth;
  if (depth <= 4) return 4;
  if (depth <= 8) return 8;
  if (depth <= 15) return 15;
  if (depth <= 18) return 16;
  return 24;
}

int16_t DjpDepth(int16_t depth, int16_t forceDepth) {
  if (depth <= 8) return 8;
  return forceDepth != 0 ? forceDepth : depth;
}

// Built without the PNG library, PNG files are recognised but not converted.
#if TOVIX_HAVE_PNG
constexpr OpenImageFn kPngOpen = OpenAs<png::Reader, png::Open>;
constexpr PeekNeedFn kPngPeek = png::Peek;
#else
constexpr OpenImageFn kPngOpen = nullptr;
constexpr PeekNeedFn kPngPeek = nullptr;
#endif
// Built without the GIF library's header, GIF files likewise.
#if TOVIX_HAVE_GIF
constexpr OpenImageFn kGifOpen = OpenAs<gif::Reader, gif::Open>;
constexpr PeekNeedFn kGifPeek = gif::Peek;
#else
constexpr OpenImageFn kGifOpen = nullptr;
constexpr PeekNeedFn kGifPeek = nullptr;
#endif

// Built without the WebP library, WebP files are recognised but not converted.
#if TOVIX_HAVE_WEBP
constexpr OpenImageFn kWebpOpen = OpenAs<webp::Reader, webp::Open>;
constexpr PeekNeedFn kWebpPeek = webp::Peek;
#else
constexpr OpenImageFn kWebpOpen = nullptr;
constexpr PeekNeedFn kWebpPeek = nullptr;
#endif

// Built without the JPEG library, JPEG files are recognised but not converted.
#if TOVIX_HAVE_JPEG
constexpr OpenImageFn kJpegOpen = OpenAs<jpeg::Reader, jpeg::Open>;
constexpr PeekNeedFn kJpegPeek = jpeg::Peek;
#else
constexpr OpenImageFn kJpegOpen = nullptr;
constexpr PeekNeedFn kJpegPeek = nullptr;
#endif

// Built without the TIFF library's headers, TIFF files are recognised but not converted.
#if TOVIX_HAVE_TIFF
constexpr OpenImageFn kTiffOpen = OpenAs<tiff::Reader, tiff::Open>;
constexpr PeekNeedFn kTiffPeek = tiff::Peek;
#else
constexpr OpenImageFn kTiffOpen = nullptr;
constexpr PeekNeedFn kTiffPeek = nullptr;
#endif

constexpr InputFormat kFormats[] = {
    {{"*", nullptr}, nullptr, nullptr, nullptr, nullptr},    // no extension: not converted
    {{"TIF", "TIFF"}, kTiffOpen, StoredOrForced, nullptr, kTiffPeek},
    {{"BMP", nullptr}, OpenAs<bmp::Reader, bmp::Open>, StoredOrForced, nullptr, bmp::Peek},
    {{"RGB", "Q0"}, OpenAs<rgb::Reader, rgb::Open>, StoredOrForced, nullptr, rgb::Peek},
    {{"PMT", "PMY"}, OpenAs<pmt::Reader, pmt::Open>, PmtDepth, nullptr, pmt::Peek},
    {{"DJP", nullptr}, OpenAs<djp::Reader, djp::Open>, DjpDepth, nullptr, djp::Peek},
    {{"PNG", nullptr}, kPngOpen, StoredOrForced, nullptr, kPngPeek},
    {{"GIF", nullptr}, kGifOpen, StoredOrForced, nullptr, kGifPeek},
    {{"WEBP", nullptr}, kWebpOpen, StoredOrForced, nullptr, kWebpPeek},
    {{"JPG", "JPEG"}, kJpegOpen, StoredOrForced, nullptr, kJpegPeek},
};

}  // namespace

constinit const std::span<const InputFormat> FormatTable{kFormats};

FormatChoice FindFormat(std::string_view name) {
  // Past the first row, which no name chooses.
  for (const InputFormat& f : FormatTable.subspan(1)) {
    for (const char* s : f.names)
      if (s && EqualIgnoringAsciiCase(name, s)) return {&f, s};
  }
  return {};
}

FormatChoice NoExtensionFormat() { return {&FormatTable[0], FormatTable[0].names[0]}; }

}  // namespace tovix
