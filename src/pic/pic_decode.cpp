#include "pic/pic_decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "common/bytes.h"
#include "common/mem.h"
#include "common/message.h"
#include "common/simd.h"
#include "pic/pic_format.h"

namespace tovix::pic {

namespace {

// Set in a value of the window of marks: the pixel carries a chain mark of
// the colour in the low bits. Colour values use at most the low 24 bits.
constexpr uint32_t kMarked = 0x80000000u;
// The widest suffix of the length code.
constexpr int kMaxLenBits = pic_format::kMaxLenBits;

// A message of the decoder with its numbers (at most four).
template <class... Numbers>
Message Format(MessageId id, Numbers... numbers) {
  static_assert(sizeof...(Numbers) <= std::size(decltype(Message::args){}), "a message shows at most four numbers");
  Message message(id);
  std::size_t i = 0;
  ((message.args[i++] = int64_t(numbers)), ...);
  return message;
}

bool IsDepth(int16_t depth) {
  return depth == 4 || depth == 8 || depth == 12 || depth == 15 || depth == 16 || depth == 24;
}

// ---- Bit stream ----

inline uint64_t LoadBe64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

[[gnu::always_inline]] inline void LoadEight(BitReader& br) {
  br.acc |= LoadBe64(br.data + br.pos) >> br.accBits;
  br.pos += std::size_t(63 - br.accBits) >> 3;
  br.accBits |= 56;
}

// Moves a source's window on until at least eight bytes are left in it or
// the file ends (windows may be of any size).
[[gnu::noinline]] void NextWindow(BitReader& br) {
  while (br.size - br.pos < 8 && br.source->More(br, br.pos)) {
  }
}

// Tops the accumulator up to at least 56 bits while the data last. Eight
// bytes are loaded at once and as many whole ones counted as fit; the bits
// below those counted are the true next bits of the data, so the next load
// may lay the same bytes over them again (a source's next window keeps the
// bytes from pos on, so they are the same there too). The last seven bytes
// go one by one.
[[gnu::always_inline]] inline void Refill(BitReader& br) {
  if (br.size - br.pos >= 8) [[likely]] {
    LoadEight(br);
    return;
  }
  if (br.source) {
    // On a copy, as in GetLen, so that the caller's reader can stay in registers.
    BitReader slow = br;
    NextWindow(slow);
    br = slow;
    if (br.size - br.pos >= 8) {
      LoadEight(br);
      return;
    }
  }
  while (br.accBits < 56 && br.pos < br.size) {
    br.acc |= uint64_t(br.data[br.pos++]) << (56 - br.accBits);
    br.accBits += 8;
  }
}

// The next n bits (1 to 32), first bit highest. False at the end of the data.
[[gnu::always_inline]] inline bool GetBits(BitReader& br, int n, uint32_t& value) {
  if (br.accBits < n) {
    Refill(br);
    if (br.accBits < n) return false;
  }
  value = uint32_t(br.acc >> (64 - n));
  br.acc <<= n;
  br.accBits -= n;
  return true;
}

// Bits taken from the start of the file so far.
uint64_t BitsTaken(const BitReader& br) { return (br.base + uint64_t(br.pos)) * 8 - uint64_t(br.accBits); }

enum class LenResult { kOk, kShort, kTooLong };

// The length code bit by bit: the prefix of ones and its zero, then the
// suffix.
[[gnu::noinline]] LenResult GetLenSlow(BitReader& br, uint32_t& len) {
  int ones = 0;
  for (;;) {
    uint32_t bit;
    if (!GetBits(br, 1, bit)) return LenResult::kShort;
    if (!bit) break;
    if (pic_format::LenSuffixBits(++ones) > kMaxLenBits) return LenResult::kTooLong;
  }
  const int k = pic_format::LenSuffixBits(ones);
  uint32_t suffix;
  if (!GetBits(br, k, suffix)) return LenResult::kShort;
  len = pic_format::LenFromSuffix(k, suffix);
  return LenResult::kOk;
}

// Length codes of at most 8 bits (lengths 1 to 30) by the 8 bits that start
// them: the length times 16 plus the code's bits; 0 for longer codes.
constexpr std::array<uint16_t, 256> MakeShortLens() {
  std::array<uint16_t, 256> t{};
  for (uint32_t len = 1; 2 * pic_format::LenBits(len) <= 8; ++len) {
    const int bits = 2 * pic_format::LenBits(len);
    const uint32_t code = pic_format::LenCode(len);
    for (uint32_t rest = 0; rest < (1u << (8 - bits)); ++rest)
      t[code << (8 - bits) | rest] = uint16_t(len << 4 | bits);
  }
  return t;
}
constexpr std::array<uint16_t, 256> kShortLens = MakeShortLens();

// The same behind the chain flag, by 9 bits: a run without a chain and with
// a short length; 0 for a chain or a longer code.
constexpr std::array<uint16_t, 512> MakeUnchainedLens() {
  std::array<uint16_t, 512> t{};
  for (uint32_t i = 0; i < 256; ++i)
    if (kShortLens[i]) t[pic_format::kNoChain << 8 | i] = uint16_t(kShortLens[i] + 1);
  return t;
}
constexpr std::array<uint16_t, 512> kUnchainedLens = MakeUnchainedLens();

// The length code: short codes from the table, longer ones whole when all
// of their 2k bits are loaded, else bit by bit.
[[gnu::always_inline]] inline LenResult GetLen(BitReader& br, uint32_t& len) {
  const uint32_t e = kShortLens[br.acc >> 56];
  if (e && int(e & 0xF) <= br.accBits) {
    br.acc <<= e & 0xF;
    br.accBits -= int(e & 0xF);
    len = e >> 4;
    return LenResult::kOk;
  }
  const int k = pic_format::LenSuffixBits(std::countl_zero(~br.acc | 1));
  if (k >= kMaxLenBits || 2 * k > br.accBits) {
    // On copies, so that the caller's reader and length can stay in registers.
    BitReader slow = br;
    uint32_t got = 0;
    const LenResult result = GetLenSlow(slow, got);
    br = slow;
    len = got;
    return result;
  }
  const uint32_t suffix = uint32_t(br.acc << k >> (64 - k));
  br.acc <<= 2 * k;
  br.accBits -= 2 * k;
  len = pic_format::LenFromSuffix(k, suffix);
  return LenResult::kOk;
}

// The chain codes by the kChainCodeMaxBits bits that start them, each entry
// (dx + kChainReach) * 16 plus the code's bits. The end is told by its
// width, which no step has.
constexpr int kStepBits = pic_format::kChainCodeMaxBits;
constexpr std::array<uint8_t, 1u << kStepBits> MakeChainCodes() {
  using namespace pic_format;
  std::array<uint8_t, 1u << kStepBits> t{};
  for (uint32_t p = 0; p < t.size(); ++p) {
    if (ChainCodeStarts(kChainEnd, p)) t[p] = uint8_t(kChainReach << 4 | kChainEnd.bits);
    for (const ChainCode& s : kChainSteps) {
      if (ChainCodeStarts(s, p)) t[p] = uint8_t((s.dx + kChainReach) << 4 | s.bits);
    }
  }
  return t;
}
constexpr std::array<uint8_t, 1u << kStepBits> kChainCodes = MakeChainCodes();
constexpr bool EndWidthIsOwn() {
  for (const pic_format::ChainCode& s : pic_format::kChainSteps) {
    if (s.bits == pic_format::kChainEnd.bits) return false;
  }
  return true;
}
static_assert(EndWidthIsOwn() && pic_format::kChainCodeMaxBits < 16 && pic_format::kChainReach < 8);

// ---- Colour cache ----

// The cache's links for the routines of pic_format.h, through the one
// record, so that all of its arrays stay at offsets from one register.
struct CacheLinks {
  ColCache* c;
  int16_t& Next(int e) const { return c->next[std::size_t(e)]; }
  int16_t& Prev(int e) const { return c->prev[std::size_t(e)]; }
};
CacheLinks Links(ColCache& c) { return {&c}; }

void InitCache(ColCache& c) {
  c.col.fill(pic_format::kColCacheStartColour);
  pic_format::CacheInit(Links(c), c.head);
}

// head is the caller's copy of c.head in these two.
[[gnu::always_inline]] inline void CacheHit(ColCache& c, int& head, int i) {
  pic_format::CacheMoveToFront(Links(c), head, i);
}

[[gnu::always_inline]] inline void CacheMiss(ColCache& c, int& head, uint32_t col) {
  c.col[std::size_t(pic_format::CacheEvict(Links(c), head))] = col;
}

// ---- Header ----

bool ParseHeader(const uint8_t* data, std::size_t size, Header& h, BitReader& br,
                 Message& error) {
  static constexpr uint8_t kId[3] = {'P', 'I', 'C'};
  if (size > 0 && std::memcmp(data, kId, std::min<std::size_t>(size, 3)) != 0) {
    error = MessageId::kPicBadId;
    return false;
  }
  if (size < 3) {
    error = MessageId::kPicShortHeader;
    return false;
  }
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + 3, 0x1A, size - 3));
  if (!end) {
    error = MessageId::kPicNoCommentEnd;
    return false;
  }
  std::size_t p = std::size_t(end - data);
  h.comment.assign(data + 3, end);
  if (p + 1 >= size) {
    error = MessageId::kPicShortHeader;
    return false;
  }
  if (data[p + 1] != 0) {
    error = MessageId::kPicNoHeaderZero;
    return false;
  }
  p += 2;
  if (size - p < 8) {
    error = MessageId::kPicShortHeader;
    return false;
  }
  h.mode = LoadBe16(data + p);
  h.depth = int16_t(LoadBe16(data + p + 2));
  h.width = int16_t(LoadBe16(data + p + 4));
  h.height = int16_t(LoadBe16(data + p + 6));
  p += 8;
  int type = h.mode & 0x0F;
  if (type != 0 && type != 0x0F) {
    error = Format(MessageId::kPicUnknownType, type, unsigned(h.mode));
    return false;
  }
  h.extended = type == 0x0F;
  if (!IsDepth(h.depth)) {
    error = Format(MessageId::kPicUnknownDepth, int(h.depth));
    return false;
  }
  if (h.width <= 0 || h.height <= 0) {
    error = Format(MessageId::kBadImageSize, int(h.width), int(h.height));
    return false;
  }
  std::size_t entries = h.depth <= 8 ? std::size_t(1) << h.depth : 0;
  if (h.extended) {
    if (size - p < 6) {
      error = MessageId::kPicShortHeader;
      return false;
    }
    h.xPos = int16_t(LoadBe16(data + p));
    h.yPos = int16_t(LoadBe16(data + p + 2));
    h.aspectX = data[p + 4];
    h.aspectY = data[p + 5];
    p += 6;
    if (entries) {
      if (p >= size) {
        error = MessageId::kPicShortHeader;
        return false;
      }
      h.palBits = data[p++];
      if (h.palBits < 1 || h.palBits > 8) {
        error = Format(MessageId::kPicBadPalBits, int(h.palBits));
        return false;
      }
      if (uint64_t(size - p) * 8 < uint64_t(entries) * 3 * h.palBits) {
        error = MessageId::kPicShortPalette;
        return false;
      }
    }
  } else if (entries) {
    if ((size - p) / 2 < entries) {
      error = MessageId::kPicShortPalette;
      return false;
    }
    h.palette0.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) h.palette0[i] = LoadBe16(data + p + 2 * i);
    p += 2 * entries;
  }
  br = BitReader{data, size, p, 0, 0};
  if (h.extended && entries) {
    h.palette15.resize(entries);
    for (auto& e : h.palette15) {
      for (auto& component : e) {
        uint32_t v = 0;
        GetBits(br, h.palBits, v);  // cannot fail: the length was checked above
        component = uint8_t(v);
      }
    }
  }
  return true;
}

// ---- Runs ----

bool ShortData(Message& error) {
  error = MessageId::kPicShortData;
  return false;
}

// A run's colour above 8 bits, read field by field where the data end:
// the flag, then a 7-bit cache index (1) or a new colour (0).
[[gnu::noinline]] bool GetColourSlow(ColCache& c, int& head, BitReader& br, int depth,
                                     uint32_t& col) {
  constexpr int kIndexBits = pic_format::kColCacheIndexBits;
  uint32_t first;
  if (!GetBits(br, 1 + kIndexBits, first)) return false;
  if (first >> kIndexBits == pic_format::kCacheHit) {
    CacheHit(c, head, int(first & (pic_format::kColCacheSize - 1)));
  } else {
    uint32_t rest;
    if (!GetBits(br, depth - kIndexBits, rest)) return false;
    CacheMiss(c, head, first << (depth - kIndexBits) | rest);
  }
  col = c.col[std::size_t(head)];
  return true;
}

// A run's colour: the palette index at depths 4 and 8, else through the
// cache. head is the caller's copy of c.head.
template <int kDepth>
[[gnu::always_inline]] inline bool GetColour(ColCache& c, int& head, BitReader& br, uint32_t& col) {
  if constexpr (kDepth <= 8) {
    return GetBits(br, kDepth, col);
  } else {
    if (br.accBits <= kDepth) {
      // On copies, as in GetLen.
      BitReader slow = br;
      int slowHead = head;
      uint32_t got = 0;
      const bool ok = GetColourSlow(c, slowHead, slow, kDepth, got);
      br = slow;
      head = slowHead;
      col = got;
      return ok;
    }
    constexpr int kHitBits = pic_format::kCacheHitBits;
    if (br.acc >> 63 == pic_format::kCacheHit) {
      const int i = int(br.acc >> (64 - kHitBits) & (pic_format::kColCacheSize - 1));
      br.acc <<= kHitBits;
      br.accBits -= kHitBits;
      CacheHit(c, head, i);
      col = c.col[std::size_t(i)];
    } else {
      col = uint32_t(br.acc >> (63 - kDepth)) & ((uint32_t(1) << kDepth) - 1);
      br.acc <<= 1 + kDepth;
      br.accBits -= 1 + kDepth;
      CacheMiss(c, head, col);
    }
    return true;
  }
}

// Makes room in the ring of marks for the row d below the one being decoded,
// keeping every row's slot in order.
void GrowMarks(Decoder& dec, std::size_t d) {
  const std::size_t old = dec.marks.size();
  std::size_t size = old;
  while (size <= d) size *= 2;
  std::vector<std::vector<ChainMark>> grown(size);
  for (std::size_t k = 0; k < old; ++k) grown[k] = std::move(dec.marks[(dec.marksBase + k) & (old - 1)]);
  dec.marks = std::move(grown);
  dec.marksBase = 0;
}

// Sets the mark of (x, r), a row of the window. A mark that falls on another
// is kept for the row's start, where the first of them ends the decoding.
[[gnu::always_inline]] inline void PutMark(uint32_t* marks, MarkRow& info, int x, uint32_t col) {
  if (marks[x]) {
    if (info.overlap < 0) info.overlap = x;
  } else {
    marks[x] = kMarked | col;
  }
  ++info.count;
}

// Fills n pixels from p on (q: their marks) with the colour a run carries:
// a marked pixel keeps its chain's colour, which the run then carries on.
// Returns the colour the run goes on with.
inline uint32_t FillRun(uint32_t* p, const uint32_t* q, uint32_t n, uint32_t cur) {
  for (uint32_t i = 0; i < n; ++i) {
    cur = q[i] ? q[i] & ~kMarked : cur;
    p[i] = cur;
  }
  return cur;
}

// The same for a row with few marks: four pixels without a mark among them
// take the colour at once.
[[gnu::noinline]] uint32_t FillSparseRun(uint32_t* p, const uint32_t* q, uint32_t n, uint32_t cur) {
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    if ((q[i] | q[i + 1] | q[i + 2] | q[i + 3]) == 0) {
      p[i] = p[i + 1] = p[i + 2] = p[i + 3] = cur;
    } else {
      cur = FillRun(p + i, q + i, 4, cur);
    }
  }
  return FillRun(p + i, q + i, n - i, cur);
}

// The first eight pixels of a run at p (q: their marks; the first carries
// none), each the colour of the last mark up to it, else col: those past
// the run are filled again by the runs that follow. With SSE2 the colours
// are carried over the marks in three steps of one, two and four pixels,
// each pixel without a mark taking what the pixel that many to its left has,
// the first pixel standing as a mark of col.
[[gnu::always_inline]] inline uint32_t FillEight(uint32_t* p, const uint32_t* q, uint32_t col) {
#if TOVIX_SSE2
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)),
                            _mm_cvtsi32_si128(int(kMarked | col)));
  __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 4));
  __m128i shLo = _mm_slli_si128(lo, 4);
  __m128i shHi = _mm_or_si128(_mm_slli_si128(hi, 4), _mm_srli_si128(lo, 12));
  lo = _mm_or_si128(lo, _mm_and_si128(shLo, _mm_cmpeq_epi32(lo, zero)));
  hi = _mm_or_si128(hi, _mm_and_si128(shHi, _mm_cmpeq_epi32(hi, zero)));
  shLo = _mm_slli_si128(lo, 8);
  shHi = _mm_or_si128(_mm_slli_si128(hi, 8), _mm_srli_si128(lo, 8));
  lo = _mm_or_si128(lo, _mm_and_si128(shLo, _mm_cmpeq_epi32(lo, zero)));
  hi = _mm_or_si128(hi, _mm_and_si128(shHi, _mm_cmpeq_epi32(hi, zero)));
  hi = _mm_or_si128(hi, _mm_and_si128(lo, _mm_cmpeq_epi32(hi, zero)));
  const __m128i flag = _mm_set1_epi32(int(kMarked));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_andnot_si128(flag, lo));
  hi = _mm_andnot_si128(flag, hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), hi);
  return uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(hi, 3)));
#else
  uint32_t c = col;
  p[0] = c;
  for (int k = 1; k < 8; ++k) {
    c = q[k] ? q[k] & ~kMarked : c;
    p[k] = c;
  }
  return c;
#endif
}

// The runs a pixel of a row (kSinglesIn of kSinglesOf, as many as to leave
// few of more than one pixel) from which the next row takes runs of one
// pixel alone.
constexpr uint64_t kSinglesIn = 7, kSinglesOf = 8;

// Decodes row rowIndex + 1 at one depth.
template <int kDepth>
bool DecodeRowAt(Decoder& dec, Message& error) {
  const int width = dec.header.width;
  const int height = dec.header.height;
  const int y = dec.rowIndex + 1;
  uint32_t* const row = dec.row.data();
  uint32_t* const window = dec.rowMarks.data();
  const int windowMask = dec.markRows - 1;
  // Row y + markRows - 1 comes into the window: the marks listed for it go
  // to its row there, before any chain read from now on adds to them.
  {
    std::vector<ChainMark>& coming = dec.marks[(dec.marksBase + std::size_t(windowMask)) & (dec.marks.size() - 1)];
    const int r = y + windowMask;
    for (const ChainMark& m : coming)
      PutMark(window + std::size_t(r & windowMask) * std::size_t(width), dec.markRowInfo[std::size_t(r & windowMask)],
              m.x, m.col);
    coming.clear();
  }
  // Every chain that reaches row y started in a row above, so its marks
  // are all known by now.
  MarkRow& mine = dec.markRowInfo[std::size_t(y & windowMask)];
  if (mine.overlap >= 0) {
    error = Format(MessageId::kPicChainOverlap, int(mine.overlap), y);
    return false;
  }
  uint32_t* const marked = window + std::size_t(y & windowMask) * std::size_t(width);
  const bool sparse = std::size_t(mine.count) * 32 < std::size_t(width);

  // The decoder's state in locals while the row is decoded.
  BitReader br = dec.bits;
  int head = dec.cache.head;
  uint32_t runLeft = dec.runLeft;
  uint32_t cur = dec.curCol;
  int maxSteps = dec.maxChainSteps;
  std::vector<ChainMark>* ring = dec.marks.data();
  std::size_t ringMask = dec.marks.size() - 1;
  std::size_t ringBase = dec.marksBase;
  // Pixels that no run has claimed yet, at the start of a run at (x, y),
  // are these less x.
  const uint64_t rowsLeftPixels = uint64_t(height - y) * uint64_t(width);
  int x = 0;
  bool ok = true;
  // The runs that start in the row (depths 12 to 16).
  [[maybe_unused]] const bool singles = dec.singles;
  [[maybe_unused]] uint32_t runs = 0;
  // A run from the row above first.
  if (runLeft) {
    const uint32_t n = std::min(runLeft, uint32_t(width));
    cur = sparse ? FillSparseRun(row, marked, n, cur) : FillRun(row, marked, n, cur);
    runLeft -= n;
    x = int(n);
  }
  while (x < width) {
    // The run that starts at (x, y): its colour, its chain, its length.
    if (marked[x]) {
      error = Format(MessageId::kPicRunOnChain, x, y);
      ok = false;
      break;
    }
    Refill(br);
    uint32_t col;
    if (!GetColour<kDepth>(dec.cache, head, br, col)) {
      ok = ShortData(error);
      break;
    }
    uint32_t len;
    const uint32_t unchained = kUnchainedLens[br.acc >> 55];
    if (unchained && int(unchained & 0xF) <= br.accBits) {
      // No chain, and a short length: both in one look.
      br.acc <<= unchained & 0xF;
      br.accBits -= int(unchained & 0xF);
      len = unchained >> 4;
    } else {
      uint32_t chained;
      if (!GetBits(br, 1, chained)) {
        ok = ShortData(error);
        break;
      }
      if (chained == pic_format::kChainFollows) {
        int steps = 0;
        int cx = x;
        int r = y;
        for (;;) {
          if (br.accBits < kStepBits) Refill(br);
          const uint32_t step = kChainCodes[br.acc >> (64 - kStepBits)];
          const int bits = int(step & 0xF);
          if (bits > br.accBits) {
            ok = ShortData(error);
            break;
          }
          br.acc <<= bits;
          br.accBits -= bits;
          if (bits == pic_format::kChainEnd.bits) break;
          cx += int(step >> 4) - pic_format::kChainReach;
          ++r;
          if (unsigned(cx) >= unsigned(width) || r >= height) {
            error = Format(MessageId::kPicChainOutside, cx, r);
            ok = false;
            break;
          }
          const int below = r - y;
          if (below <= windowMask) {
            PutMark(window + std::size_t(r & windowMask) * std::size_t(width),
                    dec.markRowInfo[std::size_t(r & windowMask)], cx, col);
          } else {
            if (std::size_t(below) > ringMask) {
              GrowMarks(dec, std::size_t(below));
              ring = dec.marks.data();
              ringMask = dec.marks.size() - 1;
              ringBase = dec.marksBase;
            }
            ring[(ringBase + std::size_t(below)) & ringMask].push_back(ChainMark{int16_t(cx), col});
          }
          ++steps;
        }
        if (!ok) break;
        maxSteps = std::max(maxSteps, steps);
      }
      Refill(br);
      const LenResult got = GetLen(br, len);
      if (got != LenResult::kOk) {
        if (got == LenResult::kShort) {
          ok = ShortData(error);
        } else {
          error = Format(MessageId::kPicLenTooLong, x, y);
          ok = false;
        }
        break;
      }
    }
    if constexpr (kDepth <= 8 || kDepth == 24) {
      if (len == 1) {
        // A run of one pixel, most of those of a photograph: the pixel alone
        // (the first pixel of a run carries no mark).
        row[x++] = col;
        continue;
      }
    } else {
      // At 12 to 16 bits the runs of one photograph are nearly all of one
      // pixel (a noisy plasma at 16 bits: 93 %), of another mixed (46 % of
      // one pixel, 24 % of two, 13 % of three, 7 % of four, 8 % of five to
      // eight), where a test for one pixel goes either way as often: there
      // every run takes its first eight pixels at once. The last row tells
      // which picture this is.
      ++runs;
      if (singles && len == 1) {
        row[x++] = col;
        continue;
      }
    }
    const uint32_t room = uint32_t(width - x);
    uint32_t* const p = row + x;
    const uint32_t* const q = marked + x;
    if (len <= room) {
      // The first pixel of a run carries no mark. Where the row has room the
      // next three go at once: those past the run are filled again by the
      // runs that follow.
      p[0] = col;
      uint32_t i = 1;
      uint32_t c = col;
      if (kDepth > 8 && kDepth < 24 && room >= 8) {
        c = FillEight(p, q, col);
        i = 8;
      } else if (room >= 4) {
        c = q[1] ? q[1] & ~kMarked : c;
        p[1] = c;
        c = q[2] ? q[2] & ~kMarked : c;
        p[2] = c;
        c = q[3] ? q[3] & ~kMarked : c;
        p[3] = c;
        i = 4;
      }
      if (i < len) {
        if (sparse && len >= 16) {
          FillSparseRun(p + i, q + i, len - i, c);
        } else {
          FillRun(p + i, q + i, len - i, c);
        }
      }
      x += int(len);
      continue;
    }
    // The run goes on into the rows below.
    const uint64_t pixelsLeft = rowsLeftPixels - uint64_t(x);
    if (len > pixelsLeft) {
      error = Format(MessageId::kPicRunTooLong, (unsigned long)len, (unsigned long)pixelsLeft, x, y);
      ok = false;
      break;
    }
    cur = sparse ? FillSparseRun(p, q, room, col) : FillRun(p, q, room, col);
    runLeft = len - room;
    x = width;
  }
  dec.bits = br;
  dec.cache.head = int16_t(head);
  dec.runLeft = runLeft;
  dec.curCol = cur;
  dec.maxChainSteps = maxSteps;
  if (!ok) return false;
  if constexpr (kDepth > 8 && kDepth < 24) dec.singles = uint64_t(runs) * kSinglesOf >= uint64_t(width) * kSinglesIn;
  // The row's place in the window is free for row y + markRows.
  std::fill(marked, marked + width, 0);
  mine = MarkRow{};
  dec.marksBase = (dec.marksBase + 1) & (dec.marks.size() - 1);
  dec.rowIndex = int16_t(y);
  return true;
}

bool DecodeRowBody(Decoder& dec, Message& error) {
  switch (dec.header.depth) {
    case 4:
      return DecodeRowAt<4>(dec, error);
    case 8:
      return DecodeRowAt<8>(dec, error);
    case 12:
      return DecodeRowAt<12>(dec, error);
    case 15:
      return DecodeRowAt<15>(dec, error);
    case 16:
      return DecodeRowAt<16>(dec, error);
    default:
      return DecodeRowAt<24>(dec, error);
  }
}

}  // namespace

// ---- Row by row ----

namespace {

// A file the decoder cannot read on, and why (a message of its own).
bool Refuse(Status& error, Message why) {
  error = Status{Fault::kRefused, {}, std::move(why)};
  return false;
}

// Memory that could not be had: what could not be had, if it is known, then
// the file's "out of memory".
bool OutOfMemory(Status& error, Status cause = {}) {
  error = After(std::move(cause), Fault::kOutOfMemory, MessageId::kOutOfMemory);
  return false;
}

// The decoder's own refusal, in the form the callers take.
bool Told(bool ok, Message& why, Status& error) {
  return ok || Refuse(error, std::move(why));
}

}  // namespace

bool HeaderWantsMore(const Status& error) {
  const Message& m = error.message;
  return m == MessageId::kPicShortHeader || m == MessageId::kPicNoCommentEnd || m == MessageId::kPicShortPalette;
}

bool DecodeStart(Decoder& dec, const uint8_t* data, std::size_t size, Status& error,
                     ByteSource* source) {
  dec = Decoder{};
  error = Ok();
  Status got;
  try {
    // A header that runs past the window is read again from the start of a
    // larger one.
    Message why;
    while (!ParseHeader(data, size, dec.header, dec.bits, why)) {
      Refuse(error, std::move(why));
      BitReader window{data, size, size, 0, 0};
      if (!source || !HeaderWantsMore(error) || !source->More(window, 0)) return false;
      data = window.data;
      size = window.size;
      dec.header = Header{};
      why = Message{};
      error = Ok();
    }
    dec.bits.source = source;
    got = MemAllocArray(dec.row, uint32_t(dec.header.width));
    // As many rows of marks as fit 128 KB, near enough to stay in the cache;
    // 2 to 64 of them.
    dec.markRows = 64;
    while (dec.markRows > 2 && std::size_t(dec.markRows) * std::size_t(dec.header.width) * 4 > (std::size_t(1) << 17))
      dec.markRows /= 2;
    if (got.ok()) got = MemAllocArray(dec.rowMarks, uint32_t(dec.markRows) * uint32_t(dec.header.width));
    dec.markRowInfo.resize(std::size_t(dec.markRows));
    dec.marks.resize(16);
  } catch (const std::bad_alloc&) {
    dec.rowMarks.clear();
  }
  if (dec.rowMarks.empty()) {
    dec.row.clear();
    return OutOfMemory(error, std::move(got));
  }
  InitCache(dec.cache);
  uint32_t len = 0;
  Message why;
  switch (GetLen(dec.bits, len)) {
    case LenResult::kOk:
      if (len == 1) return true;
      break;
    case LenResult::kShort:
      return Told(ShortData(why), why, error);
    case LenResult::kTooLong:
      break;
  }
  return Refuse(error, MessageId::kPicBadStart);
}

bool DecodeRow(Decoder& dec, Status& error) {
  Message why;
  if (dec.row.empty() || dec.rowIndex + 1 >= dec.header.height) return Told(ShortData(why), why, error);
  try {
    return Told(DecodeRowBody(dec, why), why, error);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(error);
  }
}

bool DecodeEnd(Decoder& dec, std::size_t& extraBytes, Status& error) {
  Message why;
  if (dec.row.empty() || dec.rowIndex + 1 != dec.header.height) return Told(ShortData(why), why, error);
  BitReader& br = dec.bits;
  // The rest of the last byte is loaded already: bytes go into the
  // accumulator whole.
  if (const unsigned used = unsigned(BitsTaken(br) % 8)) {
    uint32_t padding = 0;
    if (!GetBits(br, int(8 - used), padding) || padding != 0) return Refuse(error, MessageId::kPicBadPadding);
  }
  uint32_t end = 0;
  if (!GetBits(br, 8, end) || end != 0) return Refuse(error, MessageId::kPicNoEndByte);
  extraBytes = std::size_t(br.accBits / 8) + (br.size - br.pos) + std::size_t(br.source ? br.source->Rest() : 0);
  return true;
}

// ---- Whole images ----

bool DecodeImage(const std::vector<uint8_t>& file, Image& image, Status& error,
                     uint64_t maxPixels) {
  image = Image{};
  Decoder dec;
  if (!DecodeStart(dec, file.data(), file.size(), error)) return false;
  const Header& h = dec.header;
  if (uint64_t(h.width) * uint64_t(h.height) > maxPixels) {
    return Refuse(error, Format(MessageId::kPicTooLarge, int(h.width), int(h.height)));
  }
  // The pixels grow with the rows decoded, never ahead of what the data hold.
  std::vector<uint32_t> pixels;
  try {
    for (int16_t y = 0; y < h.height; ++y) {
      if (!DecodeRow(dec, error)) return false;
      pixels.insert(pixels.end(), dec.row.begin(), dec.row.end());
    }
  } catch (const std::bad_alloc&) {
    return OutOfMemory(error);
  }
  std::size_t extraBytes = 0;
  if (!DecodeEnd(dec, extraBytes, error)) return false;
  image.header = std::move(dec.header);
  image.pixels = std::move(pixels);
  image.maxChainSteps = dec.maxChainSteps;
  image.extraBytes = extraBytes;
  return true;
}

bool DecodeImage(const std::vector<uint8_t>& file, Image& image, Status& error) {
  return DecodeImage(file, image, error, UINT64_MAX);
}

bool DecodeHeader(const std::vector<uint8_t>& file, Header& header, Status& error) {
  header = Header{};
  error = Ok();
  BitReader br;
  Message why;
  try {
    return Told(ParseHeader(file.data(), file.size(), header, br, why), why, error);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(error);
  }
}

// ---- Tags ----

Tags ParseTags(const std::vector<uint8_t>& comment) {
  const std::size_t n = comment.size();
  auto at = [&](std::size_t p, std::string_view s) {
    return p <= n && n - p >= s.size() && std::memcmp(comment.data() + p, s.data(), s.size()) == 0;
  };
  auto digits = [&](std::size_t p, int16_t& v) {
    int value = 0;
    for (std::size_t i = p; i < p + 4; ++i) {
      if (comment[i] < '0' || comment[i] > '9') return false;
      value = value * 10 + (comment[i] - '0');
    }
    v = int16_t(value);
    return true;
  };
  auto find = [&](std::size_t from, std::string_view s) {
    for (std::size_t p = from; p + s.size() <= n; ++p)
      if (at(p, s)) return p;
    return n;
  };

  Tags t;
  if (!at(0, "/MM")) {
    t.text = comment;
    return t;
  }
  t.names.push_back("/MM");
  std::size_t p = 3;
  for (;;) {
    if (p >= n) break;
    if (at(p, "/:")) {
      t.names.push_back("/:");
      t.present = true;
      p += 2;
      break;
    }
    if (at(p, "/XY") && n - p >= 11 && digits(p + 3, t.xPos) && digits(p + 7, t.yPos)) {
      t.names.push_back("/XY");
      t.hasPos = true;
      p += 11;
    } else if (at(p, "/XSS") || at(p, "/XSN")) {
      t.aspect.assign(reinterpret_cast<const char*>(comment.data() + p), 4);
      t.names.push_back(t.aspect);
      p += 4;
    } else if (at(p, "/MY")) {
      t.aspect = "/MY";
      t.names.push_back(t.aspect);
      p += 3;
    } else if (at(p, "/AU")) {
      // The author may hold any printable byte, "/" included; it runs to
      // the end of the block.
      std::size_t close = find(p + 3, "/:");
      if (close == n) break;
      t.author.assign(reinterpret_cast<const char*>(comment.data() + p + 3), close - p - 3);
      t.names.push_back("/AU");
      p = close;
    } else if (comment[p] == '/') {
      std::size_t q = p + 1;
      while (q < n && comment[q] != '/') ++q;
      t.unknown.append(reinterpret_cast<const char*>(comment.data() + p), q - p);
      p = q;
    } else {
      break;
    }
  }
  if (!t.present) {
    // Not a complete tag block: the whole area is comment text.
    Tags plain;
    plain.text = comment;
    return plain;
  }
  t.text.assign(comment.begin() + std::ptrdiff_t(p), comment.end());
  return t;
}

// ---- Colours ----

uint8_t ExpandBits(uint32_t value, int bits) {
  value &= (uint32_t(1) << bits) - 1;
  uint32_t acc = value;
  int have = bits;
  while (have < 8) {
    acc = acc << bits | value;
    have += bits;
  }
  return uint8_t(acc >> (have - 8));
}

namespace {

// Red, green and blue of a packed value, each widened to 8 bits.
Rgb Expand(const pic_format::ColourLayout& l, uint32_t v) {
  using pic_format::UnpackField;
  return {ExpandBits(UnpackField(l.r, v), l.r.bits), ExpandBits(UnpackField(l.g, v), l.g.bits),
          ExpandBits(UnpackField(l.b, v), l.b.bits)};
}

}  // namespace

Rgb ExpandColour(const Header& h, uint32_t col) {
  switch (h.depth) {
    case 4:
    case 8:
      if (h.extended) {
        if (col >= h.palette15.size()) return {0, 0, 0};
        const auto& e = h.palette15[col];
        return {ExpandBits(e[1], h.palBits), ExpandBits(e[0], h.palBits),
                ExpandBits(e[2], h.palBits)};
      } else {
        if (col >= h.palette0.size()) return {0, 0, 0};
        return Expand(pic_format::kPaletteWord, h.palette0[col]);
      }
    case 12:
      return Expand(pic_format::kColour12, col);
    case 15:
      return Expand(pic_format::kColour15, col);
    case 16: {
      Rgb rgb = Expand(pic_format::kColour16, col);
      rgb[1] = ExpandBits(pic_format::Green16(col), pic_format::kColour16.g.bits + 1);
      return rgb;
    }
    default:
      return Expand(pic_format::kColour24, col);
  }
}

}  // namespace tovix::pic
