#include "readers/gif_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/file_open.h"
#include "common/mem.h"
#include "common/message.h"
#include "image/gif_api.h"
#include "platform/page_release.h"
#include "platform/text_codec.h"
#include "readers/reader_io.h"

namespace tovix::gif {

namespace {

// The library's entry points, once Open has found it loaded.
const Api& Gif() { return *Library(); }

}  // namespace

void SeamFreer::operator()(uint8_t* p) const { SeamFree(p); }

void GifCloser::operator()(GifFileType* gif) const {
  int err = 0;
  Gif().close(gif, &err);
}

namespace {

using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

constexpr uint32_t kMaxSide = 32767;
// The comment is kept to what the PMT reader keeps of its own.
constexpr std::size_t kCommentMax = 8190;
// The comment's bytes as the file holds them, before they become Shift-JIS:
// no more than the longest text that can give kCommentMax bytes.
constexpr std::size_t kRawCommentMax = 4 * kCommentMax + 4;
// The held image is handed back in steps of at least this much.
constexpr std::size_t kReleaseStep = std::size_t(256) << 10;

// The library's words for its code.
const char* ErrorText(int code) {
  const char* text = Gif().error_string(code);
  return text ? text : "unknown error";
}

// What the library reported; running out of memory is the one fault that
// is not the file's.
Status LibraryFault(int code) {
  const Fault fault = code == D_GIF_ERR_NOT_ENOUGH_MEM ? Fault::kNoRecord : Fault::kRefused;
  return FailureWith(fault, MessageId::kGifReadError, ErrorText(code));
}

Opened<Reader> Fail(std::unique_ptr<Reader>& reader, Status status) {
  reader.reset();
  return {nullptr, status};
}

// The library's read of n bytes of the file.
int ReadStream(GifFileType* gif, GifByteType* buf, int n) {
  Stream& s = *static_cast<Stream*>(gif->UserData);
  if (n <= 0) return 0;
  if (s.imageData && n == 1 && (s.at >= s.end || std::feof(s.fp))) {
    // Inside the image data a read of one byte is a block's length.
    buf[0] = 0;
    return 1;
  }
  const std::size_t got = std::fread(buf, 1, std::size_t(n), s.fp);
  s.at += got;
  return int(got);
}

GifPtr OpenGif(Stream& s, int& err) { return GifPtr(Gif().open(&s, ReadStream, &err)); }

// The raw bytes of the comments, joined as they come.
struct CommentBytes {
  std::vector<uint8_t> bytes;  // kRawCommentMax, allocated at the first comment
  std::size_t size = 0;
  bool any = false;

  void Append(const uint8_t* p, std::size_t n) {
    n = std::min(n, bytes.size() - size);
    std::memcpy(bytes.data() + size, p, n);
    size += n;
  }
};

// Reads an extension, its first block given; the comments' text goes into
// comments when given (several comments joined by a line feed, as PIL
// gives them). False with the library's code in err on a fault (MemAlloc's
// failure in status).
bool ReadExtension(GifFileType* gif, CommentBytes* comments, int& err, Status& status) {
  int code = 0;
  GifByteType* block = nullptr;
  if (Gif().get_extension(gif, &code, &block) == GIF_ERROR) {
    err = gif->Error;
    return false;
  }
  const bool comment = comments && code == COMMENT_EXT_FUNC_CODE;
  if (comment) {
    if (comments->bytes.empty()) {
      if (Status s = MemAlloc(comments->bytes, uint32_t(kRawCommentMax), 1); !s.ok()) {
        status = s;
        return false;
      }
    }
    if (comments->any) {
      const uint8_t lf = '\n';
      comments->Append(&lf, 1);
    }
    comments->any = true;
  }
  while (block) {
    if (comment) comments->Append(block + 1, block[0]);
    if (Gif().get_extension_next(gif, &block) == GIF_ERROR) {
      err = gif->Error;
      return false;
    }
  }
  return true;
}

// Reads over the image data behind a descriptor. False on a fault.
bool SkipImageData(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (Gif().get_code(gif, &codeSize, &block) == GIF_ERROR) return false;
  while (block)
    if (Gif().get_code_next(gif, &block) == GIF_ERROR) return false;
  return true;
}

bool IsSjisLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The length of the longest start of the Shift-JIS text that holds at most
// max bytes and ends on a whole character.
std::size_t WholeCharsWithin(std::string_view sjis, std::size_t max) {
  std::size_t n = 0;
  while (n < sjis.size()) {
    const std::size_t step = IsSjisLead(uint8_t(sjis[n])) && n + 1 < sjis.size() ? 2 : 1;
    if (n + step > max) break;
    n += step;
  }
  return n;
}

// The comments in Shift-JIS (Latin-1, or UTF-8 where they are valid
// UTF-8, as ImageMagick writes them), at most kCommentMax bytes.
Status TakeComment(Reader& r, const CommentBytes& c) {
  std::size_t size = c.size;
  // The comment is a text: it ends at a zero byte, as the PIC's does.
  if (const void* zero = size ? std::memchr(c.bytes.data(), 0, size) : nullptr) {
    size = std::size_t(static_cast<const uint8_t*>(zero) - c.bytes.data());
  } else if (size == c.bytes.size()) {
    // Not cut inside a UTF-8 character where the text was cut.
    while (size > 0 && (c.bytes[size - 1] & 0xC0) == 0x80) --size;
    if (size > 0 && c.bytes[size - 1] >= 0xC0) --size;
  }
  if (size == 0) return Ok();
  const std::string sjis = platform::ToShiftJis(
      std::string_view(reinterpret_cast<const char*>(c.bytes.data()), size), platform::TextFrom::kLatin1OrUtf8);
  const std::size_t n = WholeCharsWithin(sjis, kCommentMax);
  if (n == 0) return Ok();
  std::vector<uint8_t> text;
  if (Status s = MemAlloc(text, uint32_t(n + 1), 1); !s.ok()) return s;
  std::memcpy(text.data(), sjis.data(), n);
  r.comment = std::move(text);
  return Ok();
}

// Reads the records up to the first image's descriptor and the descriptor
// itself, the comments into comments where given. Ok(), or why not.
Status ToFirstImage(GifFileType* gif, CommentBytes* comments) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (Gif().get_record_type(gif, &type) == GIF_ERROR) return LibraryFault(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return LibraryFault(D_GIF_ERR_NO_IMAG_DSCR);
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    int err = 0;
    Status status;
    if (!ReadExtension(gif, comments, err, status)) return status.ok() ? LibraryFault(err) : status;
  }
  if (Gif().get_image_desc(gif) == GIF_ERROR) return LibraryFault(gif->Error);
  return Ok();
}

// Counts the images behind the current one, whose data has been read,
// reading over their data and every extension, up to the trailer or the
// first fault.
int32_t CountImagesAfter(GifFileType* gif) {
  int32_t count = 0;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (Gif().get_record_type(gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) return count;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (Gif().get_image_desc(gif) == GIF_ERROR) return count;
      if (count < INT32_MAX) ++count;
      if (!SkipImageData(gif)) return count;
    } else {
      int err = 0;
      Status status;
      if (!ReadExtension(gif, nullptr, err, status)) return count;
    }
  }
}

// Bytes of a row in the reader layout of the depth.
std::size_t DeliveredRowBytes(const Reader& r) {
  const std::size_t w = std::size_t(r.width);
  return r.depth == 4 ? (w + 1) / 2 : w;
}

// count indexes (each below 16) into nibble pairs, left pixel high;
// nothing past the last pixel.
void PackNibbles(const uint8_t* index, uint8_t* dst, int count) {
  for (int i = 0; i + 1 < count; i += 2) dst[i / 2] = uint8_t((index[i] & 0x0F) << 4 | (index[i + 1] & 0x0F));
  if (count & 1) dst[count / 2] = uint8_t((index[count - 1] & 0x0F) << 4);
}

// The rows of an interlaced image in the order the file gives them: four
// passes, each from its first row in its step.
constexpr int32_t kPassFirst[4] = {0, 4, 2, 1};
constexpr int32_t kPassStep[4] = {8, 8, 4, 2};

// Where row y comes in the file's order of the rows.
int32_t FileOrder(const Reader& r, int32_t y) {
  if (!r.interlaced) return y;
  const auto rows = [&r](int32_t first, int32_t step) { return r.height > first ? (r.height - first + step - 1) / step : 0; };
  if (y % 8 == 0) return y / 8;
  int32_t before = rows(0, 8);
  if (y % 8 == 4) return before + y / 8;
  before += rows(4, 8);
  if (y % 4 == 2) return before + y / 4;
  before += rows(2, 4);
  return before + y / 2;
}

uint8_t* RowAt(Reader& r, int32_t y) { return r.pixels.get() + r.firstRow + std::size_t(y) * r.stride; }

// Decodes the whole image into r.pixels, each row at its place in the
// reader layout, counting the rows decoded whole in the file's order.
Status DecodeHeld(Reader& r, GifFileType* gif) {
  r.stride = (DeliveredRowBytes(r) + image::kHeldRowMargin + 15) & ~std::size_t(15);
  r.firstRow = image::kHeldRowMargin;
  r.pixelsSize = r.firstRow + r.stride * std::size_t(r.height);
  // Zero-filled: the rows the file does not give, and the margins.
  r.pixels.reset(static_cast<uint8_t*>(SeamCalloc(r.pixelsSize, 1)));
  if (!r.pixels) return detail::AllocFailed(uint32_t(r.height), uint32_t(r.stride));
  const int passes = r.interlaced ? 4 : 1;
  r.stream.imageData = true;
  for (int p = 0; p < passes && !r.failed; ++p) {
    const int32_t first = r.interlaced ? kPassFirst[p] : 0, step = r.interlaced ? kPassStep[p] : 1;
    for (int32_t y = first; y < r.height; y += step) {
      uint8_t* row = RowAt(r, y);
      uint8_t* into = r.depth == 8 ? row : r.line.data();
      if (r.depth != 8) std::memset(into, 0, r.line.size());
      const bool whole = Gif().get_line(gif, into, r.width) == GIF_OK;
      if (r.depth != 8) PackNibbles(into, row, r.width);
      if (!whole) {
        r.failed = true;
        break;
      }
      ++r.rowsComplete;
    }
  }
  r.stream.imageData = false;
  r.heldDecoded = true;
  return Ok();
}

// Reads the file's records once (the first image decoded where it is held)
// and fills in the description. Ok(), or what refuses the file.
Status Scan(Reader& r) {
  int err = 0;
  GifPtr gif = OpenGif(r.stream, err);
  if (!gif) return LibraryFault(err);
  r.screenWidth = uint16_t(gif->SWidth);
  r.screenHeight = uint16_t(gif->SHeight);
  CommentBytes comments;
  if (Status s = ToFirstImage(gif.get(), &comments); !s.ok()) return s;
  const GifImageDesc& desc = gif->Image;
  if (desc.Width <= 0 || desc.Height <= 0 || uint32_t(desc.Width) > kMaxSide || uint32_t(desc.Height) > kMaxSide)
    return Failure(Fault::kRefused, MessageId::kBadImageSize, desc.Width, desc.Height);
  r.width = int16_t(desc.Width);
  r.height = int16_t(desc.Height);
  r.interlaced = desc.Interlace;
  if (desc.Left >= 0 && desc.Left <= int(kMaxSide) && desc.Top >= 0 && desc.Top <= int(kMaxSide)) {
    r.xPos = int16_t(desc.Left);
    r.yPos = int16_t(desc.Top);
  }
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (Status s = MemAlloc(r.palette, 256, 3); !s.ok()) return s;
  if (map) {
    const int n = std::clamp(map->ColorCount, 0, 256);
    for (int i = 0; i < n; ++i) {
      r.palette[3 * std::size_t(i)] = map->Colors[i].Red;
      r.palette[3 * std::size_t(i) + 1] = map->Colors[i].Green;
      r.palette[3 * std::size_t(i) + 2] = map->Colors[i].Blue;
    }
    r.depth = n <= 16 ? 4 : 8;
  } else {
    for (int i = 0; i < 256; ++i) std::memset(&r.palette[3 * std::size_t(i)], i, 3);
    r.depth = 8;
  }
  if (Status s = TakeComment(r, comments); !s.ok()) return s;
  Release(comments.bytes);
  if (Status s = MemAlloc(r.line, uint32_t(r.width), 1); !s.ok()) return s;

  // Held where the rows come out of order, or where the file cannot be
  // read again.
  r.held = r.interlaced || r.stream.end == UINT64_MAX;
  if (r.held) {
    if (Status s = DecodeHeld(r, gif.get()); !s.ok()) return s;
    if (r.depth == 8) Release(r.line);
    // A decoding that failed leaves the library inside the image.
    if (!r.failed) r.imagesAfter = CountImagesAfter(gif.get());
    return Ok();
  }
  if (SkipImageData(gif.get())) r.imagesAfter = CountImagesAfter(gif.get());
  gif.reset();

  // Again from the start, up to the first image's data, for the rows.
  std::clearerr(r.fp.get());
  if (std::fseek(r.fp.get(), 0, SEEK_SET) != 0) return LibraryFault(D_GIF_ERR_READ_FAILED);
  r.stream.at = 0;
  gif = OpenGif(r.stream, err);
  if (!gif) return LibraryFault(err);
  if (Status s = ToFirstImage(gif.get(), nullptr); !s.ok()) return s;
  if (gif->Image.Width != r.width || gif->Image.Height != r.height) return LibraryFault(D_GIF_ERR_READ_FAILED);
  r.stream.imageData = true;
  r.gif = std::move(gif);
  if (r.depth == 8) Release(r.line);
  return Ok();
}

}  // namespace

Opened<Reader> Open(const PathAt& name) {
  std::unique_ptr<Reader> r;
  if (Status s = MemAllocRecord(r); !s.ok()) return {nullptr, s};
  r->name = name.path;
  if (Status s = FileOpen(r->fp, name, "rb"); !s.ok()) return Fail(r, s);
  if (!Library()) return Fail(r, FailureWith(Fault::kRefused, MessageId::kGifReadError, LoadFailure()));
  GiveStreamBuffer(r->fp.get(), r->streamBuf);
  r->stream.fp = r->fp.get();
  struct stat st {};
  if (fstat(fileno(r->fp.get()), &st) == 0 && S_ISREG(st.st_mode)) r->stream.end = uint64_t(st.st_size);
  if (Status s = Scan(*r); !s.ok()) return Fail(r, s);
  if (r->imagesAfter > 0) r->note = Failure(Fault::kNone, MessageId::kFirstImageOnly, r->imagesAfter);
  return {std::move(r), Ok()};
}

void Reader::GetLine(uint8_t* dst) {
  if (nextRow >= height) return;
  const int32_t y = nextRow++;
  if (held) {
    if (!pixels) return;
    uint8_t* row = RowAt(*this, y);
    if (dst != row) std::memcpy(dst, row, DeliveredRowBytes(*this));
    if (FileOrder(*this, y) >= rowsComplete) ++shortRows;
    if (dst == row) keepAll = true;
    if (keepAll) return;
    // The rows above are not read again: their pages go back to the system.
    const std::size_t behind = firstRow + std::size_t(nextRow) * stride;
    if (behind - releasedTo >= kReleaseStep || nextRow == height) {
      uint8_t* base = pixels.get();
      platform::ReleasePages(base + releasedTo, behind - releasedTo);
      const std::uintptr_t page = platform::PageSize();
      const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base);
      const std::uintptr_t end = (start + behind) & ~(page - 1);
      if (end > start) releasedTo = std::max(releasedTo, std::size_t(end - start));
    }
    return;
  }
  uint8_t* into = depth == 8 ? dst : line.data();
  std::memset(into, 0, std::size_t(width));
  bool whole = false;
  if (!failed && gif) {
    whole = Gif().get_line(gif.get(), into, width) == GIF_OK;
    failed = !whole;
  }
  if (!whole) ++shortRows;
  if (depth == 4) PackNibbles(into, dst, width);
  // The decoder is done with the file after the last row, or a fault.
  if (failed || nextRow == height) gif.reset();
}

uint8_t* Reader::HeldRow(int16_t y) {
  if (!held || !pixels || y < 0 || y >= height) return nullptr;
  return RowAt(*this, y);
}

MemoryNeed Peek(std::span<const uint8_t> h, uint64_t) {
  if (h.size() < 10 || h[0] != 'G' || h[1] != 'I' || h[2] != 'F') return {};
  uint64_t width = uint64_t(h[6]) | uint64_t(h[7]) << 8, height = uint64_t(h[8]) | uint64_t(h[9]) << 8;
  bool mayBeHeld = true;
  // Without a global colour table the first image's descriptor may follow
  // the screen's at once: its own size, and whether it is interlaced.
  if (h.size() >= 23 && !(h[10] & 0x80) && h[13] == ',') {
    width = uint64_t(h[18]) | uint64_t(h[19]) << 8;
    height = uint64_t(h[20]) | uint64_t(h[21]) << 8;
    mayBeHeld = (h[22] & 0x40) != 0;
  }
  MemoryNeed need = RowsNeed(width, height, 8, kWholeImage);
  if (need.width == 0) return {};
  // Held: rows of a byte a pixel at most, in their places (DecodeHeld);
  // else one decoded row.
  const uint64_t stride = (width + image::kHeldRowMargin + 15) & ~uint64_t(15);
  need.readerBytes = mayBeHeld ? image::kHeldRowMargin + need.rowsHeld * stride : width;
  return need;
}

}  // namespace tovix::gif
