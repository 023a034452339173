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
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/simd.h"
#include "pic/pic_format.h"
#include "pic/pic_writer.h"
#include "pic/row_fill.h"

namespace tovix::pic::run_finder {

// Whether pixel x is marked in its row's chain bits: one bit taken out,
// without a branch of its own.
inline bool MarkedIn(const uint8_t* mapRow, int x) {
  return (unsigned(mapRow[x >> 3]) << (x & 7) & 0x80u) != 0;
}

// The chain bits of the eight pixels x .. x + 7 (x < width), pixel x + j
// as bit j. A row's bits are stored first pixel highest: the two bytes they
// lie in are read, shifted into place and turned round by a look-up. The
// second only where the row has pixels in it (the bitmap ends behind its
// last row's bytes); the bits of pixels from width on are anything.
inline constexpr auto kReversed8 = [] {
  std::array<uint8_t, 256> r{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned t = 0;
    for (unsigned b = 0; b < 8; ++b) t |= (v >> b & 1u) << (7 - b);
    r[v] = uint8_t(t);
  }
  return r;
}();
inline unsigned Marks8(const uint8_t* mapRow, int x, int width) {
  const uint8_t* p = mapRow + (x >> 3);
  const unsigned second = (x | 7) + 1 < width ? p[1] : 0u;
  const unsigned pair = unsigned(p[0]) << 8 | second;
  return kReversed8[(pair << (x & 7)) >> 8 & 0xFFu];
}

// Where a run of 8- or 16-bit pixels that reaches pixel x ends: at the
// first column from x on whose pixel differs from its left neighbour and is
// not marked, or at width. same8(x) gives, for the pixels x .. x + 7 (bit
// j for x + j), those whose colour is their left neighbour's. At x == 0 the
// left neighbour is the last pixel of the row before, of colour col.
template <class Same8, class Get>
inline int RunEndFrom(const uint8_t* mapRow, int x, int width, uint32_t col, Same8 same8, Get get) {
  if (x == 0) [[unlikely]] {
    if (get(0) != col && !MarkedIn(mapRow, 0)) return 0;
    x = 1;
  }
#if TOVIX_SSE2
  // Eight pixels a step, the last reaching into the slack behind the row;
  // what lies there counts for nothing.
  for (; x < width; x += 8) {
    const unsigned ends = ~(same8(x) | Marks8(mapRow, x, width)) & 0xFFu;
    if (ends != 0) return std::min(x + int(std::countr_zero(ends)), width);
  }
  return width;
#else
  (void)same8;
  for (; x < width; ++x) {
    if (get(x) != get(x - 1) && !MarkedIn(mapRow, x)) return x;
  }
  return width;
#endif
}

// How each stored row form is read: the colour of pixel x as the matching
// GetCol gives it (Get), the byte offset of pixel x in a row (Offset),
// and the tests of the run loop. 4-bit rows are read as 8-bit ones,
// unpacked to a pixel a byte.
//
// Rows of this layout get kLead bytes before the pixels and kSlack behind
// them, never written, so that the five pixels around any column, and the
// one left of them, are one 8-byte load, and a run is scanned eight pixels
// at a time up to its row's last pixel.
struct Layout8 {
  // Whether the pixel after a run's first is so seldom marked that the test
  // of its whole bitmap byte pays (MarkedInSparse).
  static constexpr bool kFewMarks = false;
  static constexpr std::size_t kLead = 3;
  static constexpr std::size_t kSlack = 7;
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
  // The left edges of col among the pixels cx - 2 .. cx + 2 (EdgesOf): the
  // six pixels from cx - 3 compared at once, those outside the row dropped.
  static unsigned Edges5(const uint8_t* row, int cx, int width, uint32_t col);
  // Whether pixel x + 1 (which is in the row) differs from pixel x.
  static bool NextDiffers(const uint8_t* row, int x) { return row[x + 1] != row[x]; }
  // Where the run of col that reaches pixel x ends (RunEndFrom): marked
  // pixels are passed over here, so the answer is never one.
  static int Scan(const uint8_t* row, const uint8_t* mapRow, int x, int width, uint32_t col) {
    return RunEndFrom(
        mapRow, x, width, col,
        [row](int at) {
#if TOVIX_SSE2
          const __m128i here = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at));
          const __m128i left = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at - 1));
          return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(here, left))) & 0xFFu;
#else
          (void)at;
          return 0u;
#endif
        },
        [row](int at) { return uint32_t(row[at]); });
  }
};

// Rows of this layout get kLead bytes before the pixels and kSlack behind
// them, never written, so that the five pixels around any column, and the
// one left of them, are one 16-byte load and a run is scanned eight pixels
// at a time up to its row's last pixel.
struct Layout16 {
  static constexpr bool kFewMarks = false;
  static constexpr std::size_t kLead = 6;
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
  // The left edges of col among the pixels cx - 2 .. cx + 2 (EdgesOf).
  static unsigned Edges5(const uint8_t* row, int cx, int width, uint32_t col);
  // Whether pixel x + 1 (which is in the row) differs from pixel x.
  static bool NextDiffers(const uint8_t* row, int x) { return Get(row, x + 1) != Get(row, x); }
  // Where the run of col that reaches pixel x ends (RunEndFrom): marked
  // pixels are passed over here, so the answer is never one.
  static int Scan(const uint8_t* row, const uint8_t* mapRow, int x, int width, uint32_t col) {
    return RunEndFrom(
        mapRow, x, width, col,
        [row](int at) {
#if TOVIX_SSE2
          const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * at));
          const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * at - 2));
          const __m128i eq = _mm_cmpeq_epi16(here, left);
          return unsigned(_mm_movemask_epi8(_mm_packs_epi16(eq, eq))) & 0xFFu;
#else
          (void)at;
          return 0u;
#endif
        },
        [row](int at) { return Get(row, at); });
  }
};

// Rows of this layout get kLead bytes before the pixels and kSlack behind
// them, never written, so that a pixel is one 4-byte load (also the one
// left of the five around a column), a run is scanned 16 bytes at a time and
// the five pixels around any column are one 16-byte load.
struct Layout24 {
  // A photo's colours seldom come again exactly: its runs have few chains,
  // and few pixels are marked.
  static constexpr bool kFewMarks = true;
  static std::size_t Offset(int x) { return std::size_t(x) * 3; }
  static constexpr std::size_t kLead = 9;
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
    const unsigned m = unsigned(_mm_movemask_epi8(Compare5(row, cx, col)));
    return (m & m >> 1 & m >> 2 & 0x1249u) != 0;  // all three bytes of a pixel 0, 3, 6, 9, 12
#else
    (void)row, (void)cx, (void)width, (void)col;
    return true;
#endif
  }
  // The left edges of col among the pixels cx - 2 .. cx + 2 (EdgesOf): the
  // five compared at once, the one left of them on its own.
  static unsigned Edges5(const uint8_t* row, int cx, int width, uint32_t col);
#if TOVIX_SSE2
  // The 15 bytes of the pixels cx - 2 .. cx + 2 and the one after them, each
  // all ones where it is the byte of col that its place in a pixel holds.
  static __m128i Compare5(const uint8_t* row, int cx, uint32_t col) {
    // col as the row stores it, G R B, repeated over 16 bytes.
    __m128i pattern = _mm_cvtsi32_si128(int(__builtin_bswap32(col << 8)));  // bytes 0-2
    pattern = _mm_or_si128(pattern, _mm_slli_si128(pattern, 3));             // 0-5
    pattern = _mm_or_si128(pattern, _mm_slli_si128(pattern, 6));             // 0-11
    pattern = _mm_or_si128(pattern, _mm_slli_si128(pattern, 12));            // 0-15
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * (cx - 2)));
    return _mm_cmpeq_epi8(bytes, pattern);
  }
#endif

  // Whether pixel x + 1 (which is in the row) differs from pixel x.
  static bool NextDiffers(const uint8_t* row, int x) {
    return ((Load32(row + 3 * x + 3) ^ Load32(row + 3 * x)) & kLow3) != 0;
  }

  // Pixel x - 1 has the colour col whenever x > 0 (the run's first pixel, or
  // the marked pixel that gave the run its colour), so the run goes on while
  // every byte equals the byte three before it.
  // The caller tests the mark of the pixel it ends at.
  static int Scan(const uint8_t* row, const uint8_t*, int x, int width, uint32_t col) {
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

// The same, for where nearly every pixel shares its bitmap byte with no
// marked pixel: one test of the byte tells, and it is nearly always right.
inline bool MarkedInSparse(const uint8_t* mapRow, int x) {
  const uint8_t marks = mapRow[x >> 3];
  return marks != 0 && (marks & (0x80 >> (x & 7))) != 0;
}

// The pixels first .. first + n - 1 that are in a row of width pixels, as
// bits 0 .. n - 1 (first < width, first + n > 0).
inline unsigned InRow(int first, int width, int n) {
  const int lo = std::max(0, -first);
  const int hi = std::min(n, width - first);
  return ((1u << hi) - 1) & ~((1u << lo) - 1);
}

// The left edges of col among the pixels cx - 2 .. cx + 2 of a row, bit j
// for pixel cx - 2 + j, marked or not: the pixels of the row with the
// colour whose left neighbour has another, or that are the row's first.
// Each layout's Edges5 gives the same, its SIMD arm without a branch on the
// pixels.
template <class L>
unsigned EdgesOf(const uint8_t* row, int cx, int width, uint32_t col) {
  unsigned edges = 0;
  for (int j = 0; j < 5; ++j) {
    const int c = cx - 2 + j;
    const bool edge = c >= 0 && c < width && L::Get(row, c) == col && (c == 0 || L::Get(row, c - 1) != col);
    edges |= unsigned(edge) << j;
  }
  return edges;
}

// The edges from bit i for pixel cx - 3 + i having the colour (i = 0 .. 5),
// the pixels outside the row not yet dropped.
inline unsigned EdgesFromSame6(unsigned same, int cx, int width) {
  if (cx < 3 || cx + 2 >= width) [[unlikely]] same &= InRow(cx - 3, width, 6);
  return (same & ~(same << 1)) >> 1;
}

inline unsigned Layout8::Edges5(const uint8_t* row, int cx, int width, uint32_t col) {
#if TOVIX_SSE2
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + cx - 3));
  const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(col)))));
  return EdgesFromSame6(same & 0x3Fu, cx, width);
#else
  return EdgesOf<Layout8>(row, cx, width, col);
#endif
}

inline unsigned Layout16::Edges5(const uint8_t* row, int cx, int width, uint32_t col) {
#if TOVIX_SSE2
  const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * (cx - 3)));
  const __m128i same16 = _mm_cmpeq_epi16(pixels, _mm_set1_epi16(short(col)));
  const unsigned same = unsigned(_mm_movemask_epi8(_mm_packs_epi16(same16, same16)));
  return EdgesFromSame6(same & 0x3Fu, cx, width);
#else
  return EdgesOf<Layout16>(row, cx, width, col);
#endif
}

// Out of line: inlined, it costs the run loop of 24-bit rows registers, and
// a photo, whose runs seldom have a chain, 2.2 % more instructions.
[[gnu::noinline]] inline unsigned Layout24::Edges5(const uint8_t* row, int cx, int width, uint32_t col) {
#if TOVIX_SSE2
  const __m128i same8 = Compare5(row, cx, col);
  // Byte 3j all ones where pixel cx - 2 + j has the colour; weighted 2^j and
  // summed over each half.
  const __m128i pixel = _mm_and_si128(_mm_and_si128(same8, _mm_srli_si128(same8, 1)), _mm_srli_si128(same8, 2));
  const __m128i weights = _mm_setr_epi8(1, 0, 0, 2, 0, 0, 4, 0, 0, 8, 0, 0, 16, 0, 0, 0);
  const __m128i sums = _mm_sad_epu8(_mm_and_si128(pixel, weights), _mm_setzero_si128());
  const unsigned five = unsigned(_mm_cvtsi128_si32(sums)) + unsigned(_mm_extract_epi16(sums, 4));
  return EdgesFromSame6(five << 1 | unsigned(Get(row, cx - 3) == col), cx, width);
#else
  return EdgesOf<Layout24>(row, cx, width, col);
#endif
}

// For each set of the five columns cx - 2 .. cx + 2 (bit dx + 2 for column
// cx + dx), the first step of pic_format::kChainSteps into one of them.
inline constexpr auto kFirstStep = [] {
  std::array<uint8_t, 32> first{};
  for (unsigned set = 1; set < 32; ++set) {
    int t = 0;
    while (!(set >> (pic_format::kChainSteps[t].dx + 2) & 1)) ++t;
    first[set] = uint8_t(t);
  }
  return first;
}();

// The chain step from column cx into a row: the first unmarked left edge of
// col among the steps of pic_format::kChainSteps, in the table's order (that
// of chainLine), with its code. False when there is none. The edges are
// found at once and the first taken by a look-up: no branch depends on the
// pixels but whether there is a step, and whether an edge is marked, which
// it seldom is.
template <class L>
inline bool FindStep(const uint8_t* row, const uint8_t* mapRow, int cx, int width, uint32_t col,
                     int& nx, int& bits, uint32_t& code) {
  static_assert(pic_format::kChainReach <= 2, "Edges5 gives cx - 2 .. cx + 2 only");
  for (unsigned edges = L::Edges5(row, cx, width, col); edges != 0;) {
    const pic_format::ChainCode& s = pic_format::kChainSteps[kFirstStep[edges]];
    const int c = cx + s.dx;
    if (!MarkedIn(mapRow, c)) [[likely]] {
      nx = c, bits = s.bits, code = s.code;
      return true;
    }
    edges &= ~(1u << (s.dx + 2));
  }
  return false;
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
[[gnu::always_inline]] inline void FindRuns(Writer& w, image::RowSource& src, int16_t nextRow, RowFill& fill,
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
      x = L::Scan(row, mapRow, x, width, cur);
      if (x == width) [[unlikely]] {
        // The colour the run goes on with into the next row: the 8- and
        // 16-bit scans pass over marked pixels without telling their colour.
        cur = L::Get(row, width - 1);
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

}  // namespace tovix::pic::run_finder
