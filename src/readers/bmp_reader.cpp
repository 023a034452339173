#include "readers/bmp_reader.h"

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/file_open.h"
#include "common/simd.h"

#include "common/bytes.h"
#include "common/mem.h"
#include "common/message.h"
#include "readers/reader_io.h"

namespace tovix::bmp {

uint8_t GetByte(std::FILE* fp) { return GetByteOrZero(fp); }
uint16_t GetWord(std::FILE* fp) { return GetWordOrZero(fp); }
uint32_t GetDword(std::FILE* fp) { return GetDwordOrZero(fp); }

namespace {

// Closes the half-built record. It is taken by reference so that the
// status, which may name the record's fields, is made before it goes.
Opened<Reader> Fail(std::unique_ptr<Reader>& reader, Status status) {
  reader.reset();
  return {nullptr, status};
}

Status ShortHeader() { return Failure(Fault::kShortHeader, MessageId::kBmpReadError); }

Status Unsupported(MessageId check) { return FailureAfter(Fault::kRefused, check, MessageId::kUnsupportedHeader); }

// Bytes of a stored row that carry its pixels. Wide enough for 3 × 32,767.
int32_t PixelBytesFor(int16_t depth, int16_t width) {
  return depth == 4 ? (int32_t(width) + 1) / 2 : depth == 8 ? width : 3 * int32_t(width);
}

// Bytes per stored row, raised to a multiple of 4.
int32_t StrideFor(int16_t depth, int16_t width) { return (PixelBytesFor(depth, width) + 3) & ~int32_t(3); }

// The 16-bit field keeps the low bits of the file's value; a value that the
// field cannot hold would describe a different image.
bool FitsField(uint32_t value) { return int32_t(value) == int16_t(value); }

bool IsReadDepth(int16_t depth) { return depth == 1 || depth == 4 || depth == 8 || depth == 24; }

}  // namespace

// Each group of header reads is followed by the end-of-file test and only
// then by its check, so that a file ending inside the headers reports that.
Opened<Reader> Open(const PathAt& name) {
  std::unique_ptr<Reader> r;
  if (Status s = MemAllocRecord(r); !s.ok()) return {nullptr, s};
  r->name = name.path;
  if (Status s = FileOpen(r->fp, name, "rb"); !s.ok()) return Fail(r, s);
  std::FILE* fp = r->fp.get();

  uint8_t id0 = GetByte(fp);
  uint8_t id1 = GetByte(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (id0 != 'B' || id1 != 'M') return Fail(r, Failure(Fault::kRefused, MessageId::kBmpBadId));
  GetDword(fp);  // file size
  GetDword(fp);  // reserved
  r->dataOffset = GetDword(fp);
  uint32_t headerSize = GetDword(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (headerSize != 40) return Fail(r, Unsupported(MessageId::kBmpHeaderSize));
  uint32_t width = GetDword(fp);
  uint32_t height = GetDword(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  r->width = int16_t(width);
  r->height = int16_t(height);
  if (r->width <= 0 || r->height <= 0 || !FitsField(width) || !FitsField(height))
    return Fail(r, Failure(Fault::kRefused, MessageId::kBadImageSize, r->width, r->height));
  uint16_t planes = GetWord(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (planes != 1) return Fail(r, Unsupported(MessageId::kBmpPlanes));
  r->depth = int16_t(GetWord(fp));
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  r->stride = StrideFor(r->depth, r->width);
  r->pixelBytes = PixelBytesFor(r->depth, r->width);
  if (Status s = MemAlloc(r->lineBuf, uint32_t(r->stride), 1); !s.ok()) return Fail(r, s);
  uint32_t compression = GetDword(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (compression != 0) return Fail(r, Unsupported(MessageId::kBmpCompressed));
  GetDword(fp);  // image size
  r->xPelsPerMeter = int32_t(GetDword(fp));
  r->yPelsPerMeter = int32_t(GetDword(fp));
  GetDword(fp);  // colours used: the palette always has 2^depth entries
  GetDword(fp);  // important colours
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  // Other bit counts would open and then deliver no pixels at all.
  if (!IsReadDepth(r->depth)) return Fail(r, Failure(Fault::kRefused, MessageId::kUnsupportedHeader));

  if (Status s = MemAlloc(r->palette, 256, 3); !s.ok()) return Fail(r, s);
  if (r->depth <= 8) {
    for (int i = 0; i < 1 << r->depth; ++i) {
      uint8_t* entry = &r->palette[3 * std::size_t(i)];
      entry[2] = GetByte(fp);
      entry[1] = GetByte(fp);
      entry[0] = GetByte(fp);
      GetByte(fp);
    }
    if (ReadFailed(fp)) return Fail(r, ShortHeader());
  }

  // The rows are stored bottom first: start behind the last of them and step back.
  off_t end = off_t(r->dataOffset) + off_t(r->height) * r->stride;
  if (fseeko(fp, end, SEEK_SET) != 0) return Fail(r, Failure(Fault::kRefused, MessageId::kSeekError));
  fseeko(fp, -off_t(r->stride), SEEK_CUR);
  // The stored rows past the end of a short file are the top image rows.
  r->blankRows = RowsPastEnd(fp, r->dataOffset, uint32_t(r->stride), r->height);
  r->blankAtTop = true;
  return {std::move(r), Ok()};
}

namespace {

// Stored blue, green, red to green, red, blue for count pixels; two pixels
// per 8-byte word where a whole word stays inside both rows.
void SwapToGrb(const uint8_t* from, uint8_t* to, int count) {
  int i = 0;
#if TOVIX_SSE2
  // Five pixels per 16 bytes: bytes 1 and 2 of a pixel move down one place,
  // byte 0 up two. The sixteenth byte is rewritten by the next step.
  const __m128i down = _mm_setr_epi8(-1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, -1, -1, 0, 0);
  for (; 3 * i + 16 <= 3 * count; i += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * i));
    const __m128i o = _mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 1), down),
                                   _mm_andnot_si128(down, _mm_slli_si128(v, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * i), o);
  }
#endif
  for (; 3 * i + 8 <= 3 * count; i += 2) {
    uint64_t v;
    std::memcpy(&v, from + 3 * i, sizeof v);
    uint64_t o;
    if constexpr (std::endian::native == std::endian::little) {
      o = (v >> 8 & 0x000000FFFF00FFFFull) | (v << 16 & 0x0000FF0000FF0000ull);
    } else {
      o = (v << 8 & 0xFFFF00FFFF000000ull) | (v >> 16 & 0x0000FF0000FF0000ull);
    }
    std::memcpy(to + 3 * i, &o, 6);
  }
  for (; i < count; ++i) {
    to[3 * i] = from[3 * i + 1];
    to[3 * i + 1] = from[3 * i + 2];
    to[3 * i + 2] = from[3 * i];
  }
}

void DeliverRow(const Reader& r, const uint8_t* line, uint8_t* dst) {
  switch (r.depth) {
    case 4:
      std::copy_n(line, (r.width + 1) / 2, dst);
      break;
    case 8:
      std::copy_n(line, r.width, dst);
      break;
    case 24:
      SwapToGrb(line, dst, r.width);
      break;
    default:
      break;
  }
}

// The walk from the top image row, the last one stored.
void StartWalk(Reader& r) {
  if (r.walkStarted) return;
  r.walkStarted = true;
  r.nextStored = r.height - 1;
  r.blockFirst = r.height;  // nothing held yet
}

// The stored row nextStored from the block, reading the block of rows below
// it when it is not there. Null when there is no block.
const uint8_t* BlockRow(Reader& r) {
  if (r.block.empty()) return nullptr;
  const std::size_t stride = std::size_t(r.stride);
  if (r.nextStored < r.blockFirst) {
    const int32_t rows = int32_t(r.block.size() / stride);
    const int32_t first = std::max<int32_t>(0, r.nextStored - rows + 1);
    const std::size_t bytes = std::size_t(r.nextStored - first + 1) * stride;
    fseeko(r.fp.get(), off_t(r.dataOffset) + off_t(first) * off_t(stride), SEEK_SET);
    // What the file does not supply reads as zeros, as for a single row.
    r.blockGot = ReadRow(r.fp.get(), r.block.data(), bytes);
    r.blockFirst = first;
  }
  return r.block.data() + std::size_t(r.nextStored - r.blockFirst) * stride;
}

}  // namespace

void Reader::GetLine(uint8_t* dst) {
  StartWalk(*this);
  if (!blockAsked) {
    blockAsked = true;
    const std::size_t rowBytes = std::size_t(stride);
    const std::size_t rows = std::max<std::size_t>(1, kRowBlockBytes / rowBytes);
    const std::size_t left = std::size_t(std::max<int32_t>(1, nextStored + 1));
    block = PlainAlloc(std::min(rows, left) * rowBytes);
  }
  const std::size_t pixels = std::size_t(pixelBytes);
  // The rows are stored bottom first: a block read takes the rows below the
  // next one as well, and the rows come out of it upwards.
  if (nextStored >= 0) {
    if (const uint8_t* line = BlockRow(*this)) {
      const std::size_t at = std::size_t(nextStored - blockFirst) * std::size_t(stride);
      if (at + pixels > blockGot) ++shortRows;
      DeliverRow(*this, line, dst);
      if (--nextStored < 0) {
        // Where the row-by-row walk would stand: before the bottom row.
        fseeko(fp.get(), off_t(dataOffset) - off_t(stride), SEEK_SET);
      }
      return;
    }
  }
  const uint8_t* line = lineBuf.data();
  std::size_t got = ReadRow(fp.get(), lineBuf.data(), std::size_t(stride));
  if (got < pixels) ++shortRows;
  DeliverRow(*this, line, dst);
  // Back over what was read and one more row: the start of the next row down.
  // Counting the bytes actually read keeps the walk on its rows past the end of a short file.
  fseeko(fp.get(), -(off_t(got) + stride), SEEK_CUR);
}

void Reader::SkipBlankRows() {
  StartWalk(*this);
  nextStored -= blankRows;
  shortRows += blankRows;
  // Where the row-by-row walk stands: at the start of the next stored row
  // (before the pixel data when none is left).
  fseeko(fp.get(), off_t(dataOffset) + off_t(nextStored) * stride, SEEK_SET);
}

MemoryNeed Peek(std::span<const uint8_t> h, uint64_t fileSize) {
  if (h.size() < 30 || h[0] != 'B' || h[1] != 'M') return {};
  const int32_t rows = int32_t(LoadLe32(h.data() + 22));
  const uint64_t height = uint64_t(rows < 0 ? -int64_t(rows) : int64_t(rows));
  return RowsNeed(LoadLe32(h.data() + 18), height, LoadLe16(h.data() + 28), fileSize);
}

}  // namespace tovix::bmp
