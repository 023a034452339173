#include "readers/reader_io.h"

#include "common/simd.h"

#include <algorithm>
#include <cstring>

#include "common/mem.h"
#include "platform/file_id.h"
#include "readers/src_image.h"

namespace tovix {

uint8_t GetByteOrZero(std::FILE* fp) {
  int c = std::fgetc(fp);
  return c == EOF ? 0 : uint8_t(c);
}

uint16_t GetWordOrZero(std::FILE* fp) {
  uint16_t lo = GetByteOrZero(fp);
  uint16_t hi = GetByteOrZero(fp);
  return uint16_t(lo | hi << 8);
}

uint32_t GetDwordOrZero(std::FILE* fp) {
  uint32_t lo = GetWordOrZero(fp);
  uint32_t hi = GetWordOrZero(fp);
  return lo | hi << 16;
}

std::size_t ReadRow(std::FILE* fp, uint8_t* dst, std::size_t size) {
  std::size_t got = std::fread(dst, 1, size, fp);
  if (got < size) std::memset(dst + got, 0, size - got);
  return got;
}

int16_t RowsPastEnd(std::FILE* fp, uint64_t dataStart, uint64_t rowBytes, int16_t count) {
  uint64_t size = 0;
  if (count <= 0 || rowBytes == 0 || !platform::RegularFileSize(fileno(fp), size)) return 0;
  if (size <= dataStart) return count;
  // Rows 0 .. begun - 1 begin before the end.
  const uint64_t begun = (size - dataStart + rowBytes - 1) / rowBytes;
  return begun >= uint64_t(count) ? int16_t(0) : int16_t(uint64_t(count) - begun);
}

const uint8_t* NextBlockRow(std::FILE* fp, RowBlock& block, std::size_t rowBytes, int32_t rows, bool& cut) {
  if (!block.asked) {
    block.asked = true;
    block.rowsUnread = rows;
    const std::size_t perRead = std::max<std::size_t>(1, kRowBlockBytes / rowBytes);
    block.bytes = PlainAlloc(std::min(perRead, std::size_t(std::max(1, rows))) * rowBytes);
  }
  if (block.bytes.empty()) return nullptr;
  if (block.next >= block.end) {
    // A row asked for past the image's last one is read as a block of one.
    const std::size_t left = std::size_t(std::max(1, block.rowsUnread));
    const std::size_t take = std::min(block.bytes.size() / rowBytes, left);
    block.end = take * rowBytes;
    block.got = ReadRow(fp, block.bytes.data(), block.end);
    block.next = 0;
    block.rowsUnread -= int32_t(take);
  }
  const uint8_t* row = block.bytes.data() + block.next;
  cut = block.next + rowBytes > block.got;
  block.next += rowBytes;
  return row;
}

void RgbToGrb(const uint8_t* rgb, uint8_t* grb, int count) {
  int i = 0;
#if TOVIX_SSE2
  // Sixteen pixels a step, in three registers: byte 3k trades places with
  // byte 3k + 1 through their difference d (the pair's first byte holds it),
  // x ^= d ^ (d << 8). The first register's last pair ends in the second.
  // A step stores only the bytes it has loaded, so rgb may be grb.
  {
    const __m128i firstA = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);
    const __m128i firstB = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    const __m128i firstC = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
    for (; i + 16 <= count; i += 16, rgb += 48, grb += 48) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32));
      const __m128i da =
          _mm_and_si128(_mm_xor_si128(a, _mm_or_si128(_mm_srli_si128(a, 1), _mm_slli_si128(b, 15))), firstA);
      const __m128i db = _mm_and_si128(_mm_xor_si128(b, _mm_srli_si128(b, 1)), firstB);
      const __m128i dc = _mm_and_si128(_mm_xor_si128(c, _mm_srli_si128(c, 1)), firstC);
      const __m128i oa = _mm_xor_si128(a, _mm_xor_si128(da, _mm_slli_si128(da, 1)));
      const __m128i ob =
          _mm_xor_si128(_mm_xor_si128(b, _mm_srli_si128(da, 15)), _mm_xor_si128(db, _mm_slli_si128(db, 1)));
      const __m128i oc = _mm_xor_si128(c, _mm_xor_si128(dc, _mm_slli_si128(dc, 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(grb), oa);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(grb + 16), ob);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(grb + 32), oc);
    }
  }
  // The rest five pixels a step: red and green trade places within each
  // three bytes, moved one byte along by whole-register shifts. The
  // sixteenth byte, the next pixel's first, is stored as it was loaded, so
  // that rgb may be grb; a sixth pixel must follow, since sixteen bytes are
  // loaded and stored.
  const __m128i toLeft = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0);
  const __m128i toRight = _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
  const __m128i stay = _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, -1);
  const auto swap = [&](__m128i v) {
    return _mm_or_si128(_mm_and_si128(v, stay), _mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 1), toLeft),
                                                              _mm_and_si128(_mm_slli_si128(v, 1), toRight)));
  };
  if (i + 6 <= count) {
    // Each step's bytes are loaded before the step ahead of it is stored:
    // in place, a load of the byte just stored would wait for that store.
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
    for (; i + 11 <= count; i += 5, rgb += 15, grb += 15) {
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 15));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(grb), swap(v));
      v = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(grb), swap(v));
    i += 5, rgb += 15, grb += 15;
  }
#endif
  for (; i < count; ++i, rgb += 3, grb += 3) {
    const uint8_t red = rgb[0];
    grb[0] = rgb[1];
    grb[1] = red;
    grb[2] = rgb[2];
  }
}

void GiveStreamBuffer(std::FILE* fp, std::vector<uint8_t>& buf) {
  buf = PlainAlloc(kStreamBufSize);
  if (buf.empty()) return;
  if (std::setvbuf(fp, reinterpret_cast<char*>(buf.data()), _IOFBF, buf.size()) != 0) Release(buf);
}

uint64_t SourceRowBytes(uint64_t width, uint64_t bitsPerPixel) {
  return std::max<uint64_t>(1, (width * std::max<uint64_t>(bitsPerPixel, 1) + 7) / 8);
}

MemoryNeed RowsNeed(uint64_t width, uint64_t height, uint64_t bitsPerPixel, uint64_t fileSize) {
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return {};
  const uint64_t rowsInFile = fileSize == kWholeImage ? height : fileSize / SourceRowBytes(width, bitsPerPixel) + 1;
  return {width, std::min(height, rowsInFile), 0};
}

}  // namespace tovix
