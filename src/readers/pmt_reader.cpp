#include "readers/pmt_reader.h"

#include <sys/types.h>

#include <algorithm>

#include "common/bytes.h"
#include "common/file_open.h"
#include "common/mem.h"
#include "common/message.h"
#include "common/simd.h"
#include "readers/reader_io.h"

namespace tovix::pmt {

uint8_t GetByte(std::FILE* fp) { return GetByteOrZero(fp); }
uint16_t GetWord(std::FILE* fp) { return GetWordOrZero(fp); }
uint32_t GetDword(std::FILE* fp) { return GetDwordOrZero(fp); }

namespace {

constexpr off_t kHeaderSize = 64;
constexpr std::size_t kCommentBuf = 8192;
constexpr std::size_t kCommentMax = 8190;

// Closes the half-built record. It is taken by reference so that the
// status, which may name the record's fields, is made before it goes.
Opened<Reader> Fail(std::unique_ptr<Reader>& reader, Status status) {
  reader.reset();
  return {nullptr, status};
}

Status ShortHeader() { return Failure(Fault::kShortHeader, MessageId::kPmtReadError); }

// Reads the comment text at offset up to a zero, a 0x1A or the end of the
// file, keeping at most kCommentMax bytes. False when no buffer can be had.
bool ReadComment(Reader& r, uint32_t offset) {
  std::FILE* fp = r.fp.get();
  fseeko(fp, off_t(offset), SEEK_SET);
  std::vector<uint8_t> text = PlainAlloc(kCommentBuf);
  if (text.empty()) return false;
  std::size_t len = 0;
  for (int c; (c = std::fgetc(fp)) != EOF && c != 0 && c != 0x1A;)
    if (len < kCommentMax) text[len++] = uint8_t(c);
  text[len] = 0;
  text.resize(len + 1);
  text.shrink_to_fit();
  r.comment = std::move(text);
  fseeko(fp, kHeaderSize, SEEK_SET);
  return true;
}

}  // namespace

Opened<Reader> Open(const PathAt& name) {
  std::unique_ptr<Reader> r;
  if (Status s = MemAllocRecord(r); !s.ok()) return {nullptr, s};
  r->name = name.path;
  if (Status s = FileOpen(r->fp, name, "rb"); !s.ok()) return Fail(r, s);
  std::FILE* fp = r->fp.get();
  GiveStreamBuffer(fp, r->streamBuf);

  uint8_t id0 = GetByte(fp);
  uint8_t id1 = GetByte(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (id0 != 0x50 || id1 != 0x6D) return Fail(r, Failure(Fault::kRefused, MessageId::kPmtBadId));
  r->depth = GetByte(fp);
  GetByte(fp);
  r->width = int16_t(GetWord(fp));
  r->height = int16_t(GetWord(fp));
  if (ReadFailed(fp)) return Fail(r, ShortHeader());
  if (r->width <= 0 || r->height <= 0)
    return Fail(r, Failure(Fault::kRefused, MessageId::kBadImageSize, r->width, r->height));
  r->xPos = int16_t(GetWord(fp));
  r->yPos = int16_t(GetWord(fp));
  GetWord(fp);
  GetWord(fp);
  r->aspectX = int16_t(GetWord(fp));
  r->aspectY = int16_t(GetWord(fp));
  uint32_t commentOffset = GetDword(fp);
  for (int i = 0; i < 19; ++i) r->author[i] = char(GetByte(fp));
  GetByte(fp);
  r->fileTime = GetWord(fp);
  r->fileDate = GetWord(fp);
  for (int i = 0; i < 16; ++i) GetByte(fp);
  if (ReadFailed(fp)) return Fail(r, ShortHeader());

  // The comment may run to the end of the file; the seek back to the palette
  // clears the end indicator.
  if (commentOffset != 0 && !ReadComment(*r, commentOffset))
    return Fail(r, Failure(Fault::kNoRecord));

  if (r->depth <= 8) {
    if (Status s = MemAlloc(r->palette, 256, 3); !s.ok()) return Fail(r, s);
    for (uint8_t& b : r->palette) b = GetByte(fp);
    if (ReadFailed(fp)) return Fail(r, ShortHeader());
  }
  if (r->depth <= 4 || r->depth > 8) {
    r->lineSize = r->depth <= 4 ? r->width : 3 * int32_t(r->width);
    if (Status s = MemAlloc(r->lineBuf, uint32_t(r->lineSize), 1); !s.ok()) return Fail(r, s);
  }
  // The pixel rows follow the palette, one byte per pixel up to 8 bits.
  const uint64_t rowBytes = r->depth <= 8 ? uint64_t(r->width) : 3 * uint64_t(r->width);
  r->blankRows = RowsPastEnd(fp, uint64_t(ftello(fp)), rowBytes, r->height);
  return {std::move(r), Ok()};
}

namespace {

// The low nibbles of width stored bytes, two to a byte, the left one high;
// an odd width leaves the last low nibble 0.
void PackNibbles(const uint8_t* line, uint8_t* dst, int width) {
  int i = 0;
#if TOVIX_SSE2
  // Thirty-two stored bytes to sixteen: in each 16-bit lane the first byte's
  // nibble moves up four bits and the second's down eight.
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m128i byte = _mm_set1_epi16(0x00FF);
  const auto pairs = [&](const uint8_t* p) {
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), low);
    return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(v, 4), _mm_srli_epi16(v, 8)), byte);
  };
  for (; i + 32 <= width; i += 32)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i / 2), _mm_packus_epi16(pairs(line + i), pairs(line + i + 16)));
#endif
  for (; i < width; i += 2) {
    uint8_t right = i + 1 < width ? uint8_t(line[i + 1] & 0x0F) : 0;  // none past the row
    dst[i / 2] = uint8_t((line[i] & 0x0F) << 4 | right);
  }
}

void DeliverRow(const Reader& r, const uint8_t* line, uint8_t* dst) {
  if (r.depth <= 4) {
    PackNibbles(line, dst, r.width);
  } else if (r.depth <= 8) {
    std::copy_n(line, r.width, dst);
  } else {
    RgbToGrb(line, dst, r.width);
  }
}

}  // namespace

void Reader::GetLine(uint8_t* dst) {
  std::FILE* file = fp.get();
  const std::size_t rowBytes = depth <= 8 ? std::size_t(width) : 3 * std::size_t(width);
  bool cut = false;
  if (const uint8_t* row = NextBlockRow(file, block, rowBytes, height, cut)) {
    if (cut) ++shortRows;
    DeliverRow(*this, row, dst);
    return;
  }
  // 5 to 8 bits go straight into dst.
  uint8_t* line = lineBuf.empty() ? dst : lineBuf.data();
  if (ReadRow(file, line, rowBytes) < rowBytes) ++shortRows;
  if (line != dst) DeliverRow(*this, line, dst);
}

MemoryNeed Peek(std::span<const uint8_t> h, uint64_t fileSize) {
  if (h.size() < 8 || h[0] != 'P' || h[1] != 'm') return {};
  return RowsNeed(LoadLe16(h.data() + 4), LoadLe16(h.data() + 6), h[2] <= 8 ? 8 : 24, fileSize);
}

}  // namespace tovix::pmt
