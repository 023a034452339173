// A PNG file taken apart for the tests: its chunks as stored and its pixels
// as libspng decodes them.
#pragma once

#include <gtest/gtest.h>

#include <spng.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>


namespace tovix::test {

using PngRgb = std::array<int, 3>;

struct PngChunk {
  std::string type;
  std::string body;
};

struct PngFile {
  bool ok = false;  // libspng decoded it
  spng_ihdr ihdr{};
  std::vector<PngChunk> chunks;  // every chunk but IDAT, in the order stored
  int idatCount = 0;
  std::string idat;  // the IDAT bodies joined: the zlib stream of the image data
  std::vector<PngRgb> plte;
  std::vector<PngRgb> rgb;  // the pixels, top row first
  std::vector<int> index;   // palette images: the indexes, top row first

  // The body of the one chunk of this type; "" with hits 0 when there is none.
  std::string Body(const std::string& type, int* hits = nullptr) const {
    std::string body;
    int n = 0;
    for (const PngChunk& c : chunks) {
      if (c.type == type) {
        body = c.body;
        ++n;
      }
    }
    if (hits) *hits = n;
    return body;
  }
};

inline std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline uint32_t PngBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Takes the bytes apart; failures are reported to the test.
inline PngFile ReadPng(const std::string& bytes) {
  PngFile png;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0) {
    ADD_FAILURE() << "no PNG signature";
    return png;
  }
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t len = PngBe32(p + at);
    if (at + 12 + len > bytes.size()) {
      ADD_FAILURE() << "a chunk runs past the end";
      return png;
    }
    PngChunk c{bytes.substr(at + 4, 4), bytes.substr(at + 8, len)};
    if (c.type == "IDAT") {
      ++png.idatCount;
      png.idat += c.body;
    } else {
      png.chunks.push_back(c);
    }
    at += 12 + len;
    if (c.type == "IEND") { EXPECT_EQ(at, bytes.size()) << "bytes after IEND"; }
  }
  EXPECT_FALSE(png.chunks.empty() || png.chunks.back().type != "IEND") << "no IEND at the end";

  spng_ctx* ctx = spng_ctx_new(0);
  auto done = [&](int err, const char* what) {
    if (err) ADD_FAILURE() << what << ": " << spng_strerror(err);
    return err != 0;
  };
  if (done(spng_set_png_buffer(ctx, bytes.data(), bytes.size()), "buffer") ||
      done(spng_get_ihdr(ctx, &png.ihdr), "IHDR")) {
    spng_ctx_free(ctx);
    return png;
  }
  const uint32_t w = png.ihdr.width, h = png.ihdr.height;
  std::size_t size = 0;
  std::vector<uint8_t> rgb, raw;
  bool bad = done(spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size), "size");
  if (!bad) {
    rgb.resize(size);
    bad = done(spng_decode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0), "decode");
  }
  if (!bad && png.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    bad = done(spng_get_plte(ctx, &plte), "PLTE");
    for (uint32_t i = 0; !bad && i < plte.n_entries; ++i)
      png.plte.push_back({plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue});
  }
  spng_ctx_free(ctx);
  if (bad) return png;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) png.rgb.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  if (png.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    // The indexes as stored, from a second decoder that leaves them packed.
    ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    bad = done(spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size), "size");
    if (!bad) {
      raw.resize(size);
      bad = done(spng_decode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, 0), "decode");
    }
    spng_ctx_free(ctx);
    if (bad) return png;
    const int bits = png.ihdr.bit_depth;
    const std::size_t stride = (std::size_t(w) * bits + 7) / 8;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const std::size_t bit = std::size_t(x) * bits;
        const int byte = raw[y * stride + bit / 8];
        png.index.push_back(byte >> (8 - bits - int(bit % 8)) & ((1 << bits) - 1));
      }
    }
  }
  png.ok = png.rgb.size() == std::size_t(w) * h;
  return png;
}

}  // namespace tovix::test
