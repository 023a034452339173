// Whole conversions decoded again: every reader at every output depth it can
// reach, in both header kinds, gives back the input picture reduced to the
// output depth, with the palette in the header kind's own form.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "convert/convert_test_util.h"
#include "pic/pic_decode.h"
#include "support/pic_colour.h"

namespace tovix::test {
namespace {

// An odd width: nibble pairs end in half a byte, BMP rows need padding.
constexpr int16_t kWidth = 37;
// Raw() spells this size out again as the text "37 23 0 0", so a change to either constant must be
// made there too.
constexpr int16_t kHeight = 23;

// The image is built on the first call and lives to the end of the program. The case tables keep
// its address and the input builders encode the same object, so input and expectation cannot
// differ.
const TestImage& Full() {
  static const TestImage img = FullColourImage(kWidth, kHeight, 5);
  return img;
}
// Any value other than 4 yields the 8-bit image, so callers map their own depths to 4 or 8 first.
const TestImage& Indexed(int bits) {
  static const TestImage img4 = IndexedImage(kWidth, kHeight, 4, 6),
                         img8 = IndexedImage(kWidth, kHeight, 8, 7);
  return bits == 4 ? img4 : img8;
}

// A 0xRRGGBB pixel as the colour value of the depth.
uint32_t Reduced(uint32_t rgb, int depth) { return PicColour(depth, rgb >> 8, rgb >> 16, rgb); }

// One row of the tables below: the input file, the picture it was made from, the options for the
// run, and what the decoded header must then say.
struct RoundTripCase {
  const char* what;
  Input input;
  const TestImage* image;
  std::vector<std::string> options;
  // The depth expected in the header, which need not be the one asked for: -c12 without -e is
  // listed with 15.
  int depth;  // of the output
  bool type15;
  int palBits = 8;      // TYPE 15 palette component width
  bool palette = true;  // the input has a palette to compare with
  // GoogleTest finds this friend by argument-dependent lookup and prints the case name instead of
  // a dump of the struct's bytes.
  friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.what; }
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesToTheInputAtTheOutputDepth) {
  const RoundTripCase& c = GetParam();
  RunDir dir;
  RunResult r = Convert(dir, c.input, c.options);
  // Fatal, because without a successful run there is no output worth decoding; the program's
  // messages are shown on failure.
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string file = dir.Read("out.PIC");
  pic::Image pic;
  Status error;
  ASSERT_TRUE(pic::DecodeImage(std::vector<uint8_t>(file.begin(), file.end()), pic, error)) << error;
  const pic::Header& h = pic.header;
  EXPECT_EQ(h.width, kWidth);
  EXPECT_EQ(h.height, kHeight);
  EXPECT_EQ(h.depth, c.depth);
  EXPECT_EQ(h.extended, c.type15);
  EXPECT_EQ(pic.extraBytes, 0u);

  const TestImage& img = *c.image;
  // Up to 8 bits the pixels are palette indices and must come back unchanged; above that they are
  // 0xRRGGBB values and are reduced to the output depth before the comparison.
  const bool indexed = c.depth <= 8;
  std::vector<uint32_t> expected;
  for (uint32_t v : img.px) expected.push_back(indexed ? v : Reduced(v, c.depth));
  EXPECT_EQ(pic.pixels, expected);

  if (!indexed || !c.palette) return;
  // 16 entries at depth 4, 256 at depth 8. The size checks below are fatal so that the loops never
  // index past a shorter palette.
  const std::size_t entries = std::size_t(1) << c.depth;
  if (c.type15) {
    EXPECT_EQ(h.palBits, c.palBits);
    ASSERT_EQ(h.palette15.size(), entries);
    for (std::size_t i = 0; i < entries; ++i) {
      const uint8_t* e = &img.palette[3 * i];
      // Only the top palBits bits of each component are kept: with -pb5 a component of 200 becomes
      // 200 >> 3 = 25, with -pb1 it becomes 200 >> 7 = 1.
      const int shift = 8 - c.palBits;
      // The test image stores red, green, blue; the header holds green first, then red, then blue.
      const std::array<uint8_t, 3> grb = {uint8_t(e[1] >> shift), uint8_t(e[0] >> shift),
                                          uint8_t(e[2] >> shift)};
      EXPECT_EQ(h.palette15[i], grb) << "entry " << i;
    }
  } else {
    ASSERT_EQ(h.palette0.size(), entries);
    for (std::size_t i = 0; i < entries; ++i) {
      const uint8_t* e = &img.palette[3 * i];
      // A TYPE 0 entry is one word with five bits each of green, red and blue from the top down,
      // and the lowest bit clear. Red FF, green 80, blue 08 give 8000 | 07C0 | 0002 = 87C2.
      EXPECT_EQ(h.palette0[i], (e[1] & 0xF8) << 8 | (e[0] & 0xF8) << 3 | (e[2] & 0xF8) >> 2) << "entry " << i;
    }
  }
}

Input Bmp(int depth) { return {"a.bmp", BmpFile(depth == 24 ? Full() : Indexed(depth), depth)}; }
// The pixel bytes are the same whatever the name, so the cases differ only in the extension given.
// The size travels in the companion a.ipr.
Input Raw(const char* name) { return {name, RawRgbFile(Full()), "a.ipr", "37 23 0 0\n"}; }
// Depths 12, 16 and 24 all start from the full-colour picture; the depth field alone tells them
// apart.
Input Pmt(uint8_t depth) {
  PmtFields f;
  f.depth = depth;
  return {"a.pmt", PmtFile(depth > 8 ? Full() : Indexed(depth <= 4 ? 4 : 8), f)};
}
// Words 0 and 8 both carry the 8-bit indexed picture, but only the cases with word 0 compare a
// palette.
Input Djp(uint16_t depthWord) { return {"a.djp", DjpFile(depthWord > 8 ? Full() : Indexed(8), depthWord)}; }

// Pointer shorthands for the tables. Each row must name the picture its input builder used, or the
// pixels will not match.
const TestImage* F() { return &Full(); }
const TestImage* I(int bits) { return &Indexed(bits); }

// The expected depths show the rules: a 24-bit input becomes 16 bits in TYPE 0 and stays 24 with
// -e, while -c12 gives 15 in TYPE 0 and 12 with -e. The names become part of the test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bmp, RoundTrip,
    ::testing::Values(RoundTripCase{"d4_type0", Bmp(4), I(4), {}, 4, false},
                      RoundTripCase{"d4_type15_debug", Bmp(4), I(4), {"-z", "-e"}, 4, true},
                      RoundTripCase{"d8_type0", Bmp(8), I(8), {}, 8, false},
                      RoundTripCase{"d8_type15", Bmp(8), I(8), {"-e"}, 8, true},
                      RoundTripCase{"d8_type15_pb5", Bmp(8), I(8), {"-e", "-pb5"}, 8, true, 5},
                      RoundTripCase{"d8_type15_pb1", Bmp(8), I(8), {"-e", "-pb1"}, 8, true, 1},
                      RoundTripCase{"d24_type0", Bmp(24), F(), {}, 16, false},
                      RoundTripCase{"d24_type0_c15", Bmp(24), F(), {"-c15"}, 15, false},
                      RoundTripCase{"d24_type0_c12", Bmp(24), F(), {"-c12"}, 15, false},
                      RoundTripCase{"d24_type15", Bmp(24), F(), {"-e"}, 24, true},
                      RoundTripCase{"d24_type15_c16", Bmp(24), F(), {"-e", "-c16"}, 16, true},
                      RoundTripCase{"d24_type15_c15", Bmp(24), F(), {"-e", "-c15"}, 15, true},
                      RoundTripCase{"d24_type15_c12_debug", Bmp(24), F(), {"-z", "-e", "-c12"}, 12, true}),
    [](const auto& info) { return std::string(info.param.what); });

INSTANTIATE_TEST_SUITE_P(
    Raw, RoundTrip,
    ::testing::Values(RoundTripCase{"q0_type0", Raw("a.q0"), F(), {}, 16, false},
                      RoundTripCase{"q0_type0_c15", Raw("a.q0"), F(), {"-c15"}, 15, false},
                      RoundTripCase{"rgb_type15", Raw("a.rgb"), F(), {"-e"}, 24, true},
                      RoundTripCase{"rgb_type15_c16", Raw("a.rgb"), F(), {"-e", "-c16"}, 16, true},
                      RoundTripCase{"q0_type15_c15", Raw("a.q0"), F(), {"-e", "-c15"}, 15, true}),
    [](const auto& info) { return std::string(info.param.what); });

// The 12 and 16 rows use no -c option: the input's own depth decides the output, and 12 comes out
// as 15.
INSTANTIATE_TEST_SUITE_P(
    Pmt, RoundTrip,
    ::testing::Values(RoundTripCase{"d4_type0", Pmt(4), I(4), {}, 4, false},
                      RoundTripCase{"d8_type0", Pmt(8), I(8), {}, 8, false},
                      RoundTripCase{"d8_type15_pb3", Pmt(8), I(8), {"-e", "-pb3"}, 8, true, 3},
                      RoundTripCase{"d24_type0", Pmt(24), F(), {}, 16, false},
                      RoundTripCase{"d24_type0_c15", Pmt(24), F(), {"-c15"}, 15, false},
                      RoundTripCase{"d24_type15", Pmt(24), F(), {"-e"}, 24, true},
                      RoundTripCase{"d24_type15_c16", Pmt(24), F(), {"-e", "-c16"}, 16, true},
                      RoundTripCase{"d12_type15", Pmt(12), F(), {"-e"}, 15, true},
                      RoundTripCase{"d16_type15", Pmt(16), F(), {"-e"}, 16, true}),
    [](const auto& info) { return std::string(info.param.what); });

// In the row without a palette, the 8 before the last false is just the default palBits, repeated
// to reach the palette field by position.
INSTANTIATE_TEST_SUITE_P(
    Djp, RoundTrip,
    ::testing::Values(RoundTripCase{"w0_type0", Djp(0), I(8), {}, 8, false},
                      RoundTripCase{"w0_type15", Djp(0), I(8), {"-e"}, 8, true},
                      RoundTripCase{"w8_type0_no_palette", Djp(8), I(8), {}, 8, false, 8, false},
                      RoundTripCase{"w24_type0", Djp(24), F(), {}, 16, false},
                      RoundTripCase{"w24_type15", Djp(24), F(), {"-e"}, 24, true},
                      RoundTripCase{"w24_type15_c15", Djp(24), F(), {"-e", "-c15"}, 15, true}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- The samples in examples/ ----

pic::Image Decoded(const RunDir& dir, const std::string& name) {
  const std::string file = dir.Read(name);
  pic::Image pic;
  Status error;
  // A non-fatal check, since ASSERT_TRUE cannot be used in a function that returns a value. After
  // a failure the caller still gets whatever the decoder left in pic.
  EXPECT_TRUE(pic::DecodeImage(std::vector<uint8_t>(file.begin(), file.end()), pic, error))
      << name << ": " << error;
  return pic;
}

// Each test gets its own directory with copies of the samples under examples/ and an empty build/,
// so the commands use relative paths and leave the real samples untouched.
class Examples : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.Path("examples"));
    std::filesystem::create_directory(dir.Path("build"));
    // No test passes house.ipr as an argument; it is there as the companion of house.q0, like
    // a.ipr beside a.q0 above.
    for (const char* name :
         {"house.bmp", "house8.bmp", "house4.bmp", "house.q0", "house.ipr", "house.pmt", "house.djp"})
      dir.Write(std::string("examples/") + name, ReadFile(std::string(TOVIX_EXAMPLES_DIR "/") + name));
  }
  // Converts one sample into build/out as TYPE 15.
  pic::Image Type15(const std::string& sample, const std::string& out) {
    RunResult r = dir.Run({"-e", "-obuild/" + out, "examples/" + sample});
    EXPECT_EQ(r.exitCode, 0) << sample;
    return Decoded(dir, "build/" + out);
  }
  RunDir dir;
};

TEST_F(Examples, TheReadmeCommandConvertsTheSample) {
  RunResult r = dir.Run({"-obuild/house.pic", "examples/house.bmp"});
  EXPECT_EQ(r.exitCode, 0);
  // The whole output is compared byte for byte in Shift JIS. The corner coordinates are inclusive,
  // so 96*64 ends at (95,63).
  EXPECT_EQ(r.out, Sjis("[BMP->PIC] examples/house.bmp -> build/house.pic\n"
                        "           ｻｲｽﾞ  96*64   16ﾋﾞｯﾄ色  Aspect=1:1  Type=00  (0,0)-(95,63)\n"));
  pic::Image pic = Decoded(dir, "build/house.pic");
  EXPECT_EQ(pic.header.width, 96);
  EXPECT_EQ(pic.header.height, 64);
  EXPECT_EQ(pic.header.depth, 16);
}

TEST_F(Examples, EachFamilyHoldsTheSamePicture) {
  // With -e the 24-bit samples keep their full depth, so the pixels of the other formats can be
  // compared exactly with those of the BMP.
  pic::Image bmp = Type15("house.bmp", "bmp.pic");
  EXPECT_EQ(bmp.header.depth, 24);
  EXPECT_EQ(bmp.pixels.size(), 96u * 64u);
  EXPECT_EQ(Type15("house.q0", "q0.pic").pixels, bmp.pixels);
  EXPECT_EQ(Type15("house.djp", "djp.pic").pixels, bmp.pixels);

  // At 8 bits the pixels are only indices; equal pictures need equal palettes as well, hence both
  // comparisons.
  pic::Image bmp8 = Type15("house8.bmp", "bmp8.pic");
  pic::Image pmt = Type15("house.pmt", "pmt.pic");
  EXPECT_EQ(bmp8.header.depth, 8);
  EXPECT_EQ(pmt.pixels, bmp8.pixels);
  EXPECT_EQ(pmt.header.palette15, bmp8.header.palette15);
  EXPECT_EQ(CommentOf(pmt.header), "/MM/AUTovix/:Tovix sample picture: a house on the hills");

  // The 4-bit sample is converted as TYPE 0 and not compared with the others; only its depth and
  // pixel count are checked.
  RunResult r = dir.Run({"-obuild/house4.pic", "examples/house4.bmp"});
  EXPECT_EQ(r.exitCode, 0);
  pic::Image bmp4 = Decoded(dir, "build/house4.pic");
  EXPECT_EQ(bmp4.header.depth, 4);
  EXPECT_EQ(bmp4.pixels.size(), 96u * 64u);
}

}  // namespace
}  // namespace tovix::test
