// BMP files as the tests, the fuzz seeds and the benchmarks write them: the
// two headers with every field in the test's hands, palettes, and pixel
// rows packed at 1, 4, 8 or 24 bits. Needs no test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tovix::test {

// The fields of the 14-byte file header and the 40-byte information header,
// in file order, each as the file stores it (a negative height as its 32
// bits). Nothing is derived from the others: BmpHeaderFor gives the fields of
// a well-formed file.
struct BmpHeader {
  std::string id = "BM";  // of any length, so that a wrong signature can be written
  uint32_t fileSize = 0;
  uint32_t reserved = 0;
  uint32_t dataOffset = 54;
  uint32_t infoSize = 40;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t planes = 1;
  uint16_t depth = 24;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  uint32_t xPels = 0;  // pixels per metre
  uint32_t yPels = 0;
  uint32_t coloursUsed = 0;
  uint32_t coloursImportant = 0;
};

// The headers of an uncompressed file of width × |height| pixels at depth
// whose rows follow paletteBytes bytes (the palette and any gap): the data
// offset 54 + paletteBytes, the image size that of the padded rows, the file
// size both together. The other fields keep their defaults.
BmpHeader BmpHeaderFor(int depth, int32_t width, int32_t height, std::size_t paletteBytes);

// The id, then the other fields, little-endian: 54 bytes with a two-byte id.
std::string BmpHeaderBytes(const BmpHeader& h);

// The bytes of the pixels of one row, before the padding.
std::size_t BmpRowBytes(int depth, int width);
// The bytes one row takes in the file: BmpRowBytes padded to a multiple of 4.
std::size_t BmpStride(int depth, int width);

// The colour of palette entry i, 0xRRGGBB.
using BmpColourFn = std::function<uint32_t(int i)>;
// entries palette entries as stored: blue, green, red, then fourth.
std::string BmpPaletteBytes(int entries, const BmpColourFn& colour, uint8_t fourth = 0);

// The value of pixel (x, y): a palette index at depths 1, 4 and 8 (only its
// low bits are stored), 0xRRGGBB at 24 bits.
using BmpPixelFn = std::function<uint32_t(int x, int y)>;

// Row y as stored at depth 1, 4, 8 or 24: the leftmost pixel in the high
// bits of the first byte, 24-bit pixels as blue, green, red; then pad up to
// BmpStride.
std::string BmpRow(int depth, int width, int y, const BmpPixelFn& px, char pad = '\0');

// The rows of a bottom-up file, the bottom one (y = height - 1) first. With
// storedRows 0 or more only that many are written, the bottom ones.
std::string BmpRows(int depth, int width, int height, const BmpPixelFn& px, char pad = '\0',
                    int storedRows = -1);

// A file of width × height at depth with the given compression whose pixel
// data are data as they are (RLE codes, pixels of 16 or 32 bits): the two
// headers, extra behind them (the masks of BI_BITFIELDS), paletteEntries
// grey entries (i, i, i), then data. The image size is data's size.
std::string BmpFileWith(int depth, int32_t width, int32_t height, uint32_t compression, const std::string& extra,
                        int paletteEntries, const std::string& data);

}  // namespace tovix::test
