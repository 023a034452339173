// Reader of TIFF files through the TIFF library: the first image (directory)
// of the file, read a strip, a scanline or a row of tiles at a time as the
// writer asks for its rows, so that the reader holds a band of the image
// rather than the whole of it.
//
// What it delivers is what PIL shows of the file:
// - palette images keep their indexes: 1, 2 and 4 bits as 4-bit images, 8
//   bits as 8-bit; the colormap's 16-bit entries keep their top 8 bits;
// - greyscale of 1, 2, 4, 8 and 16 bits (MinIsBlack or MinIsWhite) becomes
//   the 256-grey palette image, the levels spread over 0..255 (v × 255 /
//   (2^bits - 1)) and 16-bit samples cut to their top 8 bits. MinIsWhite
//   is inverted at 1 to 8 bits; at 16 bits PIL shows the stored samples as
//   they are, and so does the reader;
// - RGB of 8 or 16 bits per sample is full colour (top 8 bits), an alpha
//   sample composited over black as the PNG reader does:
//   (c × a + 127) / 255; associated (premultiplied) alpha is first undone
//   as PIL undoes it (c × 255 / a, at most 255);
// - every other photometric (YCbCr, CMYK, CIELab, ..., and sample formats
//   other than unsigned integers) goes through the library's RGBA reader
//   (TIFFReadRGBAStrip, TIFFReadRGBATile), whose premultiplied colours are
//   the ones composited over black, in full colour;
// - the Orientation tag is applied as PIL applies it: flipped, turned half
//   round, or transposed (5 to 8, where the image's sides change places and
//   the reader holds the whole image).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "readers/src_image.h"

typedef struct tiff TIFF;

namespace tovix::tiff {

struct TiffCloser {
  void operator()(TIFF* tif) const;
};

// What the library said while it read, through the handlers of its open
// options: the first error since the last Clear as the library's own
// handler prints it ("TIFFFetchDirectory: Can not read TIFF directory
// count."), but for the file's name, which the front end shows, its
// warnings read over. Nothing of it is printed.
struct LibraryWords {
  std::string file;  // the name the file was opened by
  std::string error;
  void Clear() { error.clear(); }
};

// How the file's samples become the reader's.
enum class Kind : uint8_t { kPalette, kGrey, kRgb, kRgba };
// How a band of rows is read: one scanline, a strip (of each plane), a row
// of tiles (of each plane), or the library's RGBA reader by strips or tiles.
enum class Fetch : uint8_t { kScanline, kStrip, kTile, kRgbaStrip, kRgbaTile };

// An open TIFF file. depth is 4 for palettes of 1, 2 or 4 bits, 8 for other
// palettes and greyscale, 24 for the rest; palette always has 256 entries
// when depth <= 8 (past the colormap's, black). Rows the library cannot
// decode (a strip cut short, an offset past the file's end) are delivered
// as zeros and counted in shortRows.
struct Reader final : SrcImage {
  // The next row, from the top down, in the reader layout of depth: (width
  // + 1) / 2 bytes of nibble pairs, width indexes, or green, red, blue per
  // pixel.
  void GetLine(uint8_t* dst) override;

  std::unique_ptr<LibraryWords> words;  // where the handlers write; lives as long as tif
  std::unique_ptr<TIFF, TiffCloser> tif;
  Kind kind{};
  Fetch fetch{};
  uint32_t fileWidth{}, fileHeight{};  // the image as stored, before its orientation
  uint16_t orientation = 1;            // 1 to 8, as the tag gives it
  uint16_t bits{};                     // bits per sample
  uint16_t samples{};                  // samples per pixel
  uint16_t planes = 1;                 // planes the samples are stored in: 1, or samples where separate
  uint8_t alpha{};                     // 0 none, 1 associated, 2 unassociated: the sample after the colour
  bool minIsWhite{};
  uint32_t bandRows{};                 // rows of a band: 1 for scanlines, the strip's or the tile's rows
  uint32_t tileWidth{};
  std::size_t planeRowBytes{};         // one stored row of one plane (of every sample where contiguous)
  std::size_t pixelBytes{};            // of a row in rows: 1 (index) or 3 (green, red, blue)
  std::vector<uint8_t> raw;            // a band as decoded: for each plane, bandRows rows of planeRowBytes
  std::vector<uint8_t> tile;           // one tile as decoded
  std::vector<uint32_t> raster;        // the RGBA reader's strip or tile
  std::vector<uint8_t> rows;           // the band (the whole image where transposed) in pixelBytes a pixel
  std::vector<uint8_t> line;           // one output row, turned, before it is packed
  int64_t bandStart = -1;              // the stored row rows begins with; -1 none
  uint32_t bandHeld{};                 // rows of the band in rows
  bool bandBad{};                      // the band could not be decoded: its rows are zeros
  bool whole{};                        // transposed: every row decoded into rows at the open
  uint32_t badRows{};                  // stored rows that could not be decoded, where whole
  int32_t nextRow{};                   // the row GetLine delivers next
};

// Opens a TIFF file and reads its first directory. Returns the record, or
// null and the status: kOpenFailed with FileOpen's message; kNoRecord when a
// buffer of the reader cannot be had (with MemAlloc's message); kRefused
// with kBadImageSize for sides outside 1..32767 (as delivered), or with
// "TIFF入力でエラー発生(reason)", the library's reason, for a file the
// library cannot read, an image it has no way to deliver, or one whose
// first band (strip, scanline or row of tiles; where turned on its side,
// every band) it cannot decode, which is decoded here. A file of
// several images is converted by its first; the record's note then says
// how many more there are (kFirstImageOnly). Prints nothing itself, nor
// does the library.
Opened<Reader> Open(const PathAt& name);

// What a TIFF file will hold while converted (MemoryNeed). The first
// directory may lie anywhere in the file, beyond the bytes a peek sees, so
// the need is judged from the file's size: as many pixels as the file has
// bytes, square, and a band of 256 rows of 16-bit RGBA.
MemoryNeed Peek(std::span<const uint8_t> head, uint64_t fileSize);

}  // namespace tovix::tiff
