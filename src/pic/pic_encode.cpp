// The pixel encoder: runs in raster order, each written as its colour, the
// chain code of the same-coloured left edges below it, and its length.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/exit.h"
#include "common/globals.h"
#include "common/mem.h"
#include "common/messages.h"
#include "pic/pic_fast.h"
#include "pic/pic_writer.h"
#include "pic/row_fill.h"

namespace tovix {

namespace {

std::size_t RowBytes(const PIC_Writer& w) {
  switch (w.depth) {
    case 4:
      return std::size_t(w.width + 1) / 2;
    case 8:
      return std::size_t(w.width);
    case 12:
    case 15:
    case 16:
      return std::size_t(w.width) * 2;
    default:
      return std::size_t(w.width) * 3;
  }
}

std::size_t MapByte(const PIC_Writer& w, int x, int y) {
  return std::size_t(y) * std::size_t(w.mapRowBytes) + std::size_t(x) / 8;
}

bool IsMarked(const PIC_Writer& w, int x, int y) {
  return w.chainMap[MapByte(w, x, y)] & (0x80 >> (x % 8));
}

void Mark(PIC_Writer& w, int x, int y) { w.chainMap[MapByte(w, x, y)] |= uint8_t(0x80 >> (x % 8)); }

// Candidate columns of a chain step in the order tried, with their codes.
struct ChainStep {
  int dx;
  int16_t bits;
  uint32_t code;
};
constexpr ChainStep kChainSteps[] = {{0, 2, 2}, {1, 2, 3}, {-1, 2, 1}, {2, 4, 3}, {-2, 4, 2}};

}  // namespace

void chainLine(PIC_Writer& w, int16_t x, int16_t y, uint32_t col) {
  int steps = 0;
  int cx = x;
  for (int r = y + 1; steps < w.ringLines - 1 && r < w.height; ++r) {
    const ChainStep* taken = nullptr;
    int nx = 0;
    for (const ChainStep& s : kChainSteps) {
      nx = cx + s.dx;
      if (nx < 0 || nx >= w.width || IsMarked(w, nx, r)) continue;
      if (w.getCol(w, int16_t(nx), int16_t(r)) != col) continue;
      if (nx != 0 && w.getCol(w, int16_t(nx - 1), int16_t(r)) == col) continue;
      taken = &s;
      break;
    }
    if (!taken) break;
    if (steps == 0) PIC_PutBit(w, 1);
    Mark(w, nx, r);
    PIC_PutBits(w, taken->bits, taken->code);
    if (DebugLevel == 2) Print(kTraceChainStep, nx, r);
    ++steps;
    cx = nx;
  }
  if (DebugLevel == 2) Print(kTraceChainEnd, steps);
  if (steps > 0) {
    PIC_PutBits(w, 3, 0);
  } else {
    PIC_PutBit(w, 0);
  }
}

void PIC_ConvRow(int16_t depth, const uint8_t* from, uint8_t* to, int16_t count) {
  if (depth != 12 && depth != 15 && depth != 16) return;
  for (int i = 0; i < count; ++i, from += 3, to += 2) {
    unsigned g = from[0], r = from[1], b = from[2];
    uint16_t v;
    if (depth == 15) {
      v = uint16_t((g >> 3) << 10 | (r >> 3) << 5 | b >> 3);
    } else if (depth == 16) {
      v = uint16_t((g >> 3) << 11 | (r >> 3) << 6 | (b >> 3) << 1 | (g >> 2 & 1));
    } else {
      v = uint16_t((g >> 4) << 8 | (r >> 4) << 4 | b >> 4);
    }
    std::memcpy(to, &v, sizeof v);
  }
}

namespace {

// The runs one pixel test at a time through getCol and wrtCol, with every
// trace.
void EncodePlain(PIC_Writer& w, SrcImage& src, LineFetcher fetcher, int16_t nextRow) {
  int16_t x = 0, y = 0;
  PIC_PutLen(w, 1);
  bool finished = false;
  while (!finished) {
    uint32_t runCol = w.getCol(w, x, y);
    uint32_t curCol = runCol;
    w.wrtCol(w, runCol);
    chainLine(w, x, y, runCol);
    int32_t len = 0;
    for (;;) {
      ++len;
      ++x;
      if (x == w.width) {
        x = 0;
        Print(kProgress, int(y));
        ++y;
        if (y == w.height) {
          finished = true;
          break;
        }
        if (nextRow < w.height) {
          PullRow(w, src, fetcher, nextRow);
          if (DebugLevel == 2) Print(kTraceFetch, int(nextRow));
          ++nextRow;
        }
      }
      uint32_t t = w.getCol(w, x, y);
      if (t == curCol) continue;
      if (!IsMarked(w, x, y)) break;
      curCol = t;
      if (DebugLevel == 2) Print(kTraceMarked, static_cast<unsigned long>(curCol), int(x), int(y));
    }
    if (DebugLevel == 2) {
      Print(kTraceRunCol, static_cast<unsigned long>(runCol));
      Print(kTraceRunLen, long(len));
    }
    PIC_PutLen(w, len);
  }
}


// ---- The same runs, specialised for the row layout ----
//
// The loop below is the plain one with the pixel tests inlined for the
// stored row form that getCol reads, the colour cache searched through an
// index, and the bits collected 64 at a time. It writes the same bits in the
// same order; it prints no traces, so DebugLevel 2 takes the plain loop.

// Colour of pixel x of a stored row, as the matching PIC_GetCol gives it.
struct Layout4 {
  // Whether MayHold5 can tell anything (and is tried before the walk).
  static constexpr bool kQuickTest = false;
  // False only when none of the pixels cx - 2 .. cx + 2 can have the colour.
  static bool MayHold5(const uint8_t*, int, int, uint32_t) { return true; }
  // Byte offset of pixel x in a row.
  static std::size_t Offset(int x) { return std::size_t(x) / 2; }
  static uint32_t Get(const uint8_t* row, int x) { return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4; }
  // The first column from x on whose colour differs from col, or width.
  static int Scan(const uint8_t* row, int x, int width, uint32_t col) {
    while (x < width && Get(row, x) == col) ++x;
    return x;
  }
};

struct Layout8 {
  static constexpr bool kQuickTest = false;
  // False only when none of the pixels cx - 2 .. cx + 2 can have the colour.
  static bool MayHold5(const uint8_t*, int, int, uint32_t) { return true; }
  static std::size_t Offset(int x) { return std::size_t(x); }
  static uint32_t Get(const uint8_t* row, int x) { return row[x]; }
  static int Scan(const uint8_t* row, int x, int width, uint32_t col) {
    while (x < width && row[x] == col) ++x;
    return x;
  }
};

struct Layout16 {
  static constexpr bool kQuickTest = false;
  // False only when none of the pixels cx - 2 .. cx + 2 can have the colour.
  static bool MayHold5(const uint8_t*, int, int, uint32_t) { return true; }
  static std::size_t Offset(int x) { return std::size_t(x) * 2; }
  static uint32_t Get(const uint8_t* row, int x) {
    uint16_t v;
    std::memcpy(&v, row + 2 * x, sizeof v);
    return v;
  }
  static int Scan(const uint8_t* row, int x, int width, uint32_t col) {
    while (x < width && Get(row, x) == col) ++x;
    return x;
  }
};

// Rows of this layout get kLead bytes before the pixels and kSlack behind
// them, never written, so that a pixel is one 4-byte load, a run is scanned
// 8 bytes at a time and the five pixels around any column are one 16-byte
// load.
struct Layout24 {
  static constexpr bool kQuickTest = true;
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
#if defined(__SSE2__)
    (void)width;
    // col as the row stores it, G R B, repeated over 16 bytes.
    const uint64_t c = __builtin_bswap32(col << 8);
    const uint64_t lo = c * 0x0001000001000001u;              // c | c << 24 | c << 48
    const uint64_t hi = c >> 16 | c * 0x0100000100000100u;   // c >> 16 | c << 8 | c << 32 | c << 56
    const __m128i pattern = _mm_set_epi64x(int64_t(hi), int64_t(lo));
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * (cx - 2)));
    const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
    return (m & m >> 1 & m >> 2 & 0x1249u) != 0;  // all three bytes of a pixel 0, 3, 6, 9, 12
#else
    (void)row, (void)cx, (void)width, (void)col;
    return true;
#endif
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
#if defined(__SSE2__)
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

bool MarkedIn(const uint8_t* mapRow, int x) { return mapRow[x >> 3] & (0x80 >> (x & 7)); }

// The chain step from column cx into a row: the first unmarked left edge of
// col among cx, cx + 1, cx - 1, cx + 2 and cx - 2, with its code. False when
// there is none.
template <class L>
inline bool FindStep(const uint8_t* row, const uint8_t* mapRow, int cx, int width, uint32_t col,
                     int& nx, int& bits, uint32_t& code) {
  if (!L::MayHold5(row, cx, width, col)) return false;
  auto edge = [&](int c) {
    return c >= 0 && c < width && L::Get(row, c) == col && !MarkedIn(mapRow, c) &&
           (c == 0 || L::Get(row, c - 1) != col);
  };
  if (edge(cx)) {
    nx = cx, bits = 2, code = 2;
  } else if (edge(cx + 1)) {
    nx = cx + 1, bits = 2, code = 3;
  } else if (edge(cx - 1)) {
    nx = cx - 1, bits = 2, code = 1;
  } else if (edge(cx + 2)) {
    nx = cx + 2, bits = 4, code = 3;
  } else if (edge(cx - 2)) {
    nx = cx - 2, bits = 4, code = 2;
  } else {
    return false;
  }
  return true;
}

// The chain below the run of colour col at (x, y), down to row lastRow: its
// 1 bit after the colour field (bits colBits, code colCode), its steps and
// its end, with the chain bitmap marked. False, with nothing written, when
// the row below has no step.
constexpr int kAhead = 4;
template <class L>
[[gnu::always_inline]] inline bool WalkChain(pic_fast::BitSink& sink, uint8_t* const* lineTable,
                                             uint8_t* chainMap, std::size_t mapRowBytes, int width,
                                             int lastRow, int x, int y, uint32_t col, int colBits,
                                             uint32_t colCode, RowFill& fill, int& filled) {
  bool chained = false;
  int cx = x;
  for (int r = y + 1; r <= lastRow; ++r) {
    if (r >= filled) [[unlikely]] filled = fill.Wait(r);
    const uint8_t* chainRow = lineTable[r];
    uint8_t* mapRow = chainMap + std::size_t(r) * mapRowBytes;
    int nx, bits;
    uint32_t code;
    if (!FindStep<L>(chainRow, mapRow, cx, width, col, nx, bits, code)) break;
    // A chain goes down one row per step, a row's length apart in memory:
    // ask for the next row's pixels near this column in advance.
    if (r + kAhead <= lastRow) {
      const int px = std::max(nx - 3, 0);
      __builtin_prefetch(lineTable[r + kAhead] + L::Offset(px));
      __builtin_prefetch(mapRow + kAhead * mapRowBytes + std::size_t(px >> 3));
    }
    if (!chained) {
      sink.Add(colBits, colCode);
      sink.Add(bits + 1, 1u << bits | code);
      chained = true;
    } else {
      sink.Add(bits, code);
    }
    mapRow[nx >> 3] |= uint8_t(0x80 >> (nx & 7));
    cx = nx;
  }
  if (chained) sink.Add(3, 0);
  return chained;
}

// The run loop for one row layout. Everything it works with sits in locals
// (the writer's sizes and tables, the bit sink, the colour cache), so that
// the byte stores to the output buffer and the chain bitmap do not make the
// compiler fetch them again; the cache and the stream go back to the writer
// at the end.
template <class L, bool kCached>
void EncodeRuns(PIC_Writer& w, SrcImage& src, LineFetcher fetcher, int16_t nextRow, RowFill& fill) {
  const int width = w.width, height = w.height, depth = w.depth;
  const int reach = int(w.ringLines) - 1;  // rows a chain may go down
  const std::size_t mapRowBytes = std::size_t(w.mapRowBytes);
  uint8_t* const chainMap = w.chainMap.data();
  uint8_t* const* const lineTable = w.lineTable.data();
  pic_fast::BitSink sink(w);
  pic_fast::FastCache cache(w);
  int x = 0, y = 0;
  int64_t runStart = 0;  // raster position of the run's first pixel
  // Rows below filled: the run's row and the one below it always are.
  int filled = fill.Wait(std::min(1, height - 1));
  // What belongs to row y, kept from one run to the next: its pixels and
  // chain bits, the pixels below it (null on the last row), the raster
  // position of its first pixel and the last row its chains may reach.
  const uint8_t* row = lineTable[0];
  const uint8_t* mapRow = chainMap;
  const uint8_t* below = height > 1 ? lineTable[1] : nullptr;
  int64_t rowStart = 0;
  int lastRow = std::min(height - 1, reach);
  sink.PutLen(1);
  for (;;) {
    const uint32_t runCol = L::Get(row, x);
    int colBits = depth;
    uint32_t colCode = runCol;
    if constexpr (kCached) colCode = cache.Code(runCol, depth, colBits);

    // A chain's 1 bit and steps follow the colour at once; without a chain
    // its single 0 bit goes out together with the colour and the length.
    // Where one 16-byte test tells that the row below has no step, the walk
    // and its setup are skipped.
    bool chained = false;  // and then: whether the colour field is out
    if constexpr (L::kQuickTest) {
      if (below && L::MayHold5(below, x, width, runCol)) [[unlikely]] {
        chained = WalkChain<L>(sink, lineTable, chainMap, mapRowBytes, width, lastRow, x, y,
                               runCol, colBits, colCode, fill, filled);
      }
    } else {
      chained = WalkChain<L>(sink, lineTable, chainMap, mapRowBytes, width, lastRow, x, y, runCol,
                             colBits, colCode, fill, filled);
    }

    uint32_t cur = runCol;
    bool finished = false;
    ++x;
    for (;;) {
      x = L::Scan(row, x, width, cur);
      if (x == width) [[unlikely]] {
        x = 0;
        // The colour and its 0 bit come before the row's number, as they
        // do in the plain loop: a write that fails in them is reported
        // before it.
        if (!chained) {
          sink.Add(colBits + 1, colCode << 1);
          chained = true;
        }
        sink.PutWholeBytes();
        Print(kProgress, y);
        ++y;
        if (y == height) {
          finished = true;
          rowStart += width;
          break;
        }
        if (nextRow < height) {
          PullRow(w, src, fetcher, nextRow);
          ++nextRow;
        }
        if (y + 1 < height && y + 1 >= filled) filled = fill.Wait(y + 1);
        row = lineTable[y];
        mapRow += mapRowBytes;
        below = y + 1 < height ? lineTable[y + 1] : nullptr;
        if constexpr (L::kQuickTest) {
          // The row below is looked at only where runs start, too far apart
          // for the processor to see a pattern: ask for all of it now.
          if (below) {
            for (std::size_t off = 0; off < L::Offset(width); off += 64) __builtin_prefetch(below + off, 0, 2);
          }
        }
        rowStart += width;
        lastRow = std::min(height - 1, y + reach);
        continue;
      }
      // Most pixels share their bitmap byte with no marked pixel.
      const uint8_t marks = mapRow[x >> 3];
      if (marks == 0 || !(marks & (0x80 >> (x & 7)))) [[likely]] break;
      cur = L::Get(row, x);
      ++x;
    }
    const int64_t runEnd = rowStart + x;
    const int32_t len = int32_t(runEnd - runStart);
    if (chained) {  // the colour is out already
      sink.PutLen(len);
    } else {
      sink.PutFieldZeroLen(colBits, colCode, len);
    }
    runStart = runEnd;
    if (finished) break;
  }
  sink.Finish();
  if constexpr (kCached) cache.Store(w);
}

using FastLoop = void (*)(PIC_Writer&, SrcImage&, LineFetcher, int16_t, RowFill&);

// The specialised loop for the routines PIC_InitWrtCol chose; null when the
// plain loop has to run (traces, or routines of some other kind).
FastLoop ChooseFastLoop(const PIC_Writer& w) {
  if (DebugLevel == 2) return nullptr;
  if (w.getCol == PIC_GetCol4 && w.wrtCol == PIC_WrtColRaw) return EncodeRuns<Layout4, false>;
  if (w.getCol == PIC_GetCol8 && w.wrtCol == PIC_WrtColRaw) return EncodeRuns<Layout8, false>;
  if (w.getCol == PIC_GetCol16 && w.wrtCol == PIC_WrtColCache) return EncodeRuns<Layout16, true>;
  if (w.getCol == PIC_GetCol24 && w.wrtCol == PIC_WrtColCache) return EncodeRuns<Layout24, true>;
  return nullptr;
}

}  // namespace

void PIC_Encode(PIC_Writer& w, SrcImage& src, LineFetcher fetcher) {
  PIC_InitColCache(w);

  w.mapRowBytes = int16_t((w.width + 7) / 8);
  w.chainMap = MemAlloc(uint32_t(w.mapRowBytes), uint32_t(w.height));
  w.lineTable = MemAllocArray<uint8_t*>(uint32_t(w.height));
  if (w.chainMap.empty() || w.lineTable.empty()) {
    Print(kOutOfMemory);
    ExitProgram(1);
  }

  // A 24-bit row has bytes to spare around its pixels for the whole-word
  // loads of the run loop.
  const std::size_t lead = w.depth == 24 ? Layout24::kLead : 0;
  const std::size_t rowBytes = RowBytes(w) + (w.depth == 24 ? Layout24::kLead + Layout24::kSlack : 0);
  // The row buffers come from one pool where the system gives one, each
  // still asked for on its own; otherwise each is a vector of its own.
  BufferPool pool(std::size_t(w.height), rowBytes);
  std::vector<std::vector<uint8_t>> rows;  // the owners of row buffers not from the pool
  if (!pool.HasRoom()) rows.reserve(std::size_t(w.height));
  w.ringLines = w.height;
  for (int16_t i = 0; i < w.height; ++i) {
    uint8_t* buffer = nullptr;
    if (pool.HasRoom()) {
      buffer = pool.Take();
    } else {
      std::vector<uint8_t> row = PlainAlloc(rowBytes);
      if (!row.empty()) {
        buffer = row.data();
        rows.push_back(std::move(row));
      }
    }
    if (!buffer) {
      if (i <= 3) {
        Print(kOutOfMemory);
        ExitProgram(1);
      }
      Print(kRingFallback, int(i));
      w.ringLines = i;
      break;
    }
    w.lineTable[i] = buffer + lead;
  }
  for (int i = w.ringLines; i < w.height; ++i) w.lineTable[i] = w.lineTable[i % w.ringLines];
  pool.PrefaultTaken();

  // Where every row has a buffer of its own, the specialised loop can start
  // on the first rows while the later ones are still being read.
  const FastLoop fast = ChooseFastLoop(w);
  RowFill fill(w, src, fetcher);
  if (fast && w.ringLines == w.height && std::size_t(w.height) * rowBytes >= RowFill::AheadMinBytes()) {
    fill.FillAhead();
  } else {
    fill.FillNow(w.ringLines);
  }
  const int16_t nextRow = w.ringLines;
  if (fast) {
    fast(w, src, fetcher, nextRow, fill);
  } else {
    EncodePlain(w, src, fetcher, nextRow);
  }
  fill.Finish();

  PIC_PutBits(w, 7, 0);
  PIC_EndStream(w);

  for (int i = 0; i < w.ringLines; ++i) w.lineTable[i] = nullptr;
  rows = {};
  pool.Release();
  w.lineTable = {};
  w.chainMap = {};
}

}  // namespace tovix
