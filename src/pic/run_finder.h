// The run finder of the specialised encoding loops: the pixel tests inlined
// for each stored row form that getCol reads, the chain walks and the scan
// of a run, in the order of the plain loop. What it finds goes to an
// emitter (RunCoder, which writes it) through these calls, in stream order:
//   Colour(col)                     a run starts
//   ChainFirst(bits, code)          its chain's first step, then
//   ChainStep(bits, code) ...       the others,
//   ChainEnd()                      and its end
//   RowEnd(y)                       row y is done (the run goes on);
//                                   false: the run's length is the last call
//   Length(len)                     the run's length
// or, for a run of one pixel without a chain and within its row, only
//   Colour(col), Single()
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/simd.h"
#include "pic/pic_format.h"
#include "pic/pic_writer.h"
#include "pic/row_fill.h"

namespace tovix::run_finder {

// How each stored row form is read: the colour of pixel x as the matching
// PIC_GetCol gives it (Get), the byte offset of pixel x in a row (Offset),
// and the tests of the run loop. 4-bit rows are read as 8-bit ones,
// unpacked to a pixel a byte.
//
// Rows of this layout get kLead bytes before the pixels and kSlack behind
// them, never written, so that the five pixels around any column are one
// 8-byte load.
struct Layout8 {
  // Whether the pixel after a run's first is so seldom marked that the test
  // of its whole bitmap byte pays (MarkedInSparse).
  static constexpr bool kFewMarks = false;
  static constexpr std::size_t kLead = 2;
  static constexpr std::size_t kSlack = 6;
  // False when none of the pixels cx - 2 .. cx + 2 has the colour col (true
  // also where the bytes around the row look like it).
  static bool MayHold5(const uint8_t* row, int cx, int, uint32_t col) {
#if TOVIX_SSE2
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + cx - 2));
    const __m128i same = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(col)));
    return (_mm_movemask_epi8(same) & 0x1F) != 0;
#else
    (void)row, (void)cx, (void)col;
    return true;
#endif
  }
  static std::size_t Offset(int x) { return std::size_t(x); }
  static uint32_t Get(const uint8_t* row, int x) { return row[x]; }
  // Whether pixel x + 1 (which is in the row) differs from pixel x.
  static bool NextDiffers(const uint8_t* row, int x) { return row[x + 1] != row[x]; }
  // The first column from x on whose colour differs from col, or width;
  // 16 pixels at a time where they are all in the row.
  static int Scan(const uint8_t* row, int x, int width, uint32_t col) {
#if TOVIX_SSE2
    const __m128i pattern = _mm_set1_epi8(char(col));
    for (; x + 16 <= width; x += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
      if (same != 0xFFFFu) return x + std::countr_one(same);
    }
#endif
    while (x < width && row[x] == col) ++x;
    return x;
  }
};

// Rows of this layout get kLead bytes before the pixels and kSlack behind
// them, never written, so that the five pixels around any column are one
// 16-byte load and a run is scanned eight pixels at a time up to its row's
// last pixel.
struct Layout16 {
  static constexpr bool kFewMarks = false;
  static constexpr std::size_t kLead = 4;
  static constexpr std::size_t kSlack = 14;
  static std::size_t Offset(int x) { return std::size_t(x) * 2; }
  static uint32_t Get(const uint8_t* row, int x) {
    uint16_t v;
    std::memcpy(&v, row + 2 * x, sizeof v);
    return v;
  }
  // False when none of the pixels cx - 2 .. cx + 2 has the colour col (true
  // also where the bytes around the row look like it).
  static bool MayHold5(const uint8_t* row, int cx, int, uint32_t col) {
#if TOVIX_SSE2
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * (cx - 2)));
    const __m128i same = _mm_cmpeq_epi16(pixels, _mm_set1_epi16(short(col)));
    return (_mm_movemask_epi8(same) & 0x3FF) != 0;  // the bytes of pixels 0 to 4
#else
    (void)row, (void)cx, (void)col;
    return true;
#endif
  }
  // Whether pixel x + 1 (which is in the row) differs from pixel x.
  static bool NextDiffers(const uint8_t* row, int x) { return Get(row, x + 1) != Get(row, x); }
  // The first column from x on whose colour differs from col, or width.
  // Most runs that get here end at pixel x: that one is told first. At
  // x == width the pixel is slack and the answer is width either way.
  static int Scan(const uint8_t* row, int x, int width, uint32_t col) {
    if (Get(row, x) != col) return x;
#if TOVIX_SSE2
    // Eight pixels a step, the last step reaching into the slack behind the
    // row; what lies there counts for nothing.
    const __m128i pattern = _mm_set1_epi16(short(col));
    for (; x < width; x += 8) {
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x));
      const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(pixels, pattern)));
      if (same != 0xFFFFu) return std::min(x + int(std::countr_one(same)) / 2, width);
    }
    return width;
#else
    while (x < width && Get(row, x) == col) ++x;
    return x;
#endif
  }
};

// Rows of this layout get kLead bytes before the pixels and kSlack behind
// them, never written, so that a pixel is one 4-byte load, a run is scanned
// 16 bytes at a time and the five pixels around any column are one 16-byte
// load.
struct Layout24 {
  // A photo's colours seldom come again exactly: its runs have few chains,
  // and few pixels are marked.
  static constexpr bool kFewMarks = true;
  static std::size_t Offset(int x) { return std::size_t(x) * 3; }
  static constexpr std::size_t kLead = 6;
  static constexpr std::size_t kSlack = 7;
  // The three bytes of a pixel in a word loaded from it.
  static constexpr uint32_t kLow3 = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
  static uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // G, R, B and one byte more, read little-endian, reversed: G R B in the
  // top three bytes.
  static uint32_t Get(const uint8_t* row, int x) {
    if constexpr (std::endian::native == std::endian::little) {
      return __builtin_bswap32(Load32(row + 3 * x)) >> 8;
    } else {
      return Load32(row + 3 * x) >> 8;
    }
  }
  // False when none of the pixels cx - 2 .. cx + 2 of the row has the
  // colour col (true also where that cannot be told at once). The 15 bytes
  // and the one after them are compared in one go; at the row's ends the
  // bytes around the row take part, and where they look like the colour the
  // answer is true.
  static bool MayHold5(const uint8_t* row, int cx, int width, uint32_t col) {
#if TOVIX_SSE2
    (void)width;
    // col as the row stores it, G R B, repeated over 16 bytes.
    __m128i pattern = _mm_cvtsi32_si128(int(__builtin_bswap32(col << 8)));  // bytes 0-2
    pattern = _mm_or_si128(pattern, _mm_slli_si128(pattern, 3));             // 0-5
    pattern = _mm_or_si128(pattern, _mm_slli_si128(pattern, 6));             // 0-11
    pattern = _mm_or_si128(pattern, _mm_slli_si128(pattern, 12));            // 0-15
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * (cx - 2)));
    const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
    return (m & m >> 1 & m >> 2 & 0x1249u) != 0;  // all three bytes of a pixel 0, 3, 6, 9, 12
#else
    (void)row, (void)cx, (void)width, (void)col;
    return true;
#endif
  }

  // Whether pixel x + 1 (which is in the row) differs from pixel x.
  static bool NextDiffers(const uint8_t* row, int x) {
    return ((Load32(row + 3 * x + 3) ^ Load32(row + 3 * x)) & kLow3) != 0;
  }

  // Pixel x - 1 has the colour col whenever x > 0 (the run's first pixel, or
  // the marked pixel that gave the run its colour), so the run goes on while
  // every byte equals the byte three before it.
  static int Scan(const uint8_t* row, int x, int width, uint32_t col) {
    if (x > 0) {
      // Most runs of a photo end at their next pixel: that one is told by
      // one word. At x == width the word is slack and the answer is width
      // either way.
      if (((Load32(row + 3 * x) ^ Load32(row + 3 * x - 3)) & kLow3) != 0) return x;
      int i = 3 * x;
#if TOVIX_SSE2
      for (const int limit16 = width * 3 - 16; i <= limit16; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - 3));
        const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        if (same != 0xFFFFu) return (i + std::countr_one(same)) / 3;
      }
#endif
      const int limit = width * 3 - 8;  // the last start of an 8-byte load
      while (i <= limit) {
        uint64_t diff = Load64(row + i) ^ Load64(row + i - 3);
        if (diff != 0) {
          int at = i + int(std::countr_zero(diff) / 8);
          return at / 3;
        }
        i += 8;
      }
      x = i / 3;  // a pixel whose bytes are not all compared yet
    }
    while (x < width && Get(row, x) == col) ++x;
    return x;
  }
};

// Whether pixel x is marked in its row's chain bits: one bit taken out,
// without a branch of its own.
inline bool MarkedIn(const uint8_t* mapRow, int x) {
  return (unsigned(mapRow[x >> 3]) << (x & 7) & 0x80u) != 0;
}

// The same, for where nearly every pixel shares its bitmap byte with no
// marked pixel: one test of the byte tells, and it is nearly always right.
inline bool MarkedInSparse(const uint8_t* mapRow, int x) {
  const uint8_t marks = mapRow[x >> 3];
  return marks != 0 && (marks & (0x80 >> (x & 7))) != 0;
}

// The chain step from column cx into a row: the first unmarked left edge of
// col among the steps of pic_format::kChainSteps, in the table's order (that
// of chainLine), with its code. False when there is none. The steps are
// written out one by one with the table's values: a loop or a fold over the
// table compiles to a slower walk (1.3 % more instructions on a whole
// conversion of the graphic24 crop).
template <class L>
inline bool FindStep(const uint8_t* row, const uint8_t* mapRow, int cx, int width, uint32_t col,
                     int& nx, int& bits, uint32_t& code) {
  static_assert(pic_format::kChainStepCount == 5, "one test below for each step of the table");
  static_assert(pic_format::kChainReach <= 2, "MayHold5 looks at cx - 2 .. cx + 2 only");
  if (!L::MayHold5(row, cx, width, col)) return false;
  auto edge = [&](int c) {
    return c >= 0 && c < width && L::Get(row, c) == col && !MarkedIn(mapRow, c) &&
           (c == 0 || L::Get(row, c - 1) != col);
  };
  constexpr const pic_format::ChainCode* k = pic_format::kChainSteps;
  if (edge(cx + k[0].dx)) {
    nx = cx + k[0].dx, bits = k[0].bits, code = k[0].code;
  } else if (edge(cx + k[1].dx)) {
    nx = cx + k[1].dx, bits = k[1].bits, code = k[1].code;
  } else if (edge(cx + k[2].dx)) {
    nx = cx + k[2].dx, bits = k[2].bits, code = k[2].code;
  } else if (edge(cx + k[3].dx)) {
    nx = cx + k[3].dx, bits = k[3].bits, code = k[3].code;
  } else if (edge(cx + k[4].dx)) {
    nx = cx + k[4].dx, bits = k[4].bits, code = k[4].code;
  } else {
    return false;
  }
  return true;
}

// Chain rows asked for this many steps ahead.
constexpr int kAhead = 4;

// The chain below the run of colour col at (x, y), down to row lastRow, to
// the emitter, with the chain bitmap marked (mapTable: row -> its bits).
// False, with nothing emitted, when the row below has no step.
template <class L, class Emitter>
[[gnu::always_inline]] inline bool WalkChain(Emitter& out, uint8_t* const* lineTable,
                                             uint8_t* const* mapTable, int width, int lastRow, int x,
                                             int y, uint32_t col, RowFill& fill, int& filled) {
  int cx = x;
  int r = y + 1;
  // The step into row r, marked and handed to put; false when there is none.
  const auto step = [&](auto put) {
    if (r >= filled) [[unlikely]] filled = fill.Wait(r);
    uint8_t* mapRow = mapTable[r];
    int nx, bits;
    uint32_t code;
    if (!FindStep<L>(lineTable[r], mapRow, cx, width, col, nx, bits, code)) return false;
    // A chain goes down one row per step, a row's length apart in memory:
    // ask for the pixels near this column some rows down in advance.
    if (r + kAhead <= lastRow) {
      const int px = std::max(nx - 3, 0);
      __builtin_prefetch(lineTable[r + kAhead] + L::Offset(px));
      __builtin_prefetch(mapTable[r + kAhead] + std::size_t(px >> 3));
    }
    put(bits, code);
    mapRow[nx >> 3] |= uint8_t(0x80 >> (nx & 7));
    cx = nx;
    ++r;
    return true;
  };
  // The first step apart from the others, so that no test in the walk asks
  // which one it is.
  if (r > lastRow || !step([&](int bits, uint32_t code) { out.ChainFirst(bits, code); })) return false;
  while (r <= lastRow && step([&](int bits, uint32_t code) { out.ChainStep(bits, code); })) {
  }
  out.ChainEnd();
  return true;
}

// The runs of the whole image, from row 0, to the emitter, or up to the row
// end where the emitter says stop. Rows are read only after the fill has
// them; where the ring holds fewer rows than the image, each row end pulls
// the next row into the ring. A run of colour 0 that reaches a blank row
// (w.blankRow) takes all of it: the row holds nothing else, and no mark of
// it is asked. Everything the loop works with sits in locals, so that the
// byte stores to the chain bitmap do not make the compiler fetch them again.
template <class L, class Emitter>
[[gnu::always_inline]] inline void FindRuns(PIC_Writer& w, SrcImage& src, int16_t nextRow, RowFill& fill,
              Emitter& out) {
  const int width = w.width, height = w.height;
  const int reach = int(w.ringLines) - 1;  // rows a chain may go down
  uint8_t* const* const mapTable = w.mapTable.data();
  uint8_t* const* const lineTable = w.lineTable.data();
  int x = 0, y = 0;
  int64_t runStart = 0;  // raster position of the run's first pixel
  // Rows below filled: the run's row and the one below it always are.
  int filled = fill.Wait(std::min(1, height - 1));
  // What belongs to row y, kept from one run to the next: its pixels and
  // chain bits, the pixels below it (null on the last row), the raster
  // position of its first pixel and the last row its chains may reach.
  const uint8_t* row = lineTable[0];
  const uint8_t* mapRow = mapTable[0];
  const uint8_t* below = height > 1 ? lineTable[1] : nullptr;
  int64_t rowStart = 0;
  int lastRow = std::min(height - 1, reach);
  for (;;) {
    const uint32_t runCol = L::Get(row, x);
    out.Colour(runCol);

    // Where one 16-byte test tells that the row below has no step, the walk
    // and its setup are skipped. A run without a chain whose next pixel in
    // the row differs and is not marked is one pixel long: the case of most
    // pixels of a photo, told here at once.
    int step = 1;  // where the scan starts: 2 when pixel x + 1 is known to go on with the run
    bool chained = false;
    if (below && L::MayHold5(below, x, width, runCol)) [[unlikely]] {
      chained = WalkChain<L>(out, lineTable, mapTable, width, lastRow, x, y, runCol, fill, filled);
    }
    if (!chained && x + 1 < width) [[likely]] {
      if (L::NextDiffers(row, x)) [[likely]] {
        if (!(L::kFewMarks ? MarkedInSparse(mapRow, x + 1) : MarkedIn(mapRow, x + 1))) [[likely]] {
          out.Single();
          ++x;
          ++runStart;
          continue;
        }
      } else {
        step = 2;
      }
    }

    uint32_t cur = runCol;
    bool finished = false;
    x += step;
    for (;;) {
      x = L::Scan(row, x, width, cur);
      if (x == width) [[unlikely]] {
        x = 0;
        const bool goOn = out.RowEnd(y);
        ++y;
        if (y == height || !goOn) {
          finished = true;
          rowStart += width;
          break;
        }
        if (nextRow < height) {
          PullRow(w, src, nextRow);
          ++nextRow;
        }
        if (y + 1 < height && y + 1 >= filled) filled = fill.Wait(y + 1);
        row = lineTable[y];
        mapRow = mapTable[y];
        below = y + 1 < height ? lineTable[y + 1] : nullptr;
        // The row below is looked at only where runs start, too far apart
        // for the processor to see a pattern: ask for all of it now.
        if (below && below != w.blankRow) {
          for (std::size_t off = 0; off < L::Offset(width); off += 64) __builtin_prefetch(below + off, 0, 2);
        }
        rowStart += width;
        lastRow = std::min(height - 1, y + reach);
        if (row == w.blankRow && cur == 0) [[unlikely]] x = width;
        continue;
      }
      if (!MarkedIn(mapRow, x)) [[likely]] break;
      cur = L::Get(row, x);
      ++x;
    }
    const int64_t runEnd = rowStart + x;
    out.Length(int32_t(runEnd - runStart));
    runStart = runEnd;
    if (finished) break;
  }
}

}  // namespace tovix::run_finder
