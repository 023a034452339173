#include "readers/formats.h"

#include <utility>

#include "common/ascii.h"
#include "common/message.h"
#include "readers/bmp_reader.h"
#include "readers/djp_reader.h"
#include "readers/pmt_reader.h"
#if TOVIX_HAVE_PNG
#include "readers/png_reader.h"
#endif
#include "readers/rgb_reader.h"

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

constexpr InputFormat kFormats[] = {
    {{"*", nullptr}, nullptr, nullptr, nullptr, nullptr},    // no extension: not converted
    {{"TIF", nullptr}, nullptr, nullptr, nullptr, nullptr},  // recognised, not converted
    {{"BMP", nullptr}, OpenAs<bmp::Reader, bmp::Open>, StoredOrForced, nullptr, bmp::Peek},
    {{"RGB", "Q0"}, OpenAs<rgb::Reader, rgb::Open>, StoredOrForced, nullptr, rgb::Peek},
    {{"PMT", "PMY"}, OpenAs<pmt::Reader, pmt::Open>, PmtDepth, nullptr, pmt::Peek},
    {{"DJP", nullptr}, OpenAs<djp::Reader, djp::Open>, DjpDepth, nullptr, djp::Peek},
    {{"PNG", nullptr}, kPngOpen, StoredOrForced, nullptr, kPngPeek},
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
