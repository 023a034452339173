// Hand-made PIC files for the decoder tests: headers byte by byte and the
// pixel stream bit by bit, written out as the writer would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pic/pic_format.h"

namespace tovix::test {

// A bit stream appended to whole bytes, most significant bit first.
class BitBuilder {
 public:
  explicit BitBuilder(std::vector<uint8_t> start = {}) : bytes_(std::move(start)) {}
  // Bits written as '0' and '1'; every other character is skipped.
  BitBuilder& Put(std::string_view text) {
    for (char c : text)
      if (c == '0' || c == '1') Bit(c == '1');
    return *this;
  }
  // The low n bits of v, highest first.
  BitBuilder& Value(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
    return *this;
  }
  // The length code of a (1 .. 2^31 - 2).
  BitBuilder& Len(uint32_t a) {
    const int k = pic_format::LenBits(a);
    Value(pic_format::LenPrefix(k), k);
    return Value(pic_format::LenSuffix(a, k), k);
  }
  // The bytes so far, the last one padded with zero bits.
  std::vector<uint8_t> Padded() const { return bytes_; }
  // What the writer leaves: the padded bytes and the closing 0x00.
  std::vector<uint8_t> Finish() const {
    std::vector<uint8_t> out = bytes_;
    out.push_back(0);
    return out;
  }
  std::size_t BitCount() const { return bytes_.size() * 8 - (used_ ? 8 - used_ : 0); }

 private:
  void Bit(bool b) {
    if (used_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

inline void PutWord(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// "PIC", the comment area, 1A 00 and the four header words.
inline std::vector<uint8_t> HeaderStart(uint16_t mode, int16_t depth, int16_t width, int16_t height,
                                        std::string_view comment = {}) {
  std::vector<uint8_t> out;
  out.reserve(16 + comment.size());
  for (char c : std::string_view("PIC")) out.push_back(uint8_t(c));
  for (char c : comment) out.push_back(uint8_t(c));
  out.push_back(0x1A);
  out.push_back(0x00);
  PutWord(out, mode);
  PutWord(out, uint16_t(depth));
  PutWord(out, uint16_t(width));
  PutWord(out, uint16_t(height));
  return out;
}

// A TYPE 0 header; at depths 4 and 8 the palette words follow (word i = i
// when none are given).
inline std::vector<uint8_t> Type0Header(int16_t depth, int16_t width, int16_t height,
                                        std::string_view comment = {},
                                        const std::vector<uint16_t>& palette = {}) {
  std::vector<uint8_t> out = HeaderStart(0, depth, width, height, comment);
  if (depth == 4 || depth == 8) {
    for (int i = 0; i < (1 << depth); ++i)
      PutWord(out, palette.empty() ? uint16_t(i) : palette[std::size_t(i)]);
  }
  return out;
}

// A TYPE 15 header up to the aspect bytes (the palette, if any, is the
// caller's: the byte b and then bit fields).
inline std::vector<uint8_t> Type15Header(int16_t depth, int16_t width, int16_t height, int16_t x = 0,
                                         int16_t y = 0, uint8_t ax = 1, uint8_t ay = 1,
                                         uint16_t mode = 0x0F) {
  std::vector<uint8_t> out = HeaderStart(mode, depth, width, height);
  PutWord(out, uint16_t(x));
  PutWord(out, uint16_t(y));
  out.push_back(ax);
  out.push_back(ay);
  return out;
}

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace tovix::test
