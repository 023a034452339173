// untovix -p: PIC files into PNG files. Palette PICs (4 and 8 bits) become
// palette PNGs of that bit depth with the whole palette (16 or 256 entries).
// A full-colour PIC (12 to 24 bits) whose picture holds at most 256 colours
// becomes a palette PNG of those colours, 1, 2, 4 or 8 bits a pixel as their
// number allows; any other an RGB PNG of 8 bits per sample. The colours are
// those the BMP output gets. What the PIC knows about its display goes along:
// the aspect ratio as pHYs (unit unknown), the screen position as oFFs (in
// pixels), the comment and the author as iTXt "Comment" and "Author" in
// UTF-8, each only when the PIC has it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/unpic.h"
#include "common/path_at.h"
#include "common/simd.h"
#include "pic/pic_decode.h"

namespace tovix::untovix {

// What goes into the PNG beside its pixels.
struct PngPlan {
  bool palette = false;  // a palette PNG (PIC depth 4 or 8, or few colours), else RGB
  uint8_t bitDepth = 8;  // 1, 2, 4 or 8 for a palette, 8 for RGB
  // A full-colour PIC written with a palette: the PIC's colour value of
  // each entry, in the order the picture first shows them. Empty otherwise.
  std::vector<uint32_t> colours;
  bool hasDensity = false;
  uint32_t densityX = 0, densityY = 0;  // pHYs pixels per unit
  bool hasOffset = false;
  int32_t offsetX = 0, offsetY = 0;  // oFFs in pixels
  std::string comment, author;       // UTF-8; empty when the PIC has none
};

// The pHYs densities (x, then y) that tovix reads back as the aspect ratio
// m:n: its reduction of densities gives a/b:1 or 1:b/a when one density
// divides the other and crosses the terms over otherwise, so the terms are
// written in the order that comes back as m:n. False for a square ratio and
// for one with a zero term (a PIC that states none).
bool PngDensity(int m, int n, uint32_t& x, uint32_t& y);

// The plan for a PIC of this header (before its colours are counted: a
// full-colour PIC is planned as RGB). The aspect ratio is taken from a TYPE 15
// header only: TYPE 0 tags name a class of screen, not a ratio. The position
// is the TYPE 15 header's (a negative term counting as 0, as tovix's summary
// shows it; none at (0,0)) or the TYPE 0 position tag's. The comment is the
// text after the tag block, the author the tag's text, both from Shift-JIS.
PngPlan PngPlanFor(const pic::Header& h);

// How the image data of the PNG are compressed: the zlib level and strategy
// and the rows' filter (libspng's SPNG_FILTER_CHOICE), chosen for the
// picture by how densely the PIC codes it. A PIC that takes 2 bits or more a
// pixel is a photograph or alike (runs of a pixel or two), where deflate's
// matches find little: its RGB rows are filtered by the row above (UP) and
// run-length coded (Z_RLE), its palette indexes left unfiltered at level 1.
// A sparser one is a drawing (long runs, repeated shapes and text), worth
// real matches: level 4 over UP-filtered RGB rows, level 6 over unfiltered
// palette indexes. A file whose size is not known (0) counts as dense, the
// faster of the two. A full-colour PIC written with a palette takes the
// palette settings. bench/png_settings_bench.cpp and bench/compare.sh
// measure the candidates; the window (15 bits) and memory level (8) stay
// zlib's, as smaller ones were slower.
struct PngCompression {
  int level = 0;
  int strategy = 0;
  int filters = 0;  // a spng_filter_choice; 0 leaves the rows unfiltered
  friend bool operator==(const PngCompression&, const PngCompression&) = default;
};

// The bits a pixel of the PIC file from which a picture counts as dense.
inline constexpr int kPngDenseBitsPerPixel = 2;

// The settings for a PIC of this header held in a file of fileBytes bytes
// (0 when not known), written as a palette PNG (indexed) or an RGB one. Only
// in a build with PNG output.
PngCompression PngCompressionFor(const pic::Header& h, uint64_t fileBytes, bool indexed);
// The same for the PNG the PIC's depth gives: a palette one at 4 and 8 bits.
inline PngCompression PngCompressionFor(const pic::Header& h, uint64_t fileBytes) {
  return PngCompressionFor(h, fileBytes, h.depth <= 8);
}

// The most colours a full-colour PIC may show to be written with a palette.
inline constexpr int kPngMostColours = 256;
// The most pixels of a full-colour PIC whose colours are counted: the
// palette indexes of the rows are held (as runs where that is shorter, else
// a byte a pixel) until the picture is known to have few colours (written
// from them) or many (the rows held written as RGB, the rest as they are
// decoded). A larger picture is written as RGB without counting.
inline constexpr uint64_t kPngCountMostPixels = uint64_t(1) << 26;

// The bits a palette index takes in the PNG of a picture of this many
// colours (1 to 256): 1, 2, 4 or 8.
uint8_t PngIndexBits(int colours);

// The distinct colour values of a picture, counted up to kPngMostColours,
// each given a palette index in the order first met.
class PngColourIndex {
 public:
  // Calls run(index, x, length) for each run of one colour among the n
  // values, from the left, giving new colours the next indexes. False at the
  // first colour that would be one more than kPngMostColours, after the
  // runs before it; the colours counted then stay as they were.
  template <class Run>
  bool IndexRuns(const uint32_t* values, std::size_t n, Run&& run);
  // The same as the index of each value, into out.
  bool IndexRow(const uint32_t* values, std::size_t n, uint8_t* out);
  int Count() const { return count_; }
  // The value of each index, Count() of them.
  const uint32_t* Values() const { return values_.data(); }

 private:
  // Open addressing, a quarter full at most: value + 1 by slot, 0 for a free
  // slot (values hold 24 bits at most), and its index.
  static constexpr int kSlotBits = 10;
  std::array<uint32_t, std::size_t(1) << kSlotBits> keys_{};
  std::array<uint8_t, std::size_t(1) << kSlotBits> indexes_{};
  std::array<uint32_t, kPngMostColours> values_{};
  int count_ = 0;
  // The index of v, added when new; -1 when there is no room for it.
  int Find(uint32_t v);
};

template <class Run>
bool PngColourIndex::IndexRuns(const uint32_t* values, std::size_t n, Run&& run) {
  // One look-up a run; a picture of few colours is mostly long runs, gone
  // over eight pixels at a time.
  for (std::size_t x = 0; x < n;) {
    const uint32_t v = values[x];
    const int found = Find(v);
    if (found < 0) return false;
    const std::size_t start = x++;
#if TOVIX_SSE2
    const __m128i same = _mm_set1_epi32(int(v));
    while (x + 8 <= n) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + x + 4));
      if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(a, same), _mm_cmpeq_epi32(b, same))) != 0xFFFF) break;
      x += 8;
    }
#endif
    while (x < n && values[x] == v) ++x;
    run(uint8_t(found), start, x - start);
  }
  return true;
}

// One decoded row of the PIC (pic::Decoder::row) as the row of its PNG: two
// palette indexes a byte at depth 4 (the first in the high half), one at 8,
// else red, green and blue bytes, from colours (ColoursOf with red low)
// at depths 12 to 16. Only in a build with PNG output.
void PngPackRow(const pic::Header& h, const std::vector<uint32_t>& row, const Colours& colours,
                      uint8_t* out);

// Whether this build can write PNG files (it has the PNG library).
bool CanWritePng();

// Decodes the PIC file inName into the PNG file outName, under the rules of
// Convert (the summary line, a temporary name renamed when complete,
// nothing left by a failure, an existing outName untouched by one, and kept
// unless target replaces it). The rows are encoded one at a time as they
// are decoded. Returns 0 when written, else 1 after the message.
int ConvertPng(const PathAt& inName, const PathAt& outName, const Target& target = {});

}  // namespace tovix::untovix
