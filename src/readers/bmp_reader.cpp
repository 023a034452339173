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
#include "platform/file_id.h"
#include "readers/reader_io.h"

namespace tovix::bmp {

uint8_t GetByte(std::FILE* fp) { return GetByteOrZero(fp); }
uint16_t GetWord(std::FILE* fp) { return GetWordOrZero(fp); }
uint32_t GetDword(std::FILE* fp) { return GetDwordOrZero(fp); }

namespace {

enum : uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6 };

// The information headers it reads, by size: the OS/2 1.x core header, the
// OS/2 2.x header (whole, or cut to its first 16 bytes), and the Windows
// headers from the 40-byte one to V5.
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kOs2ShortHeader = 16;
constexpr uint32_t kOs2Header = 64;

bool IsKnownHeader(uint32_t size) {
  switch (size) {
    case kCoreHeader:
    case kOs2ShortHeader:
    case 40:
    case 52:
    case 56:
    case kOs2Header:
    case 108:
    case 124:
      return true;
    default:
      return false;
  }
}

// The Windows headers from 52 bytes on hold the red, green and blue masks,
// from 56 on the alpha mask too; the OS/2 2.x header holds other fields there.
bool HeaderHoldsMasks(uint32_t size) { return size >= 52 && size != kOs2Header; }
bool HeaderHoldsAlphaMask(uint32_t size) { return size >= 56 && size != kOs2Header; }

// Closes the half-built record. It is taken by reference so that the
// status, which may name the record's fields, is made before it goes.
Opened<Reader> Fail(std::unique_ptr<Reader>& reader, Status status) {
  reader.reset();
  return {nullptr, status};
}

Status ShortHeader() { return Failure(Fault::kShortHeader, MessageId::kBmpReadError); }

// Pixel data that cannot be an image of the header's size.
Status BadData() { return Failure(Fault::kRefused, MessageId::kBmpReadError); }

Status Unsupported(MessageId check) { return FailureAfter(Fault::kRefused, check, MessageId::kUnsupportedHeader); }

bool IsReadDepth(uint16_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Whether the compression goes with the bit count under this header: RLE8
// at 8 bits, RLE4 at 4, bit fields at 16, 24 and 32 (the OS/2 2.x header
// gives 3 and 4 other meanings: Huffman 1D and RLE24).
bool CompressionFits(uint32_t compression, uint16_t bits, uint32_t headerSize) {
  switch (compression) {
    case kBiRgb:
      return true;
    case kBiRle8:
      return bits == 8;
    case kBiRle4:
      return bits == 4;
    case kBiBitfields:
    case kBiAlphaBitfields:
      return headerSize != kOs2Header && (bits == 16 || bits == 24 || bits == 32);
    default:
      return false;
  }
}

// Bytes of a stored row that carry its pixels, and the stored row raised to
// a multiple of 4. Wide enough for 32 × 32,767 bits.
int32_t PixelBytesFor(uint16_t bits, int16_t width) { return int32_t((int64_t(width) * bits + 7) / 8); }
int32_t StrideFor(uint16_t bits, int16_t width) { return int32_t((int64_t(width) * bits + 31) / 32 * 4); }

// Bytes of a delivered row at depth 4, 8 or 24.
std::size_t DeliveredBytes(int16_t depth, int16_t width) {
  const std::size_t w = std::size_t(width);
  return depth == 4 ? (w + 1) / 2 : depth == 8 ? w : 3 * w;
}

// A field from its mask: false when the mask is not one run of set bits
// inside the pixel. Values are scaled as v × 255 / (2^bits - 1), rounded down.
bool MakeField(uint32_t mask, uint16_t pixelBits, Field& f) {
  f = Field{};
  if (mask == 0) return true;
  if (pixelBits < 32 && (mask >> pixelBits) != 0) return false;
  const int shift = std::countr_zero(mask);
  const uint32_t run = mask >> shift;
  if ((run & (run + 1)) != 0) return false;  // not contiguous
  f.mask = mask;
  f.shift = uint8_t(shift);
  f.bits = uint8_t(std::popcount(run));
  if (f.bits <= 8) {
    const uint32_t max = run;
    for (uint32_t v = 0; v <= max; ++v) f.scaled[v] = uint8_t(v * 255 / max);
  }
  return true;
}

// The field's value of pixel v in 8 bits.
inline uint8_t FieldValue(const Field& f, uint32_t v) {
  const uint32_t x = (v & f.mask) >> f.shift;
  if (f.bits <= 8) return f.scaled[x];
  return uint8_t(uint64_t(x) * 255 / (f.mask >> f.shift));
}

// The masks the file gives, or those of BI_RGB at 16 and 32 bits.
// False for masks it cannot use: a colour field of none, or bits out of order.
bool SetFields(Reader& r, uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask) {
  if (r.compression == kBiRgb) {
    if (r.bitCount == 16) {
      redMask = 0x7C00, greenMask = 0x03E0, blueMask = 0x001F;
    } else {
      redMask = 0xFF0000, greenMask = 0xFF00, blueMask = 0xFF;
    }
    alphaMask = 0;  // the fourth byte of a 32-bit pixel is no alpha
  }
  if (redMask == 0 || greenMask == 0 || blueMask == 0) return false;
  return MakeField(redMask, r.bitCount, r.red) && MakeField(greenMask, r.bitCount, r.green) &&
         MakeField(blueMask, r.bitCount, r.blue) && MakeField(alphaMask, r.bitCount, r.alpha);
}

Layout LayoutFor(const Reader& r) {
  if (r.compression == kBiRle8 || r.compression == kBiRle4) return Layout::kRle;
  switch (r.bitCount) {
    case 1:
      return Layout::kBits1;
    case 2:
      return Layout::kBits2;
    case 4:
      return Layout::kIndex4;
    case 8:
      return Layout::kIndex8;
    case 24:
      if (r.compression == kBiRgb) return Layout::kBgr24;
      break;
    case 32:
      if (r.red.mask == 0xFF0000 && r.green.mask == 0xFF00 && r.blue.mask == 0xFF && r.alpha.mask == 0)
        return Layout::kBgrx32;
      break;
    default:
      break;
  }
  return Layout::kMasked;
}

// The file's size, or UINT64_MAX where it cannot be known (a pipe).
uint64_t FileSize(std::FILE* fp) {
  uint64_t size = 0;
  return platform::RegularFileSize(fileno(fp), size) ? size : UINT64_MAX;
}

// ---- RLE ----

// The pixel data read front to back, a buffer at a time.
struct ByteStream {
  explicit ByteStream(std::FILE* f) : fp(f) {}
  std::FILE* fp;
  uint8_t buf[4096]{};
  std::size_t at = 0, end = 0;
  uint64_t taken = 0;  // bytes handed out

  bool Next(uint8_t& b) {
    if (at == end) {
      end = std::fread(buf, 1, sizeof buf, fp);
      at = 0;
      if (end == 0) return false;
    }
    b = buf[at++];
    ++taken;
    return true;
  }
};

// Decodes the RLE data at the stream's position into r.decoded (zeroed).
// Pixels beyond a row's end are dropped, as the sturdiest readers do (and
// ImageMagick writes runs that pad each row past its end); painting above
// the top row is a fault, and so is a delta that moves beyond the image.
// The data may end early (an end of bitmap, or the end of the file: the
// rows not finished then count as short).
Status DecodeRle(Reader& r) {
  const bool rle4 = r.compression == kBiRle4;
  const int32_t w = r.width, h = r.height;
  const std::size_t rowBytes = DeliveredBytes(r.depth, r.width);
  ByteStream in(r.fp.get());
  int32_t x = 0, y = 0;  // y counts stored rows, the bottom one 0
  // Paints index v at (px, y), where the row has it.
  auto put = [&](int32_t px, uint8_t v) {
    if (px >= w) return;
    uint8_t* row = r.decoded.data() + std::size_t(h - 1 - y) * rowBytes;
    if (!rle4) {
      row[px] = v;
    } else if (px % 2 == 0) {
      row[px / 2] = uint8_t((row[px / 2] & 0x0F) | v << 4);
    } else {
      row[px / 2] = uint8_t((row[px / 2] & 0xF0) | (v & 0x0F));
    }
  };
  for (;;) {
    uint8_t count, code;
    if (!in.Next(count) || !in.Next(code)) break;
    if (count != 0) {
      // A run: count pixels of one index (two alternating, in RLE4).
      if (y >= h) return BadData();
      for (int32_t i = 0; i < count; ++i) put(x + i, rle4 ? uint8_t(i % 2 == 0 ? code >> 4 : code & 0x0F) : code);
      x = std::min(x + count, w);
      continue;
    }
    switch (code) {
      case 0:  // end of line
        x = 0;
        if (y < h) ++y;
        continue;
      case 1:  // end of bitmap: the pixels not painted stay 0
        r.rleShortRows = 0;
        return Ok();
      case 2: {  // delta: right and up
        uint8_t dx, dy;
        if (!in.Next(dx) || !in.Next(dy)) break;
        x += dx;
        y += dy;
        if (x > w || y > h) return BadData();
        continue;
      }
      default: {  // code pixels as they are, padded to a word
        if (y >= h) return BadData();
        const int32_t bytes = rle4 ? (code + 1) / 2 : code;
        int32_t i = 0;
        for (int32_t b = 0; b < bytes; ++b) {
          uint8_t v;
          if (!in.Next(v)) break;
          if (rle4) {
            put(x + i++, uint8_t(v >> 4));
            if (i < code) put(x + i++, uint8_t(v & 0x0F));
          } else {
            put(x + i++, v);
          }
        }
        x = std::min(x + i, w);
        if (i < code) break;  // the file ended
        uint8_t pad;
        if (bytes % 2 != 0 && !in.Next(pad)) break;
        continue;
      }
    }
    break;  // the file ended inside a code
  }
  // The file ended before the end of bitmap: the rows from the one being
  // painted up are short (the top rows of the image).
  const int32_t done = x >= w ? y + 1 : y;
  r.rleShortRows = std::max<int32_t>(0, h - done);
  return Ok();
}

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
  const uint32_t headerSize = GetDword(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (!IsKnownHeader(headerSize)) return Fail(r, Unsupported(MessageId::kBmpHeaderSize));
  const bool core = headerSize == kCoreHeader;
  // The core header's sizes are unsigned 16-bit words; the others' signed
  // 32-bit values, a negative height for rows stored top first.
  const uint32_t width = core ? GetWord(fp) : GetDword(fp);
  const uint32_t height = core ? GetWord(fp) : GetDword(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  r->topDown = !core && int32_t(height) < 0;
  const int64_t rows = r->topDown ? -int64_t(int32_t(height)) : int64_t(height);
  if (int32_t(width) <= 0 || int32_t(width) > 32767 || rows <= 0 || rows > 32767)
    return Fail(r, Failure(Fault::kRefused, MessageId::kBadImageSize, int16_t(width), int16_t(height)));
  r->width = int16_t(width);
  r->height = int16_t(rows);
  uint16_t planes = GetWord(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (planes != 1) return Fail(r, Unsupported(MessageId::kBmpPlanes));
  r->bitCount = GetWord(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (headerSize > kOs2ShortHeader) {
    r->compression = GetDword(fp);
    if (ReadFailed(fp)) return Fail(r, ShortHeader());
  }
  if (!CompressionFits(r->compression, r->bitCount, headerSize))
    return Fail(r, Unsupported(MessageId::kBmpCompressed));
  // RLE data paints its rows from the bottom up.
  if (r->topDown && (r->compression == kBiRle8 || r->compression == kBiRle4))
    return Fail(r, Failure(Fault::kRefused, MessageId::kBadImageSize, int16_t(width), int16_t(height)));
  uint32_t coloursUsed = 0;
  if (headerSize > kOs2ShortHeader) {
    GetDword(fp);  // image size
    r->xPelsPerMeter = int32_t(GetDword(fp));
    r->yPelsPerMeter = int32_t(GetDword(fp));
    coloursUsed = GetDword(fp);
    GetDword(fp);  // important colours
    if (ReadFailed(fp)) return Fail(r, ShortHeader());
  }
  // Other bit counts would open and then deliver no pixels at all.
  if (!IsReadDepth(r->bitCount)) return Fail(r, Failure(Fault::kRefused, MessageId::kUnsupportedHeader));

  // The masks: in the header from 52 bytes on, else behind the 40-byte one.
  uint32_t masks[4] = {};
  const bool fields = r->compression == kBiBitfields || r->compression == kBiAlphaBitfields;
  uint32_t read = 40;  // bytes of the header read
  if (core) read = kCoreHeader;
  if (headerSize == kOs2ShortHeader) read = kOs2ShortHeader;
  if (HeaderHoldsMasks(headerSize)) {
    for (int i = 0; i < (HeaderHoldsAlphaMask(headerSize) ? 4 : 3); ++i) masks[i] = GetDword(fp);
    read = HeaderHoldsAlphaMask(headerSize) ? 56 : 52;
  }
  for (; read < headerSize; ++read) GetByte(fp);  // the rest of the header
  if (fields && headerSize == 40) {
    for (int i = 0; i < (r->compression == kBiAlphaBitfields ? 4 : 3); ++i) masks[i] = GetDword(fp);
  }
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (!fields) masks[3] = 0;
  // A 40- or 52-byte header with BI_BITFIELDS has no alpha mask.
  if (r->compression == kBiBitfields && !HeaderHoldsAlphaMask(headerSize)) masks[3] = 0;
  if (r->bitCount > 8 && !SetFields(*r, masks[0], masks[1], masks[2], masks[3]))
    return Fail(r, Unsupported(MessageId::kBmpCompressed));
  r->layout = LayoutFor(*r);
  r->depth = r->bitCount <= 4 ? 4 : r->bitCount == 8 ? 8 : 24;

  r->stride = StrideFor(r->bitCount, r->width);
  r->pixelBytes = PixelBytesFor(r->bitCount, r->width);
  if (r->layout != Layout::kRle) {
    if (Status s = MemAlloc(r->lineBuf, uint32_t(r->stride), 1); !s.ok()) return Fail(r, s);
  }
  if (Status s = MemAlloc(r->palette, 256, 3); !s.ok()) return Fail(r, s);
  if (r->bitCount <= 8) {
    // The entries the header announces (2^bitCount where it says none),
    // which the file must hold where it names their count; no more than
    // 2^bitCount of them are colours, and none from where the pixels begin.
    const uint32_t entryBytes = core ? 3 : 4;
    const uint32_t full = 1u << r->bitCount;
    const uint64_t start = 14 + uint64_t(headerSize);
    if (coloursUsed != 0 && start + uint64_t(coloursUsed) * entryBytes > FileSize(fp))
      return Fail(r, ShortHeader());
    uint64_t entries = coloursUsed != 0 ? std::min<uint64_t>(coloursUsed, full) : full;
    if (r->dataOffset > start && r->dataOffset < start + entries * entryBytes)
      entries = (r->dataOffset - start) / entryBytes;
    for (uint64_t i = 0; i < entries; ++i) {
      uint8_t* entry = &r->palette[3 * std::size_t(i)];
      entry[2] = GetByte(fp);
      entry[1] = GetByte(fp);
      entry[0] = GetByte(fp);
      if (!core) GetByte(fp);
    }
    if (ReadFailed(fp)) return Fail(r, ShortHeader());
  }

  if (r->layout == Layout::kRle) {
    if (fseeko(fp, off_t(r->dataOffset), SEEK_SET) != 0)
      return Fail(r, Failure(Fault::kRefused, MessageId::kSeekError));
    const std::size_t rowBytes = DeliveredBytes(r->depth, r->width);
    if (Status s = MemAlloc(r->decoded, uint32_t(rowBytes), uint32_t(r->height)); !s.ok()) return Fail(r, s);
    if (Status s = DecodeRle(*r); !s.ok()) return Fail(r, s);
    return {std::move(r), Ok()};
  }
  if (r->topDown) {
    // Rows stored top first: the walk reads on from the first of them; the
    // stored rows past the end of a short file are the bottom image rows.
    if (fseeko(fp, off_t(r->dataOffset), SEEK_SET) != 0)
      return Fail(r, Failure(Fault::kRefused, MessageId::kSeekError));
    r->blankRows = RowsPastEnd(fp, r->dataOffset, uint32_t(r->stride), r->height);
    r->blankAtTop = false;
    return {std::move(r), Ok()};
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

// Nibble pairs of 1-bit pixels: byte b's eight pixels as four bytes.
constexpr std::array<std::array<uint8_t, 4>, 256> kOneBitNibbles = [] {
  std::array<std::array<uint8_t, 4>, 256> t{};
  for (int b = 0; b < 256; ++b)
    for (int i = 0; i < 4; ++i) t[b][i] = uint8_t((b >> (7 - 2 * i) & 1) << 4 | (b >> (6 - 2 * i) & 1));
  return t;
}();

// Nibble pairs of 2-bit pixels: byte b's four pixels as two bytes.
constexpr std::array<std::array<uint8_t, 2>, 256> kTwoBitNibbles = [] {
  std::array<std::array<uint8_t, 2>, 256> t{};
  for (int b = 0; b < 256; ++b)
    for (int i = 0; i < 2; ++i) t[b][i] = uint8_t((b >> (6 - 4 * i) & 3) << 4 | (b >> (4 - 4 * i) & 3));
  return t;
}();

// Spreads a stored row of 1 or 2 bits per pixel to (width + 1) / 2 nibble pairs.
template <std::size_t N>
void Spread(const std::array<std::array<uint8_t, N>, 256>& table, const uint8_t* line, uint8_t* dst, int width) {
  const std::size_t out = (std::size_t(width) + 1) / 2;
  std::size_t o = 0;
  for (; o + N <= out; o += N) std::memcpy(dst + o, table[line[o / N]].data(), N);
  if (o < out) std::memcpy(dst + o, table[line[o / N]].data(), out - o);
}

// Stored blue, green, red, unused to green, red, blue.
void BgrxToGrb(const uint8_t* from, uint8_t* to, int count) {
  for (int i = 0; i < count; ++i) {
    to[3 * i] = from[4 * i + 1];
    to[3 * i + 1] = from[4 * i + 2];
    to[3 * i + 2] = from[4 * i];
  }
}

// c over black with alpha a, in 8 bits, rounded to nearest.
inline uint8_t OverBlack(unsigned c, unsigned a) { return uint8_t((c * a + 127) / 255); }

// Pixels of 16, 24 or 32 bits cut by the masks into green, red, blue.
void MaskedToGrb(const Reader& r, const uint8_t* from, uint8_t* to, int count) {
  const int step = r.bitCount / 8;
  const bool hasAlpha = r.alpha.mask != 0;
  for (int i = 0; i < count; ++i, from += step) {
    const uint32_t v = step == 2 ? LoadLe16(from)
                       : step == 3 ? uint32_t(from[0] | from[1] << 8 | from[2] << 16)
                                   : LoadLe32(from);
    uint8_t red = FieldValue(r.red, v), green = FieldValue(r.green, v), blue = FieldValue(r.blue, v);
    if (hasAlpha) {
      const uint8_t a = FieldValue(r.alpha, v);
      red = OverBlack(red, a), green = OverBlack(green, a), blue = OverBlack(blue, a);
    }
    to[3 * i] = green;
    to[3 * i + 1] = red;
    to[3 * i + 2] = blue;
  }
}

void DeliverRow(const Reader& r, const uint8_t* line, uint8_t* dst) {
  switch (r.layout) {
    case Layout::kIndex4:
      std::copy_n(line, (r.width + 1) / 2, dst);
      break;
    case Layout::kIndex8:
      std::copy_n(line, r.width, dst);
      break;
    case Layout::kBgr24:
      SwapToGrb(line, dst, r.width);
      break;
    case Layout::kBits1:
      Spread(kOneBitNibbles, line, dst, r.width);
      break;
    case Layout::kBits2:
      Spread(kTwoBitNibbles, line, dst, r.width);
      break;
    case Layout::kBgrx32:
      BgrxToGrb(line, dst, r.width);
      break;
    case Layout::kMasked:
      MaskedToGrb(r, line, dst, r.width);
      break;
    case Layout::kRle:
      break;
  }
}

// The walk from the top image row: the last one stored, or the first.
void StartWalk(Reader& r) {
  if (r.walkStarted) return;
  r.walkStarted = true;
  r.nextStored = r.topDown ? 0 : r.height - 1;
  r.blockFirst = r.height;  // nothing held yet
  r.blockRows = 0;
}

// The stored row nextStored from the block, reading the block of rows
// ahead of it in the walk when it is not there. Null when there is no block.
const uint8_t* BlockRow(Reader& r) {
  if (r.block.empty()) return nullptr;
  const std::size_t stride = std::size_t(r.stride);
  if (r.nextStored < r.blockFirst || r.nextStored >= r.blockFirst + r.blockRows) {
    const int32_t rows = int32_t(r.block.size() / stride);
    // Bottom first, the walk goes down the stored rows: the block ends with
    // the next one; top first, it begins with it.
    const int32_t first = r.topDown ? r.nextStored : std::max<int32_t>(0, r.nextStored - rows + 1);
    const int32_t last = r.topDown ? std::min<int32_t>(r.height - 1, r.nextStored + rows - 1) : r.nextStored;
    const std::size_t bytes = std::size_t(last - first + 1) * stride;
    fseeko(r.fp.get(), off_t(r.dataOffset) + off_t(first) * off_t(stride), SEEK_SET);
    // What the file does not supply reads as zeros, as for a single row.
    r.blockGot = ReadRow(r.fp.get(), r.block.data(), bytes);
    r.blockFirst = first;
    r.blockRows = last - first + 1;
  }
  return r.block.data() + std::size_t(r.nextStored - r.blockFirst) * stride;
}

}  // namespace

void Reader::GetLine(uint8_t* dst) {
  if (layout == Layout::kRle) {
    const std::size_t rowBytes = DeliveredBytes(depth, width);
    if (nextRow >= height) return;
    if (nextRow < rleShortRows) ++shortRows;
    std::memcpy(dst, decoded.data() + std::size_t(nextRow) * rowBytes, rowBytes);
    ++nextRow;
    return;
  }
  StartWalk(*this);
  if (!blockAsked) {
    blockAsked = true;
    const std::size_t rowBytes = std::size_t(stride);
    const std::size_t rows = std::max<std::size_t>(1, kRowBlockBytes / rowBytes);
    const int32_t ahead = topDown ? height - nextStored : nextStored + 1;
    const std::size_t left = std::size_t(std::max<int32_t>(1, ahead));
    block = PlainAlloc(std::min(rows, left) * rowBytes);
  }
  const std::size_t pixels = std::size_t(pixelBytes);
  // Bottom first, a block read takes the rows below the next one as well,
  // and the rows come out of it upwards; top first, the rows after it.
  if (nextStored >= 0 && nextStored < height) {
    if (const uint8_t* line = BlockRow(*this)) {
      const std::size_t at = std::size_t(nextStored - blockFirst) * std::size_t(stride);
      if (at + pixels > blockGot) ++shortRows;
      DeliverRow(*this, line, dst);
      if (topDown) {
        ++nextStored;
      } else if (--nextStored < 0) {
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
  if (topDown) {
    ++nextStored;
    return;
  }
  // Back over what was read and one more row: the start of the next row down.
  // Counting the bytes actually read keeps the walk on its rows past the end of a short file.
  fseeko(fp.get(), -(off_t(got) + stride), SEEK_CUR);
}

void Reader::SkipBlankRows() {
  if (layout == Layout::kRle) return;  // an RLE image has no blank rows
  StartWalk(*this);
  shortRows += blankRows;
  if (topDown) {
    // The bottom rows: nothing is read after them.
    nextStored += blankRows;
    return;
  }
  nextStored -= blankRows;
  // Where the row-by-row walk stands: at the start of the next stored row
  // (before the pixel data when none is left).
  fseeko(fp.get(), off_t(dataOffset) + off_t(nextStored) * stride, SEEK_SET);
}

MemoryNeed Peek(std::span<const uint8_t> h, uint64_t fileSize) {
  if (h.size() < 26 || h[0] != 'B' || h[1] != 'M') return {};
  if (LoadLe32(h.data() + 14) == kCoreHeader)
    return RowsNeed(LoadLe16(h.data() + 18), LoadLe16(h.data() + 20), LoadLe16(h.data() + 24), fileSize);
  if (h.size() < 30) return {};
  const uint64_t width = LoadLe32(h.data() + 18);
  const int32_t rows = int32_t(LoadLe32(h.data() + 22));
  const uint64_t height = uint64_t(rows < 0 ? -int64_t(rows) : int64_t(rows));
  const uint16_t bits = LoadLe16(h.data() + 28);
  // The compression's low half is all that the head may hold of it (the
  // 16-byte OS/2 header has none).
  const uint16_t compression = h.size() >= 32 && LoadLe32(h.data() + 14) > kOs2ShortHeader ? LoadLe16(h.data() + 30) : 0;
  if ((compression == kBiRle8 && bits == 8) || (compression == kBiRle4 && bits == 4)) {
    // Decoded whole at the open: every row is held, beside the writer's.
    MemoryNeed need = RowsNeed(width, height, bits, kWholeImage);
    if (need.width != 0) need.readerBytes = (bits == 4 ? (width + 1) / 2 : width) * height;
    return need;
  }
  return RowsNeed(width, height, bits, fileSize);
}

}  // namespace tovix::bmp
