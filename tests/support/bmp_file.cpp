/*
 * Builds BMP files in memory as byte strings, multi-byte fields going through the StoreLe helpers
 * so that the result does not depend on the host's byte order. BmpRowBytes gives the packed size
 * of a row and BmpStride rounds it up; BmpHeaderFor, BmpRow and BmpRows all size by that stride,
 * so a header and rows made with the same depth and dimensions agree. BmpFileWith takes finished
 * pixel data instead and sets the sizes from their length.
 */
#include "support/bmp_file.h"

#include <stdexcept>

#include "common/bytes.h"

namespace tovix::test {

namespace {

void PutLe16(std::string& s, uint16_t v) {
  uint8_t b[2];
  StoreLe16(b, v);
  s.append(reinterpret_cast<const char*>(b), sizeof b);
}

void PutLe32(std::string& s, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  s.append(reinterpret_cast<const char*>(b), sizeof b);
}

}  // namespace

BmpHeader BmpHeaderFor(int depth, int32_t width, int32_t height, std::size_t paletteBytes) {
  // Widened to 64 bits before the negation, because the lowest int32_t has no positive counterpart
  // in 32 bits; a height of -2 counts as 2 rows.
  const std::size_t rows = std::size_t(height < 0 ? -int64_t(height) : height);
  BmpHeader h;
  h.dataOffset = uint32_t(54 + paletteBytes);
  h.width = uint32_t(width);
  h.height = uint32_t(height);
  h.depth = uint16_t(depth);
  h.imageSize = uint32_t(BmpStride(depth, width) * rows);
  h.fileSize = h.dataOffset + h.imageSize;
  return h;
}

std::string BmpHeaderBytes(const BmpHeader& h) {
  std::string s = h.id;
  PutLe32(s, h.fileSize);
  PutLe32(s, h.reserved);
  PutLe32(s, h.dataOffset);
  PutLe32(s, h.infoSize);
  PutLe32(s, h.width);
  PutLe32(s, h.height);
  PutLe16(s, h.planes);
  PutLe16(s, h.depth);
  PutLe32(s, h.compression);
  PutLe32(s, h.imageSize);
  PutLe32(s, h.xPels);
  PutLe32(s, h.yPels);
  PutLe32(s, h.coloursUsed);
  PutLe32(s, h.coloursImportant);
  return s;
}

// Rounds the bits up to whole bytes: 5 pixels of 4 bits are 20 bits, and (20 + 7) / 8 = 3.
std::size_t BmpRowBytes(int depth, int width) { return (std::size_t(width) * std::size_t(depth) + 7) / 8; }

// Three 24-bit pixels take 9 bytes, and (9 + 3) & ~3 = 12; a size that is a multiple of 4 already
// stays as it is.
std::size_t BmpStride(int depth, int width) { return (BmpRowBytes(depth, width) + 3) & ~std::size_t(3); }

std::string BmpPaletteBytes(int entries, const BmpColourFn& colour, uint8_t fourth) {
  std::string s;
  s.reserve(4 * std::size_t(entries));
  for (int i = 0; i < entries; ++i) {
    const uint32_t c = colour(i);
    s += char(c);
    s += char(c >> 8);
    s += char(c >> 16);
    s += char(fourth);
  }
  return s;
}

std::string BmpRow(int depth, int width, int y, const BmpPixelFn& px, char pad) {
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24)
    throw std::invalid_argument("no BMP rows of " + std::to_string(depth) + " bits here");
  const std::size_t used = BmpRowBytes(depth, width);
  std::string row(BmpStride(depth, width), '\0');
  for (int x = 0; x < width; ++x) {
    const uint32_t v = px(x, y);
    const std::size_t i = std::size_t(x);
    switch (depth) {
      case 1:
        // Pixel 0 goes to bit 7 of byte 0, pixel 9 to bit 6 of byte 1. The OR relies on the row
        // starting out zeroed.
        row[i / 8] = char(row[i / 8] | (v & 1) << (7 - i % 8));
        break;
      case 4:
        row[i / 2] = char(row[i / 2] | (v & 0x0F) << (i % 2 ? 0 : 4));
        break;
      case 8:
        row[i] = char(v);
        break;
      default:
        row[3 * i] = char(v);
        row[3 * i + 1] = char(v >> 8);
        row[3 * i + 2] = char(v >> 16);
    }
  }
  // Only whole bytes behind the pixels get pad; leftover low bits in the last pixel byte stay
  // zero.
  for (std::size_t i = used; i < row.size(); ++i) row[i] = pad;
  return row;
}

std::string BmpRows(int depth, int width, int height, const BmpPixelFn& px, char pad, int storedRows) {
  const int rows = storedRows >= 0 ? storedRows : height;
  std::string s;
  s.reserve(BmpStride(depth, width) * std::size_t(rows > 0 ? rows : 0));
  // With height 5 and storedRows 2 this writes y = 4 and 3. A storedRows above height goes on into
  // negative y, which px must then accept.
  for (int y = height - 1; y >= height - rows; --y) s += BmpRow(depth, width, y, px, pad);
  return s;
}

std::string BmpFileWith(int depth, int32_t width, int32_t height, uint32_t compression, const std::string& extra,
                        int paletteEntries, const std::string& data) {
  const std::string palette =
      BmpPaletteBytes(paletteEntries, [](int i) { return uint32_t(i & 0xFF) * 0x010101u; });
  // The extra bytes count with the palette, so that the data offset points past both.
  BmpHeader h = BmpHeaderFor(depth, width, height, extra.size() + palette.size());
  h.compression = compression;
  // Replaces the size worked out from the stride, which run-length coded data would not match; the
  // file size has to follow it.
  h.imageSize = uint32_t(data.size());
  h.fileSize = h.dataOffset + h.imageSize;
  return BmpHeaderBytes(h) + extra + palette + data;
}

}  // namespace tovix::test
