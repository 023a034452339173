#include "readers/png_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/ascii.h"
#include "common/file_open.h"
#include "common/mem.h"
#include "common/message.h"
#include "platform/page_release.h"
#include "platform/text_codec.h"
#include "image/png_api.h"
#include "readers/reader_io.h"

namespace tovix::png {

void SeamFreer::operator()(uint8_t* p) const { SeamFree(p); }

namespace {

constexpr uint32_t kMaxSide = 32767;
// What the library may keep of the chunks it holds in memory (text, colour
// profiles): none larger, nor all of them together. A text chunk cannot
// take more than this however it is compressed.
constexpr std::size_t kChunkLimit = std::size_t(16) << 20;
// The chunks the library keeps in memory and counts (text, suggested
// palettes, Exif): it refuses a file at the one past this many, so that
// many small ones cannot make it slow. The text chunks past it are read
// over before the library sees them.
constexpr uint32_t kChunkCount = 1000;
// The comment is kept to what the PMT reader keeps of its own.
constexpr std::size_t kCommentMax = 8190;
constexpr std::size_t kAuthorMax = sizeof(SrcImage::author) - 1;
// The decoded image is handed back in steps of at least this much, so that
// a row costs no call to the system.
constexpr std::size_t kReleaseStep = std::size_t(256) << 10;

enum : uint8_t { kGrey = 0, kTruecolour = 2, kIndexed = 3, kGreyAlpha = 4, kTruecolourAlpha = 6 };

// The library's entry points, once Open has found it loaded.
const Api& Spng() { return *Library(); }

struct CtxFreer {
  void operator()(spng_ctx* ctx) const { Spng().ctx_free(ctx); }
};
using CtxPtr = std::unique_ptr<spng_ctx, CtxFreer>;

// Closes the half-built record.
Opened<Reader> Fail(std::unique_ptr<Reader>& reader, Status status) {
  reader.reset();
  return {nullptr, status};
}

// Set when an allocation of the library (zlib's included) has failed since
// the open began: zlib reports that as a broken stream, and the library
// hands such reports on as they come.
thread_local bool g_allocFailed = false;

// Zero bytes behind every block the library gets. When the growth of its
// list of text chunks (or of suggested palettes) fails, the library has
// already counted the new entry, and its context's release reads that
// entry behind the end of the list and frees the pointers in it: here it
// reads nulls.
constexpr std::size_t kSlack = 128;

void* WithSlack(void* p, std::size_t bytes) {
  if (!p) {
    g_allocFailed = true;
    return nullptr;
  }
  std::memset(static_cast<uint8_t*>(p) + bytes, 0, kSlack);
  return p;
}

void* PngMalloc(std::size_t bytes) {
  if (bytes > SIZE_MAX - kSlack) return WithSlack(nullptr, 0);
  return WithSlack(SeamMalloc(bytes + kSlack), bytes);
}

void* PngCalloc(std::size_t count, std::size_t bytes) {
  if (bytes != 0 && count > (SIZE_MAX - kSlack) / bytes) return WithSlack(nullptr, 0);
  return WithSlack(SeamCalloc(count * bytes + kSlack, 1), count * bytes);
}

void* PngRealloc(void* ptr, std::size_t bytes) {
  if (bytes > SIZE_MAX - kSlack) return WithSlack(nullptr, 0);
  return WithSlack(SeamRealloc(ptr, bytes + kSlack), bytes);
}

// What the library reported, with its own words; running out of memory is
// the one fault that is not the file's.
Status LibraryFault(int code) {
  if (g_allocFailed) code = SPNG_EMEM;
  const Fault fault = code == SPNG_EMEM ? Fault::kNoRecord : Fault::kRefused;
  return FailureWith(fault, MessageId::kPngReadError, Spng().strerror(code));
}

// A chunk's getter: 0 when the chunk is there, SPNG_ECHUNKAVAIL when the
// file has none, any other code a fault.
bool Absent(int code) { return code == SPNG_ECHUNKAVAIL; }

// ---- The file as the library reads it ----

uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

// The chunk checksum (CRC-32) carried on over n more bytes; starts and ends
// with every bit flipped.
uint32_t CrcOver(uint32_t crc, const uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

bool TypeIs(const uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

// The file handed to the library chunk by chunk, as it holds them, but for
// what the library does not look at itself: the text chunks past those it
// keeps are read over here (their checksums checked, since a bad one
// refuses the file whichever chunk it is in), and a second PLTE, or one
// behind the image data, stops the reading: the palette that gives the
// indexes their colours is the one ahead of the image.
struct ChunkStream {
  std::FILE* fp = nullptr;
  uint64_t body = 8;      // bytes to pass on as they are: the signature, then the rest of a chunk
  uint8_t head[8]{};      // the length and type of the chunk being passed on
  unsigned headAt = 8;    // bytes of head passed on
  uint32_t kept = 0;      // chunks passed on that the library counts
  uint32_t textsSkipped = 0;
  bool sawPlte = false, sawIdat = false;
  int fault = 0;          // the library's code for what stopped the reading, 0 for none
};

// What a read of the stream returns when the file ends or a read fails, as
// the library's own reading of a file does.
int ReadFault(std::FILE* fp) { return std::feof(fp) ? SPNG_IO_EOF : SPNG_IO_ERROR; }

// Stops the library's reading for the reason code.
int Stop(ChunkStream& s, int code) {
  s.fault = code;
  return SPNG_IO_ERROR;
}

// Reads over the data and checksum of the chunk whose header is in s.head.
int SkipChunk(ChunkStream& s) {
  uint64_t left = LoadBe32(s.head);
  if (left > 0x7FFFFFFFu) return Stop(s, SPNG_ECHUNK_STDLEN);
  uint32_t crc = CrcOver(0xFFFFFFFFu, s.head + 4, 4);
  uint8_t buf[4096];
  while (left > 0) {
    const std::size_t n = std::size_t(std::min<uint64_t>(left, sizeof buf));
    if (std::fread(buf, n, 1, s.fp) != 1) return ReadFault(s.fp);
    crc = CrcOver(crc, buf, n);
    left -= n;
  }
  if (std::fread(buf, 4, 1, s.fp) != 1) return ReadFault(s.fp);
  if (LoadBe32(buf) != ~crc) return Stop(s, SPNG_ECHUNK_CRC);
  return 0;
}

// Reads the header of the next chunk to pass on into s.head. 0, or what the
// library's read is to return.
int NextChunk(ChunkStream& s) {
  for (;;) {
    if (std::fread(s.head, 8, 1, s.fp) != 1) return ReadFault(s.fp);
    const uint8_t* type = s.head + 4;
    if (TypeIs(type, "PLTE")) {
      if (s.sawPlte) return Stop(s, SPNG_EDUP_PLTE);
      if (s.sawIdat) return Stop(s, SPNG_ECHUNK_POS);
      s.sawPlte = true;
    } else if (TypeIs(type, "IDAT")) {
      s.sawIdat = true;
    } else if (TypeIs(type, "tEXt") || TypeIs(type, "zTXt") || TypeIs(type, "iTXt")) {
      if (s.kept == kChunkCount) {
        if (int err = SkipChunk(s)) return err;
        ++s.textsSkipped;
        continue;
      }
      ++s.kept;
    } else if (TypeIs(type, "sPLT") || TypeIs(type, "eXIf")) {
      if (s.kept < kChunkCount) ++s.kept;
    }
    s.headAt = 0;
    s.body = uint64_t(LoadBe32(s.head)) + 4;
    return 0;
  }
}

// The library's read of length bytes of the file.
int ReadChunks(spng_ctx*, void* user, void* dest, std::size_t length) {
  ChunkStream& s = *static_cast<ChunkStream*>(user);
  auto* out = static_cast<uint8_t*>(dest);
  while (length > 0) {
    if (s.headAt < sizeof s.head) {
      const std::size_t n = std::min(length, sizeof s.head - s.headAt);
      std::memcpy(out, s.head + s.headAt, n);
      s.headAt += unsigned(n);
      out += n;
      length -= n;
    } else if (s.body == 0) {
      if (int err = NextChunk(s)) return err;
    } else {
      const std::size_t n = std::size_t(std::min<uint64_t>(length, s.body));
      if (std::fread(out, n, 1, s.fp) != 1) return ReadFault(s.fp);
      s.body -= n;
      out += n;
      length -= n;
    }
  }
  return 0;
}

// A background sample of the image's sample depth in 8 bits (for 1, 2 and
// 4 bits: the sample value itself, which is the index of its grey).
uint8_t Background(uint16_t sample, uint8_t bits) {
  if (bits == 16) return uint8_t(sample >> 8);
  return uint8_t(sample & ((1u << bits) - 1));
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

// The first text chunk under each of the keywords "Comment" and "Author"
// (in any case: ImageMagick writes "comment") gives the comment and the
// author, in Shift-JIS. False on a fault, or when a buffer cannot be had.
bool TakeTexts(Reader& r, spng_ctx* ctx, Status& fault) {
  uint32_t count = 0;
  if (int err = Spng().get_text(ctx, nullptr, &count)) {
    if (!Absent(err)) fault = LibraryFault(err);
    return Absent(err);
  }
  if (count == 0) return true;
  std::vector<spng_text> texts;
  if (Status s = MemAllocArray(texts, count); !s.ok()) {
    fault = s;
    return false;
  }
  if (int err = Spng().get_text(ctx, texts.data(), &count)) {
    fault = LibraryFault(err);
    return false;
  }
  bool haveComment = false, haveAuthor = false;
  for (const spng_text& t : texts) {
    const std::string_view key(t.keyword, strnlen(t.keyword, sizeof t.keyword));
    const bool isComment = !haveComment && EqualIgnoringAsciiCase(key, "Comment");
    const bool isAuthor = !haveAuthor && EqualIgnoringAsciiCase(key, "Author");
    if (!isComment && !isAuthor) continue;
    // tEXt and zTXt are Latin-1, but ImageMagick writes UTF-8 into them.
    const platform::TextFrom from =
        t.type == SPNG_ITXT ? platform::TextFrom::kUtf8 : platform::TextFrom::kLatin1OrUtf8;
    const std::string sjis = platform::ToShiftJis(std::string_view(t.text, t.length), from);
    if (isComment) {
      haveComment = true;
      const std::size_t n = WholeCharsWithin(sjis, kCommentMax);
      if (n == 0) continue;
      std::vector<uint8_t> text;
      if (Status s = MemAlloc(text, uint32_t(n + 1), 1); !s.ok()) {
        fault = s;
        return false;
      }
      std::memcpy(text.data(), sjis.data(), n);
      r.comment = std::move(text);
    } else {
      haveAuthor = true;
      const std::size_t n = WholeCharsWithin(sjis, kAuthorMax);
      std::memcpy(r.author, sjis.data(), n);
      r.author[n] = 0;
    }
  }
  return true;
}

// The chunks that describe the image besides its pixels, read once the
// image is decoded, since they may follow it. False on a fault.
bool TakeDescription(Reader& r, spng_ctx* ctx, Status& fault) {
  spng_phys phys{};
  if (int err = Spng().get_phys(ctx, &phys); err == 0) {
    // Metres or an unknown unit alike: only the ratio of the two is used.
    if (phys.ppu_x <= INT32_MAX && phys.ppu_y <= INT32_MAX) {
      r.xPelsPerMeter = int32_t(phys.ppu_x);
      r.yPelsPerMeter = int32_t(phys.ppu_y);
    }
  } else if (!Absent(err)) {
    fault = LibraryFault(err);
    return false;
  }
  spng_offs offs{};
  if (int err = Spng().get_offs(ctx, &offs); err == 0) {
    if (offs.unit_specifier == 0 && offs.x >= 0 && offs.x <= int32_t(kMaxSide) && offs.y >= 0 &&
        offs.y <= int32_t(kMaxSide)) {
      r.xPos = int16_t(offs.x);
      r.yPos = int16_t(offs.y);
    }
  } else if (!Absent(err)) {
    fault = LibraryFault(err);
    return false;
  }
  return TakeTexts(r, ctx, fault);
}

// The colour key and the background of a greyscale or truecolour image.
// False on a fault.
bool TakeTransparency(Reader& r, spng_ctx* ctx, Status& fault) {
  if (r.colourType == kGrey || r.colourType == kTruecolour) {
    spng_trns trns{};
    if (int err = Spng().get_trns(ctx, &trns); err == 0) {
      r.hasKey = true;
      // Only the bits of the image's depth count in a key.
      const uint16_t used = uint16_t((1u << r.bitDepth) - 1);
      r.keyGrey = trns.gray & used;
      r.keyRed = trns.red & used;
      r.keyGreen = trns.green & used;
      r.keyBlue = trns.blue & used;
    } else if (!Absent(err)) {
      fault = LibraryFault(err);
      return false;
    }
  }
  spng_bkgd bkgd{};
  if (int err = Spng().get_bkgd(ctx, &bkgd); err == 0) {
    r.bgGrey = Background(bkgd.gray, r.bitDepth);
    r.bgRed = Background(bkgd.red, r.bitDepth);
    r.bgGreen = Background(bkgd.green, r.bitDepth);
    r.bgBlue = Background(bkgd.blue, r.bitDepth);
  } else if (!Absent(err)) {
    fault = LibraryFault(err);
    return false;
  }
  return true;
}

// Where decoded row y begins.
inline std::size_t RowOffset(const Reader& r, int32_t y) { return r.firstRow + std::size_t(y) * r.stride; }

// Whether a decoded 8-bit indexed image uses an index of 16 or more.
bool UsesHighIndex(const Reader& r) {
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* row = r.pixels.get() + RowOffset(r, y);
    for (std::size_t i = 0; i < r.rowBytes; ++i)
      if (row[i] >= 16) return true;
  }
  return false;
}

// Bytes of a row in the reader layout of the depth delivered.
std::size_t DeliveredRowBytes(const Reader& r) {
  const std::size_t w = std::size_t(r.width);
  return r.depth == 4 ? (w + 1) / 2 : r.depth == 8 ? w : 3 * w;
}

// Decoded row into dst in the reader layout; dst may be row.
void ConvertRow(const Reader& r, const uint8_t* row, uint8_t* dst);

// Where the pixels of each Adam7 pass lie along their rows: the first
// column and the step to the next.
constexpr uint8_t kPassFirst[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint8_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

// An interlaced image of 16-bit samples, row by row as the passes bring
// them, each row of a pass narrowed into the pixels it gives of its held
// row: the library puts the pass's pixels of the row in their places in
// wide (one decoded row, which still holds the pixels of rows before in
// the other places, converted but not used), the row is converted whole
// into narrow, and the pass's pixels go on from there into their row.
// 0 or the library's code.
int DecodeNarrowedPasses(Reader& r, spng_ctx* ctx, uint8_t* wide, uint8_t* narrow) {
  const std::size_t pixelBytes = std::size_t(r.depth / 8);
  for (;;) {
    spng_row_info info{};
    int err = Spng().get_row_info(ctx, &info);
    if (err == SPNG_EOI) return 0;
    if (err != 0) return err;
    if (info.row_num >= uint32_t(r.height) || info.pass < 0 || info.pass > 6) return SPNG_EINTERNAL;
    // The last row comes with the end of the image, unless its pass is not the last of all.
    err = Spng().decode_row(ctx, wide, r.rowBytes);
    if (err != 0 && err != SPNG_EOI) return err;
    ConvertRow(r, wide, narrow);
    uint8_t* row = r.pixels.get() + RowOffset(r, int32_t(info.row_num));
    const std::size_t step = kPassStep[info.pass];
    for (std::size_t x = kPassFirst[info.pass]; x < std::size_t(r.width); x += step)
      std::memcpy(row + x * pixelBytes, narrow + x * pixelBytes, pixelBytes);
    if (err == SPNG_EOI) return 0;
  }
}

// Decodes the image into r.pixels, taken to be r.pixelsSize bytes: row by
// row at their places, the bytes between the rows cleared, where it is not
// interlaced, each row converted where it lies while it is fresh in the
// cache where r.converted, or decoded into scratch and narrowed into its
// place where r.narrowed; an interlaced one whole, or pass by pass where
// narrowed. 0 or the library's code.
int DecodeRows(Reader& r, spng_ctx* ctx, bool interlaced, uint8_t* scratch) {
  uint8_t* base = r.pixels.get();
  if (interlaced && !r.narrowed) return Spng().decode_image(ctx, base, r.pixelsSize, SPNG_FMT_RAW, 0);
  if (int err = Spng().decode_image(ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE)) return err;
  if (interlaced) return DecodeNarrowedPasses(r, ctx, scratch, scratch + r.rowBytes);
  std::memset(base, 0, r.firstRow);
  for (int32_t y = 0; y < r.height; ++y) {
    uint8_t* row = base + RowOffset(r, y);
    // The last row comes with the end of the image.
    const int err = Spng().decode_row(ctx, r.narrowed ? scratch : row, r.rowBytes);
    if (err != 0 && (err != SPNG_EOI || y + 1 != r.height)) return err;
    if (r.narrowed) {
      ConvertRow(r, scratch, row);
    } else if (r.converted) {
      ConvertRow(r, row, row);
    }
    std::memset(row + r.heldRowBytes, 0, r.stride - r.heldRowBytes);
  }
  return 0;
}

// The palette of the image (PLTE, or the greys of a greyscale image) and
// the depth it is delivered in. False on a fault.
bool TakePalette(Reader& r, spng_ctx* ctx, Status& fault) {
  if (r.colourType == kTruecolour || r.colourType == kTruecolourAlpha) {
    r.depth = 24;
    return true;
  }
  if (Status s = MemAlloc(r.palette, 256, 3); !s.ok()) {
    fault = s;
    return false;
  }
  uint8_t* pal = r.palette.data();
  if (r.colourType == kIndexed) {
    spng_plte plte{};
    if (int err = Spng().get_plte(ctx, &plte)) {
      fault = LibraryFault(err);
      return false;
    }
    const uint32_t n = std::min<uint32_t>(plte.n_entries, 256);
    for (uint32_t i = 0; i < n; ++i) {
      pal[3 * i] = plte.entries[i].red;
      pal[3 * i + 1] = plte.entries[i].green;
      pal[3 * i + 2] = plte.entries[i].blue;
    }
    // An index past the entries is kept (its colour is black); one past 15
    // needs the 8-bit image.
    const bool small = n <= 16 && (r.bitDepth < 8 || !UsesHighIndex(r));
    r.depth = small ? 4 : 8;
  } else if (r.colourType == kGrey && r.bitDepth < 8) {
    const int top = (1 << r.bitDepth) - 1;
    for (int i = 0; i <= top; ++i) pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = uint8_t(i * 255 / top);
    r.depth = 4;
  } else {
    for (int i = 0; i < 256; ++i) pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = uint8_t(i);
    r.depth = 8;
  }
  return true;
}

// Reads the image and its description from the library, the file set as
// its input: all but the image's palette and description are what the
// library reads up to the first IDAT. Ok(), or what refuses the file.
Status ReadImage(Reader& r, spng_ctx* ctx) {
  spng_ihdr ihdr{};
  if (int err = Spng().get_ihdr(ctx, &ihdr)) return LibraryFault(err);
  // The library takes sides up to 2^31 - 1, which an int holds.
  if (ihdr.width == 0 || ihdr.height == 0 || ihdr.width > kMaxSide || ihdr.height > kMaxSide)
    return Failure(Fault::kRefused, MessageId::kBadImageSize, int32_t(ihdr.width), int32_t(ihdr.height));
  r.width = int16_t(ihdr.width);
  r.height = int16_t(ihdr.height);
  r.colourType = ihdr.color_type;
  r.bitDepth = ihdr.bit_depth;
  // Only a palette image's depth waits for its indexes.
  if (r.colourType == kTruecolour || r.colourType == kTruecolourAlpha) {
    r.depth = 24;
  } else if (r.colourType != kIndexed) {
    r.depth = r.colourType == kGrey && r.bitDepth < 8 ? 4 : 8;
  }

  Status fault;
  if (!TakeTransparency(r, ctx, fault)) return fault;

  // The PNG's own samples, 16 bits big-endian, which the row routine turns
  // into the reader layout. Samples of 16 bits are narrowed as they are
  // decoded: the image is held at 8 bits.
  std::size_t size = 0;
  if (int err = Spng().decoded_image_size(ctx, SPNG_FMT_RAW, &size)) return LibraryFault(err);
  r.rowBytes = size / std::size_t(r.height);
  r.narrowed = r.bitDepth == 16;
  r.heldRowBytes = r.narrowed ? DeliveredRowBytes(r) : r.rowBytes;
  const bool interlaced = ihdr.interlace_method != 0;
  if (interlaced) {
    r.stride = r.heldRowBytes;
  } else {
    // Room around every row for the writer's whole-word loads, should it
    // keep the rows where they are.
    r.firstRow = image::kHeldRowMargin;
    r.stride = (r.heldRowBytes + image::kHeldRowMargin + 15) & ~std::size_t(15);
  }
  // Rows that do not grow as they are converted are converted as they are
  // decoded; narrowed rows always are.
  r.converted = r.narrowed || (!interlaced && r.colourType != kIndexed && DeliveredRowBytes(r) <= r.rowBytes);
  r.pixelsSize = r.firstRow + r.stride * std::size_t(r.height);
  // Not zero-filled: the library writes every byte, and the pages come only
  // as the rows reach them. Except that it puts the packed samples of an
  // interlaced image of 1, 2 or 4 bits in place by or-ing them into bytes
  // it takes to be zero.
  const bool orsInto = interlaced && ihdr.bit_depth < 8;
  r.pixels.reset(static_cast<uint8_t*>(orsInto ? SeamCalloc(r.pixelsSize, 1) : SeamMalloc(r.pixelsSize)));
  if (!r.pixels) return detail::AllocFailed(uint32_t(r.height), uint32_t(r.heldRowBytes));
  // The rows a writer keeps where they lie are read again and again, in no
  // order: on large pages that costs fewer address translations.
  if (!interlaced) platform::AdviseLargePages(r.pixels.get(), r.pixelsSize);
  // A narrowed image goes through one decoded row, and for an interlaced
  // one through one converted row beside it. Zero-filled: an interlaced
  // image's rows are converted whole before all their pixels are in.
  std::vector<uint8_t> scratch;
  if (r.narrowed) {
    if (Status s = MemAlloc(scratch, 1, uint32_t(r.rowBytes + (interlaced ? r.heldRowBytes : 0))); !s.ok()) return s;
  }
  if (int err = DecodeRows(r, ctx, interlaced, scratch.data())) return LibraryFault(err);
  Release(scratch);
  // Up to the end of the file, so that a file cut short behind its image is
  // refused too, and the chunks that follow the image are read.
  if (int err = Spng().decode_chunks(ctx)) return LibraryFault(err);

  if (!TakePalette(r, ctx, fault)) return fault;
  if (!TakeDescription(r, ctx, fault)) return fault;
  r.heldDecoded = true;
  // Rows that shrink, or stay as long, as they are converted can be
  // converted where they lie.
  r.inPlace = !interlaced && DeliveredRowBytes(r) <= r.heldRowBytes;
  return Ok();
}

}  // namespace

Opened<Reader> Open(const PathAt& name) {
  std::unique_ptr<Reader> r;
  if (Status s = MemAllocRecord(r); !s.ok()) return {nullptr, s};
  r->name = name.path;
  if (Status s = FileOpen(r->fp, name, "rb"); !s.ok()) return Fail(r, s);

  if (!Library()) return Fail(r, FailureWith(Fault::kRefused, MessageId::kPngReadError, LoadFailure()));
  g_allocFailed = false;
  // Outlives the context, which reads through it.
  ChunkStream stream;
  stream.fp = r->fp.get();
  spng_alloc alloc{PngMalloc, PngRealloc, PngCalloc, SeamFree};
  CtxPtr ctx(Spng().ctx_new2(&alloc, 0));
  if (!ctx) return Fail(r, LibraryFault(SPNG_EMEM));
  // A bad checksum refuses the file whichever chunk it is in.
  Spng().set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  Spng().set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
  Spng().set_option(ctx.get(), SPNG_CHUNK_COUNT_LIMIT, int(kChunkCount));
  if (int err = Spng().set_png_stream(ctx.get(), ReadChunks, &stream)) return Fail(r, LibraryFault(err));

  Status status = ReadImage(*r, ctx.get());
  // What stopped the reading of the file, rather than the library's word
  // for a read that failed.
  if (stream.fault != 0) status = FailureWith(Fault::kRefused, MessageId::kPngReadError, Spng().strerror(stream.fault));
  if (!status.ok()) return Fail(r, status);
  if (stream.textsSkipped > 0) r->note = Failure(Fault::kNone, MessageId::kPngTooManyTexts, int32_t(stream.textsSkipped));
  return {std::move(r), Ok()};
}

namespace {

// Sample i of a row of packed samples of bits (1, 2 or 4) bits, leftmost highest.
inline uint8_t Packed(const uint8_t* row, int i, uint8_t bits) {
  const unsigned bit = unsigned(i) * bits;
  return uint8_t(row[bit >> 3] >> (8 - bits - (bit & 7)) & ((1u << bits) - 1));
}

// c over the background b with alpha a, all in 8 bits, rounded to nearest.
inline uint8_t Over(unsigned c, unsigned a, unsigned b) { return uint8_t((c * a + b * (255 - a) + 127) / 255); }

// The index of pixel i of a palette or greyscale row.
inline uint8_t IndexAt(const Reader& r, const uint8_t* row, int i) {
  if (r.colourType == kIndexed) return r.bitDepth == 8 ? row[i] : Packed(row, i, r.bitDepth);
  switch (r.bitDepth) {
    case 8:
      return r.hasKey && row[i] == r.keyGrey ? r.bgGrey : row[i];
    case 16: {
      const uint16_t v = uint16_t(row[2 * i] << 8 | row[2 * i + 1]);
      return r.hasKey && v == r.keyGrey ? r.bgGrey : row[2 * i];
    }
    default: {
      const uint8_t v = Packed(row, i, r.bitDepth);
      return r.hasKey && v == r.keyGrey ? r.bgGrey : v;
    }
  }
}

void IndexRow(const Reader& r, const uint8_t* row, uint8_t* dst) {
  const int width = r.width;
  if (r.depth == 4) {
    if (r.colourType == kIndexed && r.bitDepth == 4) {
      if (dst != row) std::copy_n(row, (width + 1) / 2, dst);
    } else {
      for (int i = 0; i < width; i += 2) {
        const uint8_t low = i + 1 < width ? IndexAt(r, row, i + 1) : 0;
        dst[i / 2] = uint8_t(IndexAt(r, row, i) << 4 | low);
      }
    }
    if (width & 1) dst[width / 2] &= 0xF0;  // nothing past the row
  } else if (r.bitDepth == 8 && (r.colourType == kIndexed || !r.hasKey)) {
    if (dst != row) std::copy_n(row, width, dst);
  } else {
    for (int i = 0; i < width; ++i) dst[i] = IndexAt(r, row, i);
  }
}

void GreyAlphaRow(const Reader& r, const uint8_t* row, uint8_t* dst) {
  const std::size_t step = r.bitDepth == 16 ? 4 : 2;
  const std::size_t alpha = step / 2;
  for (int i = 0; i < r.width; ++i) {
    const uint8_t* p = row + step * std::size_t(i);
    dst[i] = Over(p[0], p[alpha], r.bgGrey);
  }
}

void TruecolourRow(const Reader& r, const uint8_t* row, uint8_t* dst) {
  const int width = r.width;
  if (r.bitDepth == 8 && !r.hasKey) {
    RgbToGrb(row, dst, width);
    return;
  }
  const std::size_t step = r.bitDepth == 16 ? 6 : 3;
  const std::size_t sample = step / 3;
  for (int i = 0; i < width; ++i) {
    const uint8_t* p = row + step * std::size_t(i);
    uint8_t* q = dst + 3 * std::size_t(i);
    const bool keyed = r.hasKey && (r.bitDepth == 16 ? uint16_t(p[0] << 8 | p[1]) == r.keyRed &&
                                                           uint16_t(p[2] << 8 | p[3]) == r.keyGreen &&
                                                           uint16_t(p[4] << 8 | p[5]) == r.keyBlue
                                                     : p[0] == r.keyRed && p[1] == r.keyGreen && p[2] == r.keyBlue);
    // Read whole before the stores, which may cover it.
    const uint8_t green = keyed ? r.bgGreen : p[sample];
    const uint8_t red = keyed ? r.bgRed : p[0];
    const uint8_t blue = keyed ? r.bgBlue : p[2 * sample];
    q[0] = green;
    q[1] = red;
    q[2] = blue;
  }
}

void TruecolourAlphaRow(const Reader& r, const uint8_t* row, uint8_t* dst) {
  const std::size_t step = r.bitDepth == 16 ? 8 : 4;
  const std::size_t sample = step / 4;
  for (int i = 0; i < r.width; ++i) {
    const uint8_t* p = row + step * std::size_t(i);
    uint8_t* q = dst + 3 * std::size_t(i);
    const unsigned a = p[3 * sample];
    // Read whole before the stores, which may cover it.
    const uint8_t green = Over(p[sample], a, r.bgGreen);
    const uint8_t red = Over(p[0], a, r.bgRed);
    const uint8_t blue = Over(p[2 * sample], a, r.bgBlue);
    q[0] = green;
    q[1] = red;
    q[2] = blue;
  }
}

void ConvertRow(const Reader& r, const uint8_t* row, uint8_t* dst) {
  switch (r.colourType) {
    case kGreyAlpha:
      GreyAlphaRow(r, row, dst);
      break;
    case kTruecolour:
      TruecolourRow(r, row, dst);
      break;
    case kTruecolourAlpha:
      TruecolourAlphaRow(r, row, dst);
      break;
    default:
      IndexRow(r, row, dst);
      break;
  }
}

}  // namespace

void Reader::GetLine(uint8_t* dst) {
  if (nextRow >= height || !pixels) return;
  const uint8_t* row = pixels.get() + RowOffset(*this, nextRow);
  if (!converted) {
    ConvertRow(*this, row, dst);
  } else if (dst != row) {
    std::memcpy(dst, row, DeliveredRowBytes(*this));
  }
  ++nextRow;
  // A row delivered in place is read from there: the image stays whole.
  if (dst == row) keepAll = true;
  if (keepAll) return;
  // The rows above are not read again: their pages go back to the system,
  // so that the decoded image shrinks as the output grows.
  const std::size_t behind = RowOffset(*this, nextRow);
  if (behind - releasedTo >= kReleaseStep || nextRow == height) {
    uint8_t* base = pixels.get();
    platform::ReleasePages(base + releasedTo, behind - releasedTo);
    // Up to the page boundary below behind: the part of a page above it is
    // handed back with the next step.
    const std::uintptr_t page = platform::PageSize();
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(base) + behind) & ~(page - 1);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base);
    if (end > start) releasedTo = std::max(releasedTo, std::size_t(end - start));
  }
}

uint8_t* Reader::HeldRow(int16_t y) {
  if (!inPlace || !pixels || y < 0 || y >= height) return nullptr;
  return pixels.get() + RowOffset(*this, y);
}

MemoryNeed Peek(std::span<const uint8_t> h, uint64_t) {
  if (h.size() < 26 || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {};
  const uint64_t width = LoadBe32(h.data() + 16), height = LoadBe32(h.data() + 20);
  const uint64_t channels = h[25] == 2 ? 3 : h[25] == 4 ? 2 : h[25] == 6 ? 4 : 1;
  // The whole image decoded at open, every row, whatever the file holds.
  MemoryNeed need = RowsNeed(width, height, channels * h[24], kWholeImage);
  need.readerBytes = need.rowsHeld * (SourceRowBytes(width, channels * h[24]) + 32);
  return need;
}

}  // namespace tovix::png
