// The pixel encoder: runs in raster order, each written as its colour, the
// chain code of the same-coloured left edges below it, and its length.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "common/mem.h"
#include "common/message.h"
#include "common/simd.h"
#include "pic/pic_fast.h"
#include "pic/pic_format.h"
#include "pic/pic_writer.h"
#include "pic/row_fill.h"
#include "pic/run_finder.h"
#include "platform/buffer_pool.h"

namespace tovix::pic {

namespace {

// The chain bits of row y.
uint8_t* MapRow(Writer& w, int y) {
  if (!w.mapTable.empty()) return w.mapTable[std::size_t(y)];
  return w.chainMap.data() + std::size_t(y) * std::size_t(w.mapRowBytes);
}

bool IsMarked(Writer& w, int x, int y) { return MapRow(w, y)[x / 8] & (0x80 >> (x % 8)); }

void Mark(Writer& w, int x, int y) { MapRow(w, y)[x / 8] |= uint8_t(0x80 >> (x % 8)); }

}  // namespace

// The steps in the order of pic_format::kChainSteps; run_finder::FindStep
// tries them in the same order.
void chainLine(Writer& w, int16_t x, int16_t y, uint32_t col) {
  using pic_format::ChainCode;
  int steps = 0;
  int cx = x;
  for (int r = y + 1; steps < w.ringLines - 1 && r < w.height; ++r) {
    const ChainCode* taken = nullptr;
    int nx = 0;
    for (const ChainCode& s : pic_format::kChainSteps) {
      nx = cx + s.dx;
      if (nx < 0 || nx >= w.width || IsMarked(w, nx, r)) continue;
      if (w.getCol(w, int16_t(nx), int16_t(r)) != col) continue;
      if (nx != 0 && w.getCol(w, int16_t(nx - 1), int16_t(r)) == col) continue;
      taken = &s;
      break;
    }
    if (!taken) break;
    if (steps == 0) PutBit(w, pic_format::kChainFollows);
    Mark(w, nx, r);
    PutBits(w, int16_t(taken->bits), taken->code);
    Trace(w, MessageId::kTraceChainStep, nx, r);
    ++steps;
    cx = nx;
  }
  Trace(w, MessageId::kTraceChainEnd, steps);
  if (steps > 0) {
    PutBits(w, int16_t(pic_format::kChainEnd.bits), pic_format::kChainEnd.code);
  } else {
    PutBit(w, pic_format::kNoChain);
  }
}

namespace {

#if TOVIX_SSE2
// The top bits of the 8-bit component at bit kFrom of each 16-bit lane, as
// field f of the packed value in the lane.
template <int kFrom, pic_format::ColourField f>
__m128i Field(__m128i lanes) {
  constexpr int low = kFrom + 8 - f.bits;  // the lowest bit kept
  const __m128i kept = _mm_and_si128(lanes, _mm_set1_epi16(short(((1u << f.bits) - 1) << low)));
  if constexpr (f.shift >= low) {
    return _mm_slli_epi16(kept, f.shift - low);
  } else {
    return _mm_srli_epi16(kept, low - f.shift);
  }
}

// Four pixels of G, R, B bytes, the low twelve bytes of v, one to each
// 32-bit lane in order: G in its low byte, then R and B, and a byte of the
// next pixel on top.
__m128i Spread4(__m128i v) {
  // Pixels 0, 1 in the low 64 bits and 2, 3 in the high, each pair at bits
  // 0 and 24; the second of each pair moved to bit 32 in a copy.
  const __m128i pairs = _mm_unpacklo_epi64(v, _mm_srli_si128(v, 6));
  const __m128i seconds = _mm_slli_epi64(pairs, 8);
  // Lanes 0, 2 of pairs and 1, 3 of seconds: pixels 0, 2, 1, 3, then in order.
  const __m128 mixed = _mm_shuffle_ps(_mm_castsi128_ps(pairs), _mm_castsi128_ps(seconds), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_shuffle_epi32(_mm_castps_si128(mixed), _MM_SHUFFLE(3, 1, 2, 0));
}

// The packed values, in the layout l with the intensity bit where
// kIntensity, of the eight pixels spread over lo and hi (Spread4).
template <const pic_format::ColourLayout& l, bool kIntensity>
__m128i Pack8(__m128i lo, __m128i hi) {
  // The lanes' halves, sign-extended so that the saturating packs keep them:
  // G and R of each pixel in one 16-bit lane, B (and the byte above it) in another.
  const __m128i gr = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
  const __m128i bx = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
  __m128i v = _mm_or_si128(_mm_or_si128(Field<0, l.g>(gr), Field<8, l.r>(gr)), Field<0, l.b>(bx));
  if constexpr (kIntensity) {
    constexpr pic_format::ColourField intensity = {pic_format::kIntensityBit, 1};
    v = _mm_or_si128(v, Field<pic_format::kIntensityOfG - 7, intensity>(gr));
  }
  return v;
}
#endif

// count pixels packed by kPack; eight at a time with SSE2, by the same
// layout (Pack8 stands for kPack, checked against it by the tests).
template <uint16_t (*kPack)(uint32_t g, uint32_t r, uint32_t b), const pic_format::ColourLayout& l,
          bool kIntensity>
void ConvRowWith(const uint8_t* from, uint8_t* to, int count) {
  int i = 0;
#if TOVIX_SSE2
  // Pixels 0-3 from the first 16 bytes, 4-7 from the 16 that end the 24.
  for (; i + 8 <= count; i += 8, from += 24, to += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8));
    const __m128i v = Pack8<l, kIntensity>(Spread4(a), Spread4(_mm_srli_si128(b, 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
  }
#endif
  for (; i < count; ++i, from += 3, to += 2) {
    const uint16_t v = kPack(from[0], from[1], from[2]);
    std::memcpy(to, &v, sizeof v);
  }
}

}  // namespace

void ConvRow(int16_t depth, const uint8_t* from, uint8_t* to, int16_t count) {
  switch (depth) {
    case 12:
      return ConvRowWith<pic_format::PackColour12, pic_format::kColour12, false>(from, to, count);
    case 15:
      return ConvRowWith<pic_format::PackColour15, pic_format::kColour15, false>(from, to, count);
    case 16:
      return ConvRowWith<pic_format::PackColour16, pic_format::kColour16, true>(from, to, count);
    default:
      return;
  }
}

void UnpackRow4(uint8_t* row, int16_t count) {
  // From the end, so that no packed byte is overwritten before it is read:
  // pixel x goes to byte x, and byte k holds pixels 2k and 2k + 1.
  int pairs = count / 2;
  if (count & 1) row[count - 1] = row[pairs] >> 4;
#if TOVIX_SSE2
  // Sixteen bytes a step, to the 32 from twice their place: below that
  // place only bytes not yet read.
  const __m128i low4 = _mm_set1_epi8(0x0F);
  for (; pairs >= 16; pairs -= 16) {
    uint8_t* at = row + (pairs - 16);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i left = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
    const __m128i right = _mm_and_si128(v, low4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * (pairs - 16)), _mm_unpacklo_epi8(left, right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * (pairs - 16) + 16), _mm_unpackhi_epi8(left, right));
  }
#endif
  for (int k = pairs - 1; k >= 0; --k) {
    const uint8_t b = row[k];
    row[2 * k] = b >> 4;
    row[2 * k + 1] = b & 0x0F;
  }
}

namespace {

// The runs one pixel test at a time through getCol and wrtCol, with every
// trace. Stops at the end of a row after a failed write.
void EncodePlain(Writer& w, image::RowSource& src, int16_t nextRow) {
  int16_t x = 0, y = 0;
  PutLen(w, 1);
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
        if (!w.error.ok()) return;
        x = 0;
        Progress(w, int(y));
        ++y;
        if (y == w.height) {
          finished = true;
          break;
        }
        if (nextRow < w.height) {
          PullRow(w, src, nextRow);
          Trace(w, MessageId::kTraceFetch, int(nextRow));
          ++nextRow;
        }
      }
      uint32_t t = w.getCol(w, x, y);
      if (t == curCol) continue;
      if (!IsMarked(w, x, y)) break;
      curCol = t;
      Trace(w, MessageId::kTraceMarked, static_cast<unsigned long>(curCol), int(x), int(y));
    }
    Trace(w, MessageId::kTraceRunCol, static_cast<unsigned long>(runCol));
    Trace(w, MessageId::kTraceRunLen, long(len));
    PutLen(w, len);
  }
}


// ---- The same runs, specialised for the row layout ----
//
// The run finder with the colour cache searched through an index and the
// bits collected 64 at a time: the same bits in the same order. It prints
// no traces, so DebugLevel 2 takes the plain loop.

template <class L, bool kCached>
void EncodeRuns(Writer& w, image::RowSource& src, int16_t nextRow, RowFill& fill) {
  fast::FastCache cache(w);
  fast::RunCoder<kCached> coder(w, cache);
  coder.Start();
  run_finder::FindRuns<L>(w, src, nextRow, fill, coder);
  coder.Finish();
}

using FastLoop = void (*)(Writer&, image::RowSource&, int16_t, RowFill&);

// The specialised loop for the rows and colour routines InitWrtCol
// chooses for the depth; null where none is.
FastLoop FastLoopFor(int16_t depth) {
  switch (depth) {
    case 4:  // on rows unpacked to a pixel a byte
    case 8:
      return EncodeRuns<run_finder::Layout8, false>;
    case 12:
    case 15:
    case 16:
      return EncodeRuns<run_finder::Layout16, true>;
    case 24:
      return EncodeRuns<run_finder::Layout24, true>;
    default:
      return nullptr;
  }
}

// The specialised loop w.loop asks for; null for the plain loop.
FastLoop ChooseFastLoop(const Writer& w) {
  switch (w.loop) {
    case EncodeLoop::kPlain:
      return nullptr;
    case EncodeLoop::kFast:
      return FastLoopFor(w.depth);
    default:
      return w.trace ? nullptr : FastLoopFor(w.depth);
  }
}

// The chain bits of the rows. A row the file holds has a row of bits of
// its own. A blank row (all zeros) can take a chain step only at x = 0,
// the one pixel whose left neighbour cannot have its colour; at any other x
// of it, every test that reads a bit has its answer from the pixels alone
// (a step needs a left neighbour of another colour, a run meets a marked
// pixel only where the colour changes, and in a blank row it changes only
// at x = 0). So the blank rows' bit rows lie one byte apart in a run of
// zeros of their own: each has its first byte to itself, and what the
// others overlap is never asked. A header that claims 32767 rows the file
// does not hold costs 32 KB of bits instead of one row of bits per row.
void LayOutMaps(Writer& w, const image::RowSource& src, int held) {
  const std::size_t rowBytes = std::size_t(w.mapRowBytes);
  uint8_t* own = w.chainMap.data();
  uint8_t* blank = own + std::size_t(held) * rowBytes;
  const int firstBlank = FirstBlankRow(src, w.height);
  for (int y = 0; y < w.height; ++y) {
    if (IsBlankRow(src, w.height, y)) {
      w.mapTable[std::size_t(y)] = blank + (y - firstBlank);
    } else {
      w.mapTable[std::size_t(y)] = own;
      own += rowBytes;
    }
  }
}

// The row buffers: wanted of rowBytes (lead bytes before each row) from the
// pool where it has room, else each a vector of its own kept in rows, laid
// out in lineTable with the blank rows sharing the last one. Where fewer
// can be had, the rows go round those there are (ringLines); false when
// not even four can be had.
bool TakeRowBuffers(Writer& w, const image::RowSource& src, platform::BufferPool& pool,
                    std::vector<std::vector<uint8_t>>& rows, int16_t wanted, std::size_t rowBytes, std::size_t lead) {
  const int blank = src.blankRows;
  const int held = w.height - blank;
  if (!pool.HasRoom()) rows.reserve(std::size_t(wanted));
  w.ringLines = wanted;
  for (int16_t i = 0; i < wanted; ++i) {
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
      if (i <= 3) return false;
      Note(w, Message(MessageId::kRingFallback, {i}));
      w.ringLines = i;
      break;
    }
    w.lineTable[i] = buffer + lead;
  }
  if (w.ringLines == wanted) {
    // Every row its buffer, the blank ones the last buffer.
    w.ringLines = w.height;
    if (blank) {
      uint8_t* const zeros = w.lineTable[std::size_t(held)];
      if (src.blankAtTop) {
        for (int y = w.height - 1; y >= blank; --y) w.lineTable[y] = w.lineTable[y - blank];
      }
      for (int y = FirstBlankRow(src, w.height); y < FirstBlankRow(src, w.height) + blank; ++y) w.lineTable[y] = zeros;
      w.blankRow = zeros;
    }
  } else {
    // The rows go round the buffers there are, the blank ones cleared as they come.
    for (int i = w.ringLines; i < w.height; ++i) w.lineTable[i] = w.lineTable[i % w.ringLines];
  }
  return true;
}

}  // namespace

Status Encode(Writer& w, image::RowSource& src) {
  if (Status s = InitColCache(w); !s.ok()) return s;

  const int blank = src.blankRows;
  const int held = w.height - blank;
  w.mapRowBytes = int16_t((w.width + 7) / 8);
  // The blank rows' bits: one byte per row and one bit row behind them.
  const uint32_t blankMapRows = blank ? uint32_t((blank + w.mapRowBytes - 1) / w.mapRowBytes + 1) : 0;
  Status got = MemAlloc(w.chainMap, uint32_t(w.mapRowBytes), uint32_t(held) + blankMapRows);
  if (got.ok()) got = MemAllocArray(w.lineTable, uint32_t(w.height));
  if (got.ok()) got = MemAllocArray(w.mapTable, uint32_t(w.height));
  if (!got.ok()) {
    w.lineTable = {};
    w.mapTable = {};
    return After(std::move(got), Fault::kOutOfMemory, MessageId::kOutOfMemory);
  }
  LayOutMaps(w, src, held);

  const FastLoop fast = ChooseFastLoop(w);
  // The specialised loop reads 4-bit rows as 8-bit ones, a pixel a byte.
  w.rowsUnpacked = fast && w.depth == 4;
  // 24-, 16- and 8-bit rows have bytes to spare around their pixels for the
  // whole-word loads of the run loop.
  std::size_t lead = 0, slack = 0;
  if (w.depth == 24) {
    lead = run_finder::Layout24::kLead, slack = run_finder::Layout24::kSlack;
  } else if (w.depth == 12 || w.depth == 15 || w.depth == 16) {
    lead = run_finder::Layout16::kLead, slack = run_finder::Layout16::kSlack;
  } else if (w.depth == 8 || w.rowsUnpacked) {
    lead = run_finder::Layout8::kLead, slack = run_finder::Layout8::kSlack;
  }
  const std::size_t rowBytes = StoredRowBytes(w) + lead + slack;
  // A source that holds its rows decoded, in the form the writer stores,
  // keeps them: they are converted where they lie, into no buffer of ours.
  static_assert(run_finder::Layout24::kLead <= image::kHeldRowMargin && run_finder::Layout24::kSlack <= image::kHeldRowMargin &&
                run_finder::Layout16::kLead <= image::kHeldRowMargin && run_finder::Layout16::kSlack <= image::kHeldRowMargin &&
                run_finder::Layout8::kLead <= image::kHeldRowMargin && run_finder::Layout8::kSlack <= image::kHeldRowMargin);
  const bool inPlace = blank == 0 && w.convRow.empty() && !w.rowsUnpacked && src.HeldRow(0) != nullptr;
  // Otherwise a buffer for each row the file holds, and behind them one that
  // all the blank rows share.
  const int16_t wanted = inPlace ? int16_t(0) : int16_t(held + (blank ? 1 : 0));
  // A source that holds its image decoded gives that memory back as its
  // rows are fetched: the buffers then take their pages only as they are
  // filled, neither large pages nor pages provided ahead, which would hold
  // both images at once.
  platform::BufferPool pool(std::size_t(wanted), rowBytes, !src.heldDecoded);
  std::vector<std::vector<uint8_t>> rows;  // the owners of row buffers not from the pool
  if (inPlace) {
    for (int16_t y = 0; y < w.height; ++y) w.lineTable[y] = src.HeldRow(y);
    w.ringLines = w.height;
  } else if (!TakeRowBuffers(w, src, pool, rows, wanted, rowBytes, lead)) {
    w.lineTable = {};
    return Failure(Fault::kOutOfMemory, MessageId::kOutOfMemory);
  }
  if (!src.heldDecoded) pool.PrefaultTaken();

  // Where every row has a buffer of its own, the specialised loop can start
  // on the first rows while the later ones are still being read.
  RowFill fill(w, src);
  // The pages of the row buffers are provided once the reader has its own
  // buffers, the first row read.
  const auto startPrefault = [&pool] { pool.StartPrefault(); };
  if (fast && w.ringLines == w.height && std::size_t(held) * rowBytes >= RowFill::AheadMinBytes()) {
    fill.FillAhead(startPrefault);
  } else {
    fill.FillNow(w.ringLines, startPrefault);
  }
  const int16_t nextRow = w.ringLines;
  if (fast) {
    fast(w, src, nextRow, fill);
  } else {
    EncodePlain(w, src, nextRow);
  }
  // After a failed write no more rows are read.
  if (!w.error.ok()) fill.Stop();
  fill.Finish();

  if (w.error.ok()) {
    PutBits(w, 7, 0);
    EndStream(w);
  }

  for (int i = 0; i < w.ringLines; ++i) w.lineTable[i] = nullptr;
  w.blankRow = nullptr;
  rows = {};
  pool.Release();
  w.lineTable = {};
  w.mapTable = {};
  w.chainMap = {};
  return w.error;
}

}  // namespace tovix::pic
