#include "readers/webp_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/file_open.h"
#include "common/mem.h"
#include "common/message.h"
#include "image/webp_api.h"
#include "platform/page_release.h"
#include "readers/reader_io.h"

namespace tovix::webp {

void SeamFreer::operator()(uint8_t* p) const { SeamFree(p); }

namespace {

constexpr uint32_t kMaxSide = 32767;
// The decoded image is handed back in steps of at least this much, so that
// a row costs no call to the system.
constexpr std::size_t kReleaseStep = std::size_t(256) << 10;
// The RIFF header: "RIFF", the size of what follows, "WEBP".
constexpr std::size_t kRiffHeader = 12;

// The entry points, once Open has found them loaded.
const Api& Webp() { return *Library(); }
const DemuxApi& Demux() { return *DemuxLibrary(); }

// The library's status codes in words.
const char* StatusWords(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
  }
  return "unknown status";
}

// What the library reported; running out of memory is the one fault that
// is not the file's.
Status LibraryFault(VP8StatusCode code) {
  const Fault fault = code == VP8_STATUS_OUT_OF_MEMORY ? Fault::kNoRecord : Fault::kRefused;
  return FailureWith(fault, MessageId::kWebpReadError, StatusWords(code));
}

Status LoadFault(const char* why) {
  return FailureWith(Fault::kRefused, MessageId::kWebpReadError, why ? why : "not loaded");
}

// Closes the half-built record.
Opened<Reader> Fail(std::unique_ptr<Reader>& reader, Status status) {
  reader.reset();
  return {nullptr, status};
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { Demux().DemuxDelete(d); }
};
using DemuxPtr = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

struct IteratorRelease {
  void operator()(WebPIterator* it) const { Demux().DemuxReleaseIterator(it); }
};

// The file as the library takes it: all of it, or where it is a RIFF file
// that ends before the file does, up to the RIFF's end. size is 0 for an
// empty file.
struct FileBytes {
  std::unique_ptr<uint8_t[]> data;
  std::size_t size = 0;
};

Status ReadFile(std::FILE* fp, FileBytes& file) {
  struct stat st{};
  if (fstat(fileno(fp), &st) != 0 || st.st_size <= 0) return Ok();  // nothing to read: the library says so
  uint64_t want = std::min<uint64_t>(uint64_t(st.st_size), UINT32_MAX);
  uint8_t head[kRiffHeader];
  const std::size_t got = std::fread(head, 1, sizeof head, fp);
  if (got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    want = std::min<uint64_t>(want, std::max<uint64_t>(uint64_t(LoadLe32(head + 4)) + 8, kRiffHeader));
  want = std::max<uint64_t>(want, got);
  if (Status s = MemAllocUnfilled(file.data, 1, uint32_t(want)); !s.ok()) return s;
  std::memcpy(file.data.get(), head, got);
  // A file that shrank since is taken as it is now: cut short.
  file.size = got + (want > got ? std::fread(file.data.get() + got, 1, std::size_t(want - got), fp) : 0);
  return Ok();
}

Status CheckSize(int width, int height) {
  if (width <= 0 || height <= 0 || uint32_t(width) > kMaxSide || uint32_t(height) > kMaxSide)
    return Failure(Fault::kRefused, MessageId::kBadImageSize, width, height);
  return Ok();
}

// The pixels for rows of rowBytes, stride apart, behind firstRow bytes;
// zero-filled where asked (an animation's canvas around its first frame is
// transparent), else left to the pages' first touch.
Status AllocPixels(Reader& r, std::size_t rowBytes, bool zeroed) {
  r.pixelsSize = r.firstRow + r.stride * std::size_t(r.height);
  r.pixels.reset(static_cast<uint8_t*>(zeroed ? SeamCalloc(r.pixelsSize, 1) : SeamMalloc(r.pixelsSize)));
  if (!r.pixels) return detail::AllocFailed(uint32_t(r.height), uint32_t(rowBytes));
  return Ok();
}

// Decodes the bitstream of data (a whole file, or an animation's frame)
// into pixels at offset, stride bytes a row, in mode.
VP8StatusCode DecodeInto(const uint8_t* data, std::size_t size, WEBP_CSP_MODE mode, uint8_t* at, std::size_t room,
                         std::size_t stride) {
  WebPDecoderConfig config;
  if (!Webp().InitDecoderConfig(&config)) return VP8_STATUS_INVALID_PARAM;
  // Threads of the library's own for the lossy filtering: the same pixels, sooner.
  config.options.use_threads = 1;
  config.output.colorspace = mode;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = at;
  config.output.u.RGBA.stride = int(stride);
  config.output.u.RGBA.size = room;
  const VP8StatusCode status = Webp().Decode(data, size, &config);
  Webp().FreeDecBuffer(&config.output);
  return status;
}

// A still image: RGB rows in place where it has no alpha, else RGBA.
Status DecodeStill(Reader& r, const FileBytes& file, bool hasAlpha) {
  const std::size_t width = std::size_t(r.width);
  r.alpha = hasAlpha;
  if (hasAlpha) {
    r.stride = 4 * width;
  } else {
    // Room around every row for the writer's whole-word loads, should it
    // keep the rows where they are.
    r.firstRow = image::kHeldRowMargin;
    r.stride = (3 * width + image::kHeldRowMargin + 15) & ~std::size_t(15);
  }
  if (Status s = AllocPixels(r, hasAlpha ? 4 * width : 3 * width, false); !s.ok()) return s;
  uint8_t* base = r.pixels.get();
  // The rows a writer keeps where they lie are read again and again, in no
  // order: on large pages that costs fewer address translations.
  if (!hasAlpha) platform::AdviseLargePages(base, r.pixelsSize);
  const VP8StatusCode status = DecodeInto(file.data.get(), file.size, hasAlpha ? MODE_RGBA : MODE_RGB,
                                          base + r.firstRow, r.pixelsSize - r.firstRow, r.stride);
  if (status != VP8_STATUS_OK) return LibraryFault(status);
  if (!hasAlpha) {
    std::memset(base, 0, r.firstRow);
    for (int32_t y = 0; y < r.height; ++y) {
      uint8_t* row = base + r.firstRow + std::size_t(y) * r.stride;
      std::memset(row + 3 * width, 0, r.stride - 3 * width);
    }
  }
  return Ok();
}

// An animation: its first frame decoded in its place on the transparent
// canvas, which is what the frame shows (the first is blended with nothing).
Status DecodeFirstFrame(Reader& r, const FileBytes& file) {
  if (!DemuxLibrary()) return LoadFault(DemuxLoadFailure());
  const WebPData data{file.data.get(), file.size};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  DemuxPtr demux(Demux().Demux(&data, true, &state));
  if (!demux) return LibraryFault(VP8_STATUS_BITSTREAM_ERROR);
  if (state != WEBP_DEMUX_DONE) return LibraryFault(VP8_STATUS_NOT_ENOUGH_DATA);
  const uint32_t canvasWidth = Demux().DemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const uint32_t canvasHeight = Demux().DemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (canvasWidth != uint32_t(r.width) || canvasHeight != uint32_t(r.height))
    return LibraryFault(VP8_STATUS_BITSTREAM_ERROR);
  r.frames = int32_t(std::min<uint32_t>(Demux().DemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT), INT32_MAX));
  // Stored blue, green, red, alpha: read as a little-endian word.
  const uint32_t background = Demux().DemuxGetI(demux.get(), WEBP_FF_BACKGROUND_COLOR);
  r.bgRed = uint8_t(background >> 16);
  r.bgGreen = uint8_t(background >> 8);
  r.bgBlue = uint8_t(background);

  WebPIterator frame{};
  if (!Demux().DemuxGetFrame(demux.get(), 1, &frame)) return LibraryFault(VP8_STATUS_BITSTREAM_ERROR);
  std::unique_ptr<WebPIterator, IteratorRelease> release(&frame);
  // The frame inside the canvas, and its bitstream of the frame's size.
  WebPBitstreamFeatures f{};
  if (VP8StatusCode s = Webp().GetFeatures(frame.fragment.bytes, frame.fragment.size, &f); s != VP8_STATUS_OK)
    return LibraryFault(s);
  if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
      f.width != frame.width || f.height != frame.height || frame.x_offset + frame.width > r.width ||
      frame.y_offset + frame.height > r.height)
    return LibraryFault(VP8_STATUS_BITSTREAM_ERROR);

  r.alpha = true;
  // Without the alpha flag the frames' alpha is not the image's.
  r.opaque = (Demux().DemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) == 0;
  r.stride = 4 * std::size_t(r.width);
  if (Status s = AllocPixels(r, r.stride, true); !s.ok()) return s;
  const std::size_t at = std::size_t(frame.y_offset) * r.stride + 4 * std::size_t(frame.x_offset);
  const VP8StatusCode status =
      DecodeInto(frame.fragment.bytes, frame.fragment.size, MODE_RGBA, r.pixels.get() + at, r.pixelsSize - at, r.stride);
  if (status != VP8_STATUS_OK) return LibraryFault(status);
  return Ok();
}

Status ReadImage(Reader& r) {
  FileBytes file;
  if (Status s = ReadFile(r.fp.get(), file); !s.ok()) return s;
  if (file.size == 0) return LibraryFault(VP8_STATUS_NOT_ENOUGH_DATA);
  WebPBitstreamFeatures f{};
  if (VP8StatusCode s = Webp().GetFeatures(file.data.get(), file.size, &f); s != VP8_STATUS_OK) return LibraryFault(s);
  if (Status s = CheckSize(f.width, f.height); !s.ok()) return s;
  r.width = int16_t(f.width);
  r.height = int16_t(f.height);
  r.depth = 24;
  r.format = uint8_t(f.format);
  r.frames = 1;
  r.animation = f.has_animation != 0;
  // The image has alpha where its header says so: an ALPH chunk without
  // the VP8X flag is not read, as the demuxer does not read it.
  const bool extended = file.size > 20 && std::memcmp(file.data.get() + 12, "VP8X", 4) == 0;
  const bool hasAlpha = extended ? (file.data[20] & ALPHA_FLAG) != 0 : f.has_alpha != 0;
  if (Status s = r.animation ? DecodeFirstFrame(r, file) : DecodeStill(r, file, hasAlpha); !s.ok()) return s;
  r.heldDecoded = true;
  return Ok();
}

}  // namespace

Opened<Reader> Open(const PathAt& name) {
  std::unique_ptr<Reader> r;
  if (Status s = MemAllocRecord(r); !s.ok()) return {nullptr, s};
  r->name = name.path;
  if (Status s = FileOpen(r->fp, name, "rb"); !s.ok()) return Fail(r, s);
  if (!Library()) return Fail(r, LoadFault(LoadFailure()));
  if (Status s = ReadImage(*r); !s.ok()) return Fail(r, s);
  if (r->frames > 1) r->note = Failure(Fault::kNone, MessageId::kFirstImageOnly, r->frames - 1);
  return {std::move(r), Ok()};
}

namespace {

// c over the background b with alpha a, all in 8 bits, rounded to nearest.
inline uint8_t Over(unsigned c, unsigned a, unsigned b) { return uint8_t((c * a + b * (255 - a) + 127) / 255); }

void CompositeRow(const Reader& r, const uint8_t* rgba, uint8_t* grb) {
  for (int i = 0; i < r.width; ++i, rgba += 4, grb += 3) {
    const unsigned a = r.opaque ? 255 : rgba[3];
    if (a == 255) {
      grb[0] = rgba[1];
      grb[1] = rgba[0];
      grb[2] = rgba[2];
    } else {
      grb[0] = Over(rgba[1], a, r.bgGreen);
      grb[1] = Over(rgba[0], a, r.bgRed);
      grb[2] = Over(rgba[2], a, r.bgBlue);
    }
  }
}

}  // namespace

void Reader::GetLine(uint8_t* dst) {
  if (nextRow >= height || !pixels) return;
  uint8_t* base = pixels.get();
  uint8_t* row = base + firstRow + std::size_t(nextRow) * stride;
  if (alpha) {
    CompositeRow(*this, row, dst);
  } else {
    RgbToGrb(row, dst, width);
  }
  ++nextRow;
  // A row delivered in place is read from there: the image stays whole.
  if (dst == row) keepAll = true;
  if (keepAll) return;
  // The rows above are not read again: their pages go back to the system,
  // so that the decoded image shrinks as the output grows.
  const std::size_t behind = firstRow + std::size_t(nextRow) * stride;
  if (behind - releasedTo >= kReleaseStep || nextRow == height) {
    platform::ReleasePages(base + releasedTo, behind - releasedTo);
    // Up to the page boundary below behind: the part of a page above it is
    // handed back with the next step.
    const std::uintptr_t page = platform::PageSize();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t end = (start + behind) & ~(page - 1);
    if (end > start) releasedTo = std::max(releasedTo, std::size_t(end - start));
  }
}

uint8_t* Reader::HeldRow(int16_t y) {
  if (alpha || !pixels || y < 0 || y >= height) return nullptr;
  return pixels.get() + firstRow + std::size_t(y) * stride;
}

MemoryNeed Peek(std::span<const uint8_t> h, uint64_t fileSize) {
  if (h.size() < 30 || std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WEBP", 4) != 0) return {};
  const uint8_t* chunk = h.data() + 12;
  const uint8_t* body = chunk + 8;
  uint64_t width = 0, height = 0;
  bool alpha = false, lossyAlpha = false;
  if (std::memcmp(chunk, "VP8 ", 4) == 0) {
    if (body[3] != 0x9D || body[4] != 0x01 || body[5] != 0x2A) return {};
    width = LoadLe16(body + 6) & 0x3FFF;
    height = LoadLe16(body + 8) & 0x3FFF;
  } else if (std::memcmp(chunk, "VP8L", 4) == 0) {
    if (body[0] != 0x2F) return {};
    const uint32_t bits = LoadLe32(body + 1);
    width = (bits & 0x3FFF) + 1;
    height = (bits >> 14 & 0x3FFF) + 1;
    alpha = (bits >> 28 & 1) != 0;
  } else if (std::memcmp(chunk, "VP8X", 4) == 0) {
    width = (uint64_t(body[4]) | uint64_t(body[5]) << 8 | uint64_t(body[6]) << 16) + 1;
    height = (uint64_t(body[7]) | uint64_t(body[8]) << 8 | uint64_t(body[9]) << 16) + 1;
    // Alpha or an animation: RGBA rows, and for lossy alpha the library's
    // own plane of it (a byte a pixel) while it decodes.
    alpha = (body[0] & 0x12) != 0;
    lossyAlpha = (body[0] & 0x10) != 0;
  } else {
    return {};
  }
  MemoryNeed need = RowsNeed(width, height, alpha ? 32 : 24, kWholeImage);
  if (need.rowsHeld == 0) return {};
  const uint64_t held = std::min<uint64_t>(fileSize, uint64_t(LoadLe32(h.data() + 4)) + 8);  // the file read in
  need.readerBytes = need.rowsHeld * ((alpha ? 4 : 3) * width + (alpha ? 0 : 32) + (lossyAlpha ? width : 0)) + held;
  return need;
}

}  // namespace tovix::webp
