// PNG files that stretch what the format allows, through the tovix binary.
// A colour key (tRNS) of a greyscale or truecolour image below 16 bits is
// stored in 16-bit fields, of which only the low bits count: the format
// tells decoders to clear the others before they compare. A file whose key
// has them set must key the same pixels as one whose key has them clear,
// and so convert to the same PIC bytes as the equivalent BMP.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {

uint32_t Be32(const std::string& s, std::size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}

uint32_t Crc32(const std::string& s, std::size_t at, std::size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = at; i < at + n; ++i) {
    c ^= uint8_t(s[i]);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// The file with the byte at offset `byte` of the data of its first chunk of
// the given type set to value, and that chunk's checksum made right.
std::string EditChunk(std::string png, const std::string& type, std::size_t byte, uint8_t value) {
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = Be32(png, at);
    if (png.compare(at + 4, 4, type) == 0) {
      EXPECT_LT(byte, length);
      png[at + 8 + byte] = char(value);
      const uint32_t crc = Crc32(png, at + 4, 4 + length);
      for (int i = 0; i < 4; ++i) png[at + 8 + length + std::size_t(i)] = char(crc >> (24 - 8 * i));
      return png;
    }
    at += 12 + length;
  }
  ADD_FAILURE() << "no " << type << " chunk";
  return png;
}

struct KeyCase {
  const char* what;
  const char* fixture;  // tests/data/png/NAME.png, with NAME.bmp beside it
  std::size_t byte;     // the high byte of a key field in tRNS
  uint8_t value;
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }
};

class PngColourKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PngColourKey, IgnoresTheBitsAboveTheImageDepth) {
  const KeyCase& c = GetParam();
  const std::string dir = TOVIX_PNG_FIXTURES;
  const std::string png = ReadFile(dir + "/" + c.fixture + ".png");
  ASSERT_FALSE(png.empty());
  const std::string edited = EditChunk(png, "tRNS", c.byte, c.value);
  ASSERT_NE(edited, png);

  TempDir tmp;
  WriteFile(tmp / "A.png", edited);
  WriteFile(tmp / "B.bmp", ReadFile(dir + "/" + c.fixture + ".bmp"));
  RunResult r = RunTovix({"-e", "-oA.PIC", "A.png"}, tmp.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  r = RunTovix({"-e", "-oB.PIC", "B.bmp"}, tmp.path());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const pic::Image fromPng = DecodePic(tmp / "A.PIC");
  const pic::Image fromBmp = DecodePic(tmp / "B.PIC");
  EXPECT_EQ(fromPng.pixels, fromBmp.pixels) << "the keyed pixels show the background";
}

// rgb8_trns_bkgd: key (71, 157, 218) over bKGD (250, 20, 90); grey8_trns_bkgd:
// key 8 over bKGD 77. Each case sets a bit of a key field's high byte.
INSTANTIATE_TEST_SUITE_P(Png, PngColourKey,
                         ::testing::Values(KeyCase{"rgb8_red_high_byte", "rgb8_trns_bkgd", 0, 0x01},
                                           KeyCase{"rgb8_blue_high_byte", "rgb8_trns_bkgd", 4, 0x02},
                                           KeyCase{"grey8_high_byte", "grey8_trns_bkgd", 0, 0x80}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tovix::test
