// The PIC format: the stream the writer makes and the decoder reads, and
// each of its coding rules, held once.
//
// A PIC file is one byte stream, in this order:
//
//   "PIC"          the three signature bytes.
//   comment area   any bytes but 1A: first an optional tag block, "/MM",
//                  then tags, then "/:"; the tags are "/XY" and eight
//                  digits (x, then y, four each), "/MY", "/XSS" or "/XSN"
//                  (the pixel aspect) and "/AU" and the author (up to 18
//                  printable bytes, running to the "/:"); then the comment
//                  text.
//   1A 00          the end of the comment area.
//   mode, depth, width, height
//                  four 16-bit words, high byte first. The low four bits of
//                  mode are 0 for TYPE 0 and 1111 for TYPE 15 (the writer's
//                  TYPE 15 mode is 15, 31 or 255 by the pixel aspect).
//                  depth is 4, 8, 12, 15, 16 or 24 bits per pixel; TYPE 0
//                  has at most 512 rows at depth 4, 8, 15 or 16.
//   TYPE 15:       x and y, two more words (the picture's position), then
//                  the aspect terms, one byte each; at depths 4 and 8 a byte
//                  b (1 to 8) and then the palette, 2^depth entries of green,
//                  red and blue, b bits each (the top b bits of each
//                  component), as the first fields of the bit stream below.
//   TYPE 0:        at depths 4 and 8, 2^depth palette words, high byte
//                  first: green in bits 15-11, red in 10-6, blue in 5-1 (the
//                  top five bits of each), bit 0 zero.
//   the bit stream, packed most significant bit first: the TYPE 15 palette
//                  if there is one, then the pixel data; its last byte is
//                  padded with zero bits.
//   00             the closing byte.
//
// The pixel data begin with the length code of 1 (bits 00). Then the image,
// in raster order (top row first, each row from the left, one row running on
// into the next), is written as runs. A run starts at a pixel that carries
// no chain mark (below) and is written as three fields:
//
//   colour   the run's colour (below).
//   chain    a 0 bit for none; or a 1 bit, one or more steps and the end
//            code 000. Each step goes one row down, from column c to column
//            c + dx, the first from the run's first pixel; these are the
//            codes, in the order the writer tries them:
//              dx 0: 10    dx +1: 11    dx -1: 01    dx +2: 0011    dx -2: 0010
//            The pixel a step reaches is marked with the run's colour. The
//            writer takes the first step to a pixel of the run's colour that
//            is a left edge (in column 0, or its left neighbour has another
//            colour) and not yet marked, and goes on down to the last row it
//            holds in memory.
//   length   the pixels the run covers, 1 to 2^31 - 2, in the length code.
//            It covers every pixel up to the next one that carries no mark
//            and differs from the colour the run has reached: a marked pixel
//            has its chain's colour, and the run goes on in that colour.
//
// The length code of a: with k the bits of a + 1 below its leading one (a
// + 1 lies in 2^k .. 2^(k+1) - 1), k - 1 one bits and a zero, then those k
// bits: 1 is 00, 2 is 01, 3 is 1000, 6 is 1011, 7 is 110000.
//
// Colours. At depths 4 and 8 the colour field is the palette index. Above 8
// bits a run's colour is a packed value (below) coded through a cache of the
// 128 most recently used colours: a hit is a 1 bit and the 7-bit index of an
// entry holding the colour (the writer names the lowest such entry), a miss
// a 0 bit and the colour in depth bits. The entries form a circular list in
// order of use; at the start every entry holds colour 0, entry e is followed
// by entry e + 1 (127 by 0) and entry 0 is the most recent one. A hit moves
// its entry to the most recent place: out of the list and back in directly
// after the most recent entry, then the most recent itself. A miss gives the
// colour to the least recently used entry, the one after the most recent,
// which becomes the most recent.
//
// Packed colours, from the top bits of green, red and blue:
//   12 bits   G<<8 | R<<4 | B, four bits each
//   15 bits   G in bits 14-10, R in 9-5, B in 4-0, five bits each
//   16 bits   G in bits 15-11, R in 10-6, B in 5-1, five bits each, and bit 0
//             the sixth bit of green (its bit 2): the intensity bit
//   24 bits   G<<16 | R<<8 | B
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

namespace tovix::pic_format {

// ---- Chains ----

// A code of the chain: a step dx columns to the side, or the end.
struct ChainCode {
  int dx;
  int bits;
  uint32_t code;
};

// The bit after a run's colour: whether a chain follows.
inline constexpr uint32_t kNoChain = 0;
inline constexpr uint32_t kChainFollows = 1;

// The steps in the order the writer tries them. chainLine loops over them;
// run_finder::FindStep tests them one by one, written out with these values.
inline constexpr ChainCode kChainSteps[] = {{0, 2, 0b10}, {1, 2, 0b11}, {-1, 2, 0b01}, {2, 4, 0b0011}, {-2, 4, 0b0010}};
inline constexpr int kChainStepCount = int(sizeof kChainSteps / sizeof kChainSteps[0]);
// The code that ends a chain.
inline constexpr ChainCode kChainEnd = {0, 3, 0b000};

// The longest chain code.
constexpr int ChainCodeMaxBits() {
  int most = kChainEnd.bits;
  for (const ChainCode& s : kChainSteps) most = s.bits > most ? s.bits : most;
  return most;
}
inline constexpr int kChainCodeMaxBits = ChainCodeMaxBits();

// The widest step to either side.
constexpr int ChainReach() {
  int reach = 0;
  for (const ChainCode& s : kChainSteps) {
    const int side = s.dx < 0 ? -s.dx : s.dx;
    reach = side > reach ? side : reach;
  }
  return reach;
}
inline constexpr int kChainReach = ChainReach();

// Whether the code starts the kChainCodeMaxBits bits of pattern.
constexpr bool ChainCodeStarts(const ChainCode& c, uint32_t pattern) {
  return pattern >> (kChainCodeMaxBits - c.bits) == c.code;
}

// Whether every pattern of kChainCodeMaxBits bits starts with exactly one
// code, so that a reader can tell the codes by that many bits.
constexpr bool ChainCodesArePrefixFree() {
  for (uint32_t p = 0; p < (1u << kChainCodeMaxBits); ++p) {
    int found = ChainCodeStarts(kChainEnd, p) ? 1 : 0;
    for (const ChainCode& s : kChainSteps) found += ChainCodeStarts(s, p) ? 1 : 0;
    if (found != 1) return false;
  }
  return true;
}
static_assert(ChainCodesArePrefixFree());

// ---- Length code ----

// Lengths run from 1 to kMaxLen; their codes are at most 2 * kMaxLenBits bits.
inline constexpr uint32_t kMaxLen = 0x7FFFFFFEu;
inline constexpr int kMaxLenBits = 30;

// k for the length a (1 .. kMaxLen): the bits of a + 1 below its leading one.
constexpr int LenBits(uint32_t a) { return 31 - std::countl_zero(a + 1); }
// The first k bits of the code: k - 1 ones and a zero.
constexpr uint32_t LenPrefix(int k) { return (uint32_t(1) << k) - 2; }
// The last k bits of the code of a: a + 1 without its leading one.
constexpr uint32_t LenSuffix(uint32_t a, int k) { return a + 1 - (uint32_t(1) << k); }
// The whole code of a in its 2 * k bits, k = LenBits(a), where they fit 32
// bits (k up to 16, a up to 2^17 - 2).
constexpr uint32_t LenCode(uint32_t a, int k) { return LenPrefix(k) << k | LenSuffix(a, k); }
constexpr uint32_t LenCode(uint32_t a) { return LenCode(a, LenBits(a)); }
// The width of the suffix after a prefix of ones one bits and its zero.
constexpr int LenSuffixBits(int ones) { return ones + 1; }
// The length a suffix of k bits stands for.
constexpr uint32_t LenFromSuffix(int k, uint32_t suffix) { return suffix + ((uint32_t(1) << k) - 1); }

static_assert(LenBits(kMaxLen) == kMaxLenBits && LenBits(kMaxLen + 1) == kMaxLenBits + 1);

// ---- Colour cache ----

inline constexpr int kColCacheSize = 128;
inline constexpr int kColCacheIndexBits = 7;
inline constexpr uint32_t kColCacheStartColour = 0;
// The first bit of a colour field above 8 bits.
inline constexpr uint32_t kCacheMiss = 0;
inline constexpr uint32_t kCacheHit = 1;
// A hit on entry e: the 1 bit and the index, kCacheHitBits bits.
inline constexpr int kCacheHitBits = 1 + kColCacheIndexBits;
inline constexpr uint32_t kCacheHitFlag = kCacheHit << kColCacheIndexBits;
constexpr uint32_t CacheHitCode(int e) { return kCacheHitFlag | uint32_t(e); }
static_assert(kColCacheSize == 1 << kColCacheIndexBits);

// The routines below work on the links of any layout of entries: Links is
// a small value whose Next(e) and Prev(e) give references to entry e's
// links (of one integer type); Head is the type of the head's index.

// The links of a fresh cache: entry e followed by e + 1, the last by the
// first, entry 0 the most recent (head). The colours are the caller's:
// kColCacheStartColour each.
template <class Links, class Head>
void CacheInit(Links links, Head& head) {
  using T = std::remove_reference_t<decltype(links.Next(0))>;
  for (int e = 0; e < kColCacheSize; ++e) {
    links.Next(e) = T((e + 1) % kColCacheSize);
    links.Prev(e) = T((e + kColCacheSize - 1) % kColCacheSize);
  }
  head = 0;
}

// A hit on entry e: e moves directly after the head and becomes the head.
template <class Links, class Head>
[[gnu::always_inline]] inline void CacheMoveToFront(Links links, Head& head, int e) {
  if (e == int(head)) return;
  using T = std::remove_reference_t<decltype(links.Next(0))>;
  const T p = links.Prev(e), n = links.Next(e);
  links.Next(p) = n;
  links.Prev(n) = p;
  const T after = links.Next(int(head));
  links.Prev(after) = T(e);
  links.Next(e) = after;
  links.Next(int(head)) = T(e);
  links.Prev(e) = T(head);
  head = Head(e);
}

// A miss: the least recently used entry, next of the head, becomes the head
// with the links as they are; it is the entry that takes the new colour.
template <class Links, class Head>
[[gnu::always_inline]] inline int CacheEvict(Links links, Head& head) {
  head = Head(links.Next(int(head)));
  return int(head);
}

// ---- Packed colours ----

// Where a component sits in a packed value: its top bits at shift.
struct ColourField {
  int shift;
  int bits;
};
struct ColourLayout {
  ColourField g, r, b;
};

inline constexpr ColourLayout kColour12 = {{8, 4}, {4, 4}, {0, 4}};
inline constexpr ColourLayout kColour15 = {{10, 5}, {5, 5}, {0, 5}};
// Bit kIntensityBit of a 16-bit value holds bit kIntensityOfG of green.
inline constexpr ColourLayout kColour16 = {{11, 5}, {6, 5}, {1, 5}};
inline constexpr int kIntensityBit = 0;
inline constexpr int kIntensityOfG = 2;
inline constexpr ColourLayout kColour24 = {{16, 8}, {8, 8}, {0, 8}};
// A TYPE 0 palette word: the 16-bit layout with bit 0 zero.
inline constexpr ColourLayout kPaletteWord = kColour16;

// The top bits of an 8-bit component in its field.
constexpr uint32_t PackField(ColourField f, uint32_t c) { return (c >> (8 - f.bits)) << f.shift; }
// A component's bits as they stand in a packed value.
constexpr uint32_t UnpackField(ColourField f, uint32_t v) { return v >> f.shift & ((uint32_t(1) << f.bits) - 1); }

constexpr uint32_t PackColour(const ColourLayout& l, uint32_t g, uint32_t r, uint32_t b) {
  return PackField(l.g, g) | PackField(l.r, r) | PackField(l.b, b);
}
constexpr uint16_t PackColour12(uint32_t g, uint32_t r, uint32_t b) { return uint16_t(PackColour(kColour12, g, r, b)); }
constexpr uint16_t PackColour15(uint32_t g, uint32_t r, uint32_t b) { return uint16_t(PackColour(kColour15, g, r, b)); }
constexpr uint16_t PackColour16(uint32_t g, uint32_t r, uint32_t b) {
  return uint16_t(PackColour(kColour16, g, r, b) | (g >> kIntensityOfG & 1) << kIntensityBit);
}
constexpr uint32_t PackColour24(uint32_t g, uint32_t r, uint32_t b) { return PackColour(kColour24, g, r, b); }
constexpr uint16_t PackPaletteWord(uint32_t g, uint32_t r, uint32_t b) {
  return uint16_t(PackColour(kPaletteWord, g, r, b));
}
// The six bits of green of a 16-bit value: its five and the intensity bit.
constexpr uint32_t Green16(uint32_t v) { return UnpackField(kColour16.g, v) << 1 | (v >> kIntensityBit & 1); }

}  // namespace tovix::pic_format
