// The benchmark images, made in memory: a photo-like 24-bit image, a 24-bit
// image of large flat areas and an 8-bit dithered one, size x size pixels.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "readers/src_image.h"

namespace tovix::bench {

struct BenchImage final : SrcImage {
  void GetLine(uint8_t* dst) override {
    const std::vector<uint8_t>& row = rows[next++];
    std::memcpy(dst, row.data(), row.size());
  }

  std::vector<std::vector<uint8_t>> rows;  // in the reader's layout
  std::size_t next = 0;
};

inline uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x ^ (x >> 16);
}

// Smooth gradients with a little noise: few runs longer than a pixel.
inline BenchImage Photo(int16_t size) {
  BenchImage img;
  img.depth = 24;
  img.width = img.height = size;
  for (int y = 0; y < size; ++y) {
    std::vector<uint8_t> row(std::size_t(size) * 3);
    for (int x = 0; x < size; ++x) {
      uint32_t n = Hash(uint32_t(y * size + x)) % 5;
      row[x * 3] = uint8_t((x + y) / 16 + n);
      row[x * 3 + 1] = uint8_t(x / 8 + n);
      row[x * 3 + 2] = uint8_t(y / 8 + (x * y) / 65536);
    }
    img.rows.push_back(std::move(row));
  }
  return img;
}

// Rectangles of a dozen colours: long runs and long chains.
inline BenchImage Flat(int16_t size) {
  static const uint32_t kColours[] = {0xFFFFFF, 0x000000, 0x2080C0, 0xC02020, 0x20C020, 0x808080,
                                      0xF0E0A0, 0x102040, 0x604020, 0xA0A0FF, 0xFF8000, 0x00FFFF};
  BenchImage img;
  img.depth = 24;
  img.width = img.height = size;
  for (int y = 0; y < size; ++y) {
    std::vector<uint8_t> row(std::size_t(size) * 3);
    for (int x = 0; x < size; ++x) {
      uint32_t c = kColours[(Hash(uint32_t(x / 300 * 977 + y / 170)) + (x > y ? 5 : 0)) % 12];
      row[x * 3] = uint8_t(c >> 16);
      row[x * 3 + 1] = uint8_t(c >> 8);
      row[x * 3 + 2] = uint8_t(c);
    }
    img.rows.push_back(std::move(row));
  }
  return img;
}

// 256-colour rendering of a smooth scene with ordered dithering.
inline BenchImage Indexed(int16_t size) {
  static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  BenchImage img;
  img.depth = 8;
  img.width = img.height = size;
  for (int y = 0; y < size; ++y) {
    std::vector<uint8_t> row(size);
    for (int x = 0; x < size; ++x) {
      int level = (x * 3 + y * 2) / 24 + (kBayer[y & 3][x & 3] > ((x ^ y) & 15) ? 1 : 0);
      row[x] = uint8_t(level);
    }
    img.rows.push_back(std::move(row));
  }
  return img;
}

// Red, green and blue apart, so that an entry's components differ.
inline std::vector<uint8_t> Palette() {
  std::vector<uint8_t> palette(768);
  for (int i = 0; i < 256; ++i) {
    palette[i * 3] = uint8_t(i);
    palette[i * 3 + 1] = uint8_t(255 - i);
    palette[i * 3 + 2] = uint8_t(i * 7);
  }
  return palette;
}

}  // namespace tovix::bench
