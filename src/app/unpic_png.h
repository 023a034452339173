// untovix -p: PIC files into PNG files. Palette PICs (4 and 8 bits) become
// palette PNGs of that bit depth with the whole palette (16 or 256 entries),
// every other depth an RGB PNG of 8 bits per sample; the colours are those
// the BMP output gets. What the PIC knows about its display goes along:
// the aspect ratio as pHYs (unit unknown), the screen position as oFFs (in
// pixels), the comment and the author as iTXt "Comment" and "Author" in
// UTF-8, each only when the PIC has it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/unpic.h"
#include "common/path_at.h"
#include "pic/pic_decode.h"

namespace tovix {

// What goes into the PNG beside its pixels.
struct PngPlan {
  bool palette = false;  // a palette PNG (PIC depth 4 or 8), else RGB
  uint8_t bitDepth = 8;  // 4 or 8 for a palette, 8 for RGB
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
bool UNPIC_PngDensity(int m, int n, uint32_t& x, uint32_t& y);

// The plan for a PIC of this header. The aspect ratio is taken from a TYPE 15
// header only: TYPE 0 tags name a class of screen, not a ratio. The position
// is the TYPE 15 header's (a negative term counting as 0, as tovix's summary
// shows it; none at (0,0)) or the TYPE 0 position tag's. The comment is the
// text after the tag block, the author the tag's text, both from Shift-JIS.
PngPlan UNPIC_PngPlan(const PicHeader& h);

// How the image data of the PNG are compressed: the zlib level and strategy
// and the rows' filter (libspng's SPNG_FILTER_CHOICE), chosen for the
// picture by how densely the PIC codes it. A PIC that takes 2 bits or more a
// pixel is a photograph or alike (runs of a pixel or two), where deflate's
// matches find little: its RGB rows are filtered by the row above (UP) and
// run-length coded (Z_RLE), its palette indexes left unfiltered at level 1.
// A sparser one is a drawing (long runs, repeated shapes and text), worth
// real matches: level 4 over UP-filtered RGB rows, level 6 over unfiltered
// palette indexes. A file whose size is not known (0) counts as dense, the
// faster of the two. bench/png_settings_bench.cpp and bench/compare.sh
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
// (0 when not known). Only in a build with PNG output.
PngCompression UNPIC_PngCompression(const PicHeader& h, uint64_t fileBytes);

// One decoded row of the PIC (PicDecoder::row) as the row of its PNG: two
// palette indexes a byte at depth 4 (the first in the high half), one at 8,
// else red, green and blue bytes, from colours (UNPIC_Colours with red low)
// at depths 12 to 16. Only in a build with PNG output.
void UNPIC_PngPackRow(const PicHeader& h, const std::vector<uint32_t>& row, const UnpicColours& colours,
                      uint8_t* out);

// Whether this build can write PNG files (it has the PNG library).
bool UNPIC_CanWritePng();

// Decodes the PIC file inName into the PNG file outName, under the rules of
// UNPIC_Convert (the summary line, a temporary name renamed when complete,
// nothing left by a failure, an existing outName untouched by one, and kept
// unless target replaces it). The rows are encoded one at a time as they
// are decoded. Returns 0 when written, else 1 after the message.
int UNPIC_ConvertPng(const PathAt& inName, const PathAt& outName, const UnpicTarget& target = {});

}  // namespace tovix
