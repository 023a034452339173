/*
 * Feeds the PIC decoder files built bit by bit and checks what comes back: pixels, header fields,
 * tags, refusals with their messages, and colours expanded to RGB. A pixel stream opens with a
 * length code of 1; each run is then a colour, a chain flag with any steps, and a length, and a 00
 * byte closes the file. Some tests decode a whole image at once, others call DecodeStart, one
 * DecodeRow per row and DecodeEnd in that order. CacheModel mirrors the decoder's colour cache so
 * that long and random streams can use hits.
 */
#include "pic/pic_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"
#include "decode/pic_bits.h"
#include "decode/decode_test_util.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Msg;

using test::BitBuilder;
using test::Cat;
using test::Type0Header;
using test::Type15Header;

// The check is not fatal: on a refusal the error is printed and the image is returned as the
// decoder left it, so the caller's own comparisons still run.
pic::Image MustDecode(const std::vector<uint8_t>& file) {
  pic::Image image;
  Status error;
  EXPECT_TRUE(pic::DecodeImage(file, image, error)) << error;
  return image;
}

std::string DecodeError(const std::vector<uint8_t>& file) {
  pic::Image image;
  Status error;
  EXPECT_FALSE(pic::DecodeImage(file, image, error));
  return FormatMessage(error.message);
}

// ---- The worked examples ----

struct ExampleCase {
  const char* name;
  int16_t depth, width, height;
  std::vector<uint8_t> data;  // pixel stream with its closing byte
  std::vector<uint32_t> pixels;
  // Steps in the longest chain, not pixels: a chain from the top row to the bottom of a three-row
  // image has 2.
  int maxChainSteps;
};

// The second stream shows all parts: 00 for the start, 00000011 for colour 3, 1 10 10 000 for a
// chain two steps down, 110101 for length 12. These 24 bits fill three bytes exactly, so the
// closing 00 follows with no padding.
const ExampleCase kExamples[] = {
    // 5 5 / 7 5: the first run's chain steps right to (1,1); the 7 runs through it.
    {"TwoByTwo", 8, 2, 2, {0x01, 0x78, 0x41, 0xC8, 0x00}, {5, 5, 7, 5}, 1},
    // One colour: a chain down the left column, one run over all 12 pixels.
    {"FourByThreeOneColour", 8, 4, 3, {0x00, 0xF4, 0x35, 0x00}, std::vector<uint32_t>(12, 3), 2},
    // Two columns: each run's chain marks its column; the second run goes to the end.
    {"TwoByThreeDepth4", 4, 2, 3, {0x2B, 0x40, 0xBD, 0x0A, 0x00}, {10, 11, 10, 11, 10, 11}, 2},
};

// gtest finds this overload by argument-dependent lookup and prints the name in failures instead
// of the struct's contents.
void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.name; }

class PicDecodeExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(PicDecodeExample, GivesBackThePixels) {
  const ExampleCase& c = GetParam();
  pic::Image image = MustDecode(Cat(Type0Header(c.depth, c.width, c.height), c.data));
  EXPECT_EQ(image.header.width, c.width);
  EXPECT_EQ(image.header.height, c.height);
  EXPECT_EQ(image.header.depth, c.depth);
  EXPECT_EQ(image.pixels, c.pixels);
  EXPECT_EQ(image.maxChainSteps, c.maxChainSteps);
  EXPECT_EQ(image.extraBytes, 0u);
}

TEST_P(PicDecodeExample, RowsComeOneAtATimeFromTheTop) {
  const ExampleCase& c = GetParam();
  // Kept in a variable for the whole test because DecodeStart is handed only a pointer and a size.
  std::vector<uint8_t> file = Cat(Type0Header(c.depth, c.width, c.height), c.data);
  pic::Decoder dec;
  Status error;
  ASSERT_TRUE(pic::DecodeStart(dec, file.data(), file.size(), error)) << error;
  std::vector<uint32_t> all;
  for (int y = 0; y < c.height; ++y) {
    ASSERT_TRUE(pic::DecodeRow(dec, error)) << error;
    EXPECT_EQ(dec.rowIndex, y);
    all.insert(all.end(), dec.row.begin(), dec.row.end());
  }
  // Asking for one row too many must fail without spoiling the decoder: DecodeEnd still succeeds
  // after it.
  EXPECT_FALSE(pic::DecodeRow(dec, error)) << "a row past the last one";
  // Starts at a value that DecodeEnd must overwrite, so the 0 below cannot be a leftover.
  std::size_t extra = 99;
  ASSERT_TRUE(pic::DecodeEnd(dec, extra, error)) << error;
  EXPECT_EQ(extra, 0u);
  EXPECT_EQ(all, c.pixels);
}

TEST_P(PicDecodeExample, EveryTruncationFails) {
  const ExampleCase& c = GetParam();
  std::vector<uint8_t> file = Cat(Type0Header(c.depth, c.width, c.height), c.data);
  // From an empty file up to one lacking just the closing byte. The 2 x 2 case has 13 header
  // bytes, 512 palette bytes and 5 data bytes, which makes 530 cuts.
  for (std::size_t n = 0; n < file.size(); ++n) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(n));
    pic::Image image;
    Status error;
    EXPECT_FALSE(pic::DecodeImage(cut, image, error)) << "cut to " << n << " bytes";
    EXPECT_FALSE(error.ok()) << "cut to " << n << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Worked, PicDecodeExample, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PicDecodeExample, TheBitsOfTheTwoByTwoExample) {
  // The same stream written bit by bit, as the run description gives it.
  std::vector<uint8_t> data = BitBuilder().Put("00 00000101 1 11 000 01 00000111 0 01").Finish();
  // The start code and the first run take 2 + 8 + 1 + 2 + 3 + 2 bits and the second run 8 + 1 + 2.
  // That makes 29, so three zero bits pad the fourth byte to C8.
  EXPECT_EQ(data, (std::vector<uint8_t>{0x01, 0x78, 0x41, 0xC8, 0x00}));
}

// ---- Colour cache ----

TEST(PicDecodeCache, WorkedSequenceAtSixteenBits) {
  // A miss is a 0 and the colour in full depth; a hit is a 1 and a seven-bit entry number. Each
  // pixel here ends with 0 00, no chain and length 1. Hits on entries 0 and 1 move them to the
  // back, so the second miss takes entry 2.
  std::vector<uint8_t> file = BitBuilder(Type0Header(16, 4, 1))
                                  .Put("00")
                                  .Put("0 0001001000110100  0 00")  // miss 1234, into entry 1
                                  .Put("1 0000000           0 00")  // hit entry 0 (colour 0)
                                  .Put("1 0000001           0 00")  // hit entry 1 (1234)
                                  .Put("0 0101011001111000  0 00")  // miss 5678, into entry 2
                                  .Finish();
  EXPECT_EQ(MustDecode(file).pixels, (std::vector<uint32_t>{0x1234, 0x0000, 0x1234, 0x5678}));
}

TEST(PicDecodeCache, FreshCacheHoldsZeroAndAMissGoesToEntryOne) {
  std::vector<uint8_t> file = BitBuilder(Type15Header(24, 3, 1))
                                  .Put("00")
                                  .Put("1 0000000 0 00")                   // colour 0 from entry 0
                                  .Put("0 111111110000000000000000 0 00")  // FF0000 into entry 1
                                  .Put("1 0000001 0 00")
                                  .Finish();
  EXPECT_EQ(MustDecode(file).pixels, (std::vector<uint32_t>{0, 0xFF0000, 0xFF0000}));
}

// The cache as an ordered list, least recently used first: a hit moves the
// entry to the end, a miss takes the first entry and moves it to the end.
class CacheModel {
 public:
  // Entry 1 is first in line and entry 0 last, so a fresh cache hands out 1, 2 .. 127 and then 0
  // when only misses come.
  explicit CacheModel(int depth) : depth_(depth) {
    for (int i = 1; i < 128; ++i) order_.push_back(i);
    order_.push_back(0);
  }
  // Writes the colour as the writer does: the lowest index holding it.
  void Put(BitBuilder& bits, uint32_t c) {
    // Entries that start out as 0 are equal, so the lowest index matters: colour 0 on a fresh
    // cache is written as 1 0000000, not as entry 1 or later.
    for (int i = 0; i < 128; ++i) {
      if (col_[std::size_t(i)] == c) {
        bits.Put("1").Value(uint32_t(i), 7);
        MoveToEnd(i);
        return;
      }
    }
    bits.Put("0").Value(c, depth_);
    // Copied out before the move, since erasing from the vector would leave a reference to its
    // front naming another entry.
    int e = order_.front();
    MoveToEnd(e);
    col_[std::size_t(e)] = c;
  }

 private:
  void MoveToEnd(int i) {
    // The search always succeeds because order_ holds each of 0 .. 127 exactly once; erase with
    // end() would be undefined.
    order_.erase(std::find(order_.begin(), order_.end(), i));
    order_.push_back(i);
  }
  int depth_;
  std::vector<int> order_;
  std::array<uint32_t, 128> col_{};
};

class PicDecodeCacheDepth : public ::testing::TestWithParam<int> {};

TEST_P(PicDecodeCacheDepth, LongSequencesOfHitsAndMissesComeBack) {
  const int depth = GetParam();
  std::mt19937 rng(uint32_t(depth) * 7919u);
  // A pool a little larger than the cache, so entries are reused and hit.
  std::vector<uint32_t> pool(150);
  // Masked to the depth, as a colour with higher bits would come back without them and not match.
  for (auto& c : pool) c = rng() & ((1u << depth) - 1);
  const int width = 3000;
  std::vector<uint32_t> expected;
  // The TYPE 0 header adds a palette only at depths 4 and 8, so the pixel stream can follow at
  // once here.
  BitBuilder bits(depth <= 16 ? Type0Header(int16_t(depth), width, 1) : Type15Header(24, width, 1));
  bits.Put("00");
  CacheModel model(depth);
  for (int i = 0; i < width; ++i) {
    // Favour a few colours so that hits on the head and near it happen too.
    uint32_t c = (rng() % 4 == 0) ? pool[rng() % 4] : pool[rng() % pool.size()];
    expected.push_back(c);
    model.Put(bits, c);
    // Each pixel is a run of its own without a chain, so each one goes through the cache,
    // neighbours of equal colour included.
    bits.Put("0").Len(1);
  }
  EXPECT_EQ(MustDecode(bits.Finish()).pixels, expected);
}

TEST_P(PicDecodeCacheDepth, EntryZeroIsReusedOnlyAfterOneHundredTwentySevenMisses) {
  const int depth = GetParam();
  // 128 misses and one hit make 129 pixels. The stream is written without CacheModel, so it checks
  // the reuse order on its own.
  BitBuilder bits(depth <= 16 ? Type0Header(int16_t(depth), 129, 1) : Type15Header(24, 129, 1));
  bits.Put("00");
  std::vector<uint32_t> expected;
  for (uint32_t i = 1; i <= 128; ++i) {  // misses fill entries 1 .. 127, then entry 0
    bits.Put("0").Value(i, depth).Put("0").Len(1);
    expected.push_back(i);
  }
  bits.Put("1").Value(0, 7).Put("0").Len(1);  // entry 0 now holds the 128th colour
  expected.push_back(128);
  EXPECT_EQ(MustDecode(bits.Finish()).pixels, expected);
}

// Depths 4 and 8 are left out because their pixels are written as palette indexes and do not use
// the cache.
INSTANTIATE_TEST_SUITE_P(Depths, PicDecodeCacheDepth, ::testing::Values(12, 15, 16, 24));

// ---- Length code ----

struct LenCase {
  uint32_t length;
  const char* code;
};

// A code for length a has k prefix bits, k - 1 ones and a zero, then k bits of a - (2^k - 1). For
// 1000, k is 9: 2^9 - 1 = 511 leaves 489, so 111111110 is followed by 111101001. Pairs such as 7
// and 14 are the ends of the range for one k.
const LenCase kLenCodes[] = {
    {1, "00"},           {2, "01"},           {3, "1000"},         {4, "1001"},
    {5, "1010"},         {6, "1011"},         {7, "110000"},       {8, "110001"},
    {14, "110111"},      {15, "11100000"},    {30, "11101111"},    {31, "1111000000"},
    {62, "1111011111"},  {63, "111110000000"}, {1000, "111111110111101001"},
};

TEST(PicDecodeLength, WorkedCodesGiveTheirLengths) {
  for (const LenCase& c : kLenCodes) {
    SCOPED_TRACE(c.length);
    // A run of the length in colour 1, then one pixel of colour 2.
    std::vector<uint8_t> file = BitBuilder(Type0Header(8, int16_t(c.length + 1), 1))
                                    .Put("00")
                                    .Put("00000001 0")
                                    .Put(c.code)
                                    .Put("00000010 0 00")
                                    .Finish();
    // The extra pixel catches a code read with too many or too few bits: colour 2 would then be
    // read from the wrong place.
    std::vector<uint32_t> expected(c.length, 1);
    expected.push_back(2);
    EXPECT_EQ(MustDecode(file).pixels, expected);
  }
}

TEST(PicDecodeLength, TestEncoderWritesTheWorkedCodes) {
  for (const LenCase& c : kLenCodes) {
    // Other tests write their lengths with Len, so its output is held against the codes spelled
    // out by hand.
    EXPECT_EQ(BitBuilder().Len(c.length).Padded(), BitBuilder().Put(c.code).Padded()) << c.length;
  }
}

TEST(PicDecodeLength, RunsCrossRowEnds) {
  // 3 x 3: a run of 4 (row 0 and the start of row 1), then one of 5.
  std::vector<uint8_t> file =
      BitBuilder(Type0Header(8, 3, 3)).Put("00").Put("00000001 0").Len(4).Put("00000010 0").Len(5).Finish();
  EXPECT_EQ(MustDecode(file).pixels, (std::vector<uint32_t>{1, 1, 1, 1, 2, 2, 2, 2, 2}));
}

// ---- Chains ----

TEST(PicDecodeChain, EveryStepCodeMovesItsWay) {
  // 5 x 6: a run of colour 1 at (2,0) whose chain walks straight, +1, -1,
  // +2, -2. Every later row starts a run of colour 0 that turns to 1 at its
  // row's mark and keeps 1 to the row's end.
  BitBuilder bits(Type0Header(8, 5, 6));
  // Each step goes down one row: 10 straight, 11 and 01 one column right and left, 0011 and 0010
  // two columns right and left, and 000 ends the chain. The run itself has length 3, which takes
  // it from (2,0) to the row's end.
  bits.Put("00").Put("00000000 0").Len(2).Put("00000001 1 10 11 01 0011 0010 000").Len(3);
  // These runs start in column 0, where the chain has no mark; a run starting on a mark is
  // refused.
  for (int r = 1; r < 6; ++r) bits.Put("00000000 0").Len(5);
  pic::Image image = MustDecode(bits.Finish());
  EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0, 0, 1, 1, 1,  //
                                                 0, 0, 1, 1, 1,  // straight down: 2
                                                 0, 0, 0, 1, 1,  // +1: 3
                                                 0, 0, 1, 1, 1,  // -1: 2
                                                 0, 0, 0, 0, 1,  // +2: 4
                                                 0, 0, 1, 1, 1}));  // -2: 2
  EXPECT_EQ(image.maxChainSteps, 5);
}

TEST(PicDecodeChain, MarkedPixelsKeepTheirColourInsideAnotherRun) {
  // 3 x 3: colour 4 at (0,0) marks (0,1) and (1,2); colour 9 then runs over
  // the rest. Its run passes the marks: each turns the current colour to 4.
  std::vector<uint8_t> file = BitBuilder(Type0Header(8, 3, 3))
                                  .Put("00")
                                  .Put("00000100 1 10 11 000").Len(1)
                                  .Put("00001001 0").Len(8)
                                  .Finish();
  // Colour 9 does not return after (0,1): the change lasts for the rest of the run, so 9 shows
  // only in the two pixels before the mark.
  EXPECT_EQ(MustDecode(file).pixels, (std::vector<uint32_t>{4, 9, 9, 4, 4, 4, 4, 4, 4}));
}

TEST(PicDecodeChain, EachMarkChangesTheCurrentColour) {
  // 4 x 2: colours 1 and 2 in row 0 each mark the pixel below; the run of
  // colour 3 from (2,0) turns to 1 at (0,1), then to 2 at (1,1).
  std::vector<uint8_t> file = BitBuilder(Type0Header(8, 4, 2))
                                  .Put("00")
                                  .Put("00000001 1 10 000").Len(1)
                                  .Put("00000010 1 10 000").Len(1)
                                  .Put("00000011 0").Len(6)
                                  .Finish();
  EXPECT_EQ(MustDecode(file).pixels, (std::vector<uint32_t>{1, 2, 3, 3, 1, 2, 2, 2}));
}

TEST(PicDecodeChain, AChainOfNoStepsIsAccepted) {
  // "1 000" is a chain of no steps; the writer sends "0" instead, but the
  // meaning is plain.
  std::vector<uint8_t> file = BitBuilder(Type0Header(8, 2, 1)).Put("00 00000001 1 000 01").Finish();
  pic::Image image = MustDecode(file);
  EXPECT_EQ(image.pixels, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(image.maxChainSteps, 0);
}

// ---- Header ----

TEST(PicDecodeHeader, TypeZeroWithTagsAndPalette) {
  std::vector<uint16_t> palette(256);
  // i * 257 puts the entry number in both bytes, so entry 1 is 0x0101 and entry 255 is 0xFFFF.
  for (int i = 0; i < 256; ++i) palette[std::size_t(i)] = uint16_t(i * 257);
  std::vector<uint8_t> file = Type0Header(8, 640, 400, "/MM/XSS/:", palette);
  // 3 ID bytes, 9 comment bytes, 1A 00 and four words of 2 bytes make 22. Words are high byte
  // first: 640 is 02 80 and 400 is 01 90.
  std::vector<uint8_t> start(file.begin(), file.begin() + 22);
  EXPECT_EQ(start, (std::vector<uint8_t>{'P', 'I', 'C', '/', 'M', 'M', '/', 'X', 'S', 'S', '/', ':',
                                         0x1A, 0x00, 0x00, 0x00, 0x00, 0x08, 0x02, 0x80, 0x01, 0x90}));
  pic::Header h;
  Status error;
  ASSERT_TRUE(pic::DecodeHeader(file, h, error)) << error;
  EXPECT_FALSE(h.extended);
  EXPECT_EQ(h.mode, 0);
  EXPECT_EQ(h.depth, 8);
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 400);
  // A TYPE 0 header stores no position or aspect, so these read as 0.
  EXPECT_EQ(h.xPos, 0);
  EXPECT_EQ(h.aspectX, 0);
  EXPECT_EQ(h.palBits, 0);
  EXPECT_EQ(std::string(h.comment.begin(), h.comment.end()), "/MM/XSS/:");
  EXPECT_EQ(h.palette0, palette);
  EXPECT_TRUE(h.palette15.empty());
}

TEST(PicDecodeHeader, TypeFifteenTwentyFourBits) {
  // The words after 1A 00 are mode 000F, depth 0018, width 0280, height 01E0 and x and y of FFFF,
  // which is -1 as a signed word; then one byte each for the aspect. The file stops there, as the
  // header parse needs neither a palette at 24 bits nor pixel data.
  std::vector<uint8_t> file = {'P',  'I',  'C',  0x1A, 0x00, 0x00, 0x0F, 0x00, 0x18, 0x02,
                               0x80, 0x01, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01};
  pic::Header h;
  Status error;
  ASSERT_TRUE(pic::DecodeHeader(file, h, error)) << error;
  EXPECT_TRUE(h.extended);
  EXPECT_EQ(h.mode, 0x0F);
  EXPECT_EQ(h.depth, 24);
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 480);
  EXPECT_EQ(h.xPos, -1);
  EXPECT_EQ(h.yPos, -1);
  EXPECT_EQ(h.aspectX, 1);
  EXPECT_EQ(h.aspectY, 1);
  EXPECT_TRUE(h.comment.empty());
  EXPECT_TRUE(h.palette0.empty());
  EXPECT_TRUE(h.palette15.empty());
}

TEST(PicDecodeHeader, ModeWordsOfEitherKind) {
  struct Case {
    uint16_t mode;
    bool extended;
  };
  // The low four bits pick the kind: 0x1F and 0xFF end in F and carry position and aspect, 0x10
  // ends in 0 and does not. The upper bits come back unchanged in header.mode.
  for (Case c : {Case{0x000F, true}, Case{0x001F, true}, Case{0x00FF, true}, Case{0x0000, false},
                 Case{0x0010, false}}) {
    SCOPED_TRACE(c.mode);
    std::vector<uint8_t> file = c.extended ? Type15Header(24, 1, 1, 3, 4, 5, 6, c.mode)
                                           : test::HeaderStart(c.mode, 24, 1, 1);
    file = BitBuilder(file).Put("00 1 0000000 0 00").Finish();
    pic::Image image = MustDecode(file);
    EXPECT_EQ(image.header.mode, c.mode);
    EXPECT_EQ(image.header.extended, c.extended);
    EXPECT_EQ(image.header.xPos, c.extended ? 3 : 0);
    EXPECT_EQ(image.header.aspectY, c.extended ? 6 : 0);
  }
}

struct PaletteCase {
  int depth;
  int bits;
};

class PicDecodeType15Palette : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PicDecodeType15Palette, FieldsThenPixelsInOneBitStream) {
  const auto [depth, b] = GetParam();
  const int entries = 1 << depth;
  std::vector<uint8_t> header = Type15Header(int16_t(depth), 2, 1);
  header.push_back(uint8_t(b));
  BitBuilder bits(header);
  std::vector<std::array<uint8_t, 3>> palette(static_cast<std::size_t>(entries));
  std::mt19937 rng(uint32_t(depth * 10 + b));
  for (auto& e : palette) {
    // Components come in the order green, red, blue, b bits each. At depth 4 that makes 48 * b
    // bits, at depth 8 768 * b, so the pixel stream after them starts on a byte boundary at each
    // width.
    for (auto& v : e) {
      v = uint8_t(rng() & ((1u << b) - 1));
      bits.Value(v, b);
    }
  }
  // Two pixels: the last entry and entry 1.
  bits.Put("00").Value(uint32_t(entries - 1), depth).Put("0").Len(1).Value(1, depth).Put("0").Len(1);
  std::vector<uint8_t> file = bits.Finish();
  pic::Image image = MustDecode(file);
  EXPECT_EQ(image.header.palBits, b);
  EXPECT_EQ(image.header.palette15, palette);
  EXPECT_EQ(image.pixels, (std::vector<uint32_t>{uint32_t(entries - 1), 1}));
}

std::vector<PaletteCase> AllPaletteCases() {
  std::vector<PaletteCase> cases;
  for (int depth : {4, 8})
    for (int b = 1; b <= 8; ++b) cases.push_back({depth, b});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(DepthsAndWidths, PicDecodeType15Palette, ::testing::ValuesIn(AllPaletteCases()),
                         [](const auto& info) {
                           return "Depth" + std::to_string(info.param.depth) + "BitBuilder" +
                                  std::to_string(info.param.bits);
                         });

TEST(PicDecodeHeader, CommentStopsAtTheFirst1A) {
  std::vector<uint8_t> file = BitBuilder(Type0Header(24, 1, 1, "hello\x1A")).Put("00 1 0000000 0 00").Finish();
  // The comment ends at the first 1A; the one the header adds then stands
  // where the 00 belongs.
  EXPECT_EQ(DecodeError(file), kPicNoHeaderZero);
  file = BitBuilder(Type0Header(24, 1, 1, "hello")).Put("00 1 0000000 0 00").Finish();
  pic::Image image = MustDecode(file);
  EXPECT_EQ(std::string(image.header.comment.begin(), image.header.comment.end()), "hello");
}

// ---- Tags ----

struct TagCase {
  const char* name;
  std::string area;
  bool present;
  // Tags that were recognised, in order and without their values; a tag that was not goes to
  // unknown instead.
  std::vector<std::string> names;
  bool hasPos;
  int x, y;
  std::string aspect, author, unknown, text;
};

// Without the closing /: there is no tag block, and the whole area becomes text, as in Unclosed. A
// position needs eight digits, four each: XY23450007 is (2345, 7), while XY12 lands in unknown
// with its digits. An author runs up to /: and may hold a slash, so AUa/b gives a/b.
const TagCase kTags[] = {
    {"None", "", false, {}, false, 0, 0, "", "", "", ""},
    {"PlainText", "a comment", false, {}, false, 0, 0, "", "", "", "a comment"},
    {"AspectOnly", "/MM/XSS/:", true, {"/MM", "/XSS", "/:"}, false, 0, 0, "/XSS", "", "", ""},
    {"Position", "/MM/XY23450007/:", true, {"/MM", "/XY", "/:"}, true, 2345, 7, "", "", "", ""},
    {"Author", "/MM/AUab_d/:", true, {"/MM", "/AU", "/:"}, false, 0, 0, "", "ab_d", "", ""},
    {"AllAndText",
     "/MM/XY00120034/MY/AUName Here/:Hello",
     true,
     {"/MM", "/XY", "/MY", "/AU", "/:"},
     true,
     12,
     34,
     "/MY",
     "Name Here",
     "",
     "Hello"},
    {"Xsn", "/MM/XSN/:x", true, {"/MM", "/XSN", "/:"}, false, 0, 0, "/XSN", "", "", "x"},
    {"SlashInAuthor", "/MM/AUa/b/:c", true, {"/MM", "/AU", "/:"}, false, 0, 0, "", "a/b", "", "c"},
    {"UnknownTag", "/MM/ZZ9/MY/:t", true, {"/MM", "/MY", "/:"}, false, 0, 0, "/MY", "", "/ZZ9", "t"},
    {"PositionWithoutDigits", "/MM/XY12/:", true, {"/MM", "/:"}, false, 0, 0, "", "", "/XY12", ""},
    {"Unclosed", "/MM/XSS", false, {}, false, 0, 0, "", "", "", "/MM/XSS"},
    {"UnclosedAuthor", "/MM/AUname", false, {}, false, 0, 0, "", "", "", "/MM/AUname"},
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class PicDecodeTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(PicDecodeTags, AreTakenApart) {
  const TagCase& c = GetParam();
  pic::Tags t = pic::ParseTags(std::vector<uint8_t>(c.area.begin(), c.area.end()));
  EXPECT_EQ(t.present, c.present);
  EXPECT_EQ(t.names, c.names);
  EXPECT_EQ(t.hasPos, c.hasPos);
  EXPECT_EQ(t.xPos, c.x);
  EXPECT_EQ(t.yPos, c.y);
  EXPECT_EQ(t.aspect, c.aspect);
  EXPECT_EQ(t.author, c.author);
  EXPECT_EQ(t.unknown, c.unknown);
  EXPECT_EQ(std::string(t.text.begin(), t.text.end()), c.text);
}

INSTANTIATE_TEST_SUITE_P(Areas, PicDecodeTags, ::testing::ValuesIn(kTags),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals ----

struct BadCase {
  const char* name;
  std::vector<uint8_t> file;
  std::string error;
};

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Spells long chains: "10" repeated 70 times is 70 steps straight down.
std::string Repeat(std::string_view bits, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += bits;
  return out;
}

// Pairs each damaged file with the exact text of its refusal. The numbers in a message are the
// arguments Msg fills in, and run lengths are written as unsigned long because the format asks for
// %lu.
std::vector<BadCase> BadFiles() {
  const std::vector<uint8_t> twoByTwo = Type0Header(8, 2, 2);
  std::vector<uint8_t> palBits0 = Type15Header(8, 1, 1);
  palBits0.push_back(0);
  std::vector<uint8_t> palBits9 = Type15Header(8, 1, 1);
  palBits9.push_back(9);
  std::vector<uint8_t> shortPal15 = Type15Header(8, 1, 1);
  shortPal15.push_back(5);
  shortPal15.resize(shortPal15.size() + 479);  // 256 * 15 bits are 480 bytes
  std::vector<uint8_t> shortPal0 = Type0Header(4, 1, 1);
  // Sixteen palette words are 32 bytes, and this leaves 31.
  shortPal0.pop_back();
  std::vector<uint8_t> type15NoAspect = Type15Header(24, 1, 1);
  type15NoAspect.pop_back();
  // Coordinates are (x, y). In SecondRunTooLong the first run takes 4 of 6 pixels at width 3, so
  // the second starts at (1,1) with 2 left and asks for 3. In ChainMeetsAListedMark 1 + 31 = 32
  // pixels put the third run at (2,10); 59 steps down and one of -2 lead to (0,70), which the
  // first chain marked. With length 300 instead of 208 the same file fails at (2,10), as that run
  // is read before row 70 is reached.
  return {
      {"Empty", {}, kPicShortHeader},
      {"TwoBytes", Bytes("PI"), kPicShortHeader},
      {"NotPic", Bytes("BM\x1A\x00"), kPicBadId},
      {"LowerCaseId", Bytes("pic\x1A"), kPicBadId},
      {"NoCommentEnd", Bytes("PIC/MM/XSS/:"), kPicNoCommentEnd},
      {"EndsAfter1A", Bytes("PIC\x1A"), kPicShortHeader},
      {"NoZeroAfter1A", Bytes("PIC\x1A\x01"), kPicNoHeaderZero},
      {"HeaderWordsCut", std::vector<uint8_t>(twoByTwo.begin(), twoByTwo.begin() + 12), kPicShortHeader},
      {"OtherType", test::HeaderStart(0x0001, 8, 2, 2), Msg(kPicUnknownType, 1, 1u)},
      {"OtherTypeHighBits", test::HeaderStart(0x0A03, 8, 2, 2), Msg(kPicUnknownType, 3, 0x0A03u)},
      {"DepthZero", test::HeaderStart(0, 0, 2, 2), Msg(kPicUnknownDepth, 0)},
      {"Depth7", test::HeaderStart(0, 7, 2, 2), Msg(kPicUnknownDepth, 7)},
      {"Depth32", Type15Header(32, 2, 2), Msg(kPicUnknownDepth, 32)},
      {"WidthZero", test::HeaderStart(0, 24, 0, 2), Msg(kBadImageSize, 0, 2)},
      {"HeightNegative", test::HeaderStart(0, 24, 2, -1), Msg(kBadImageSize, 2, -1)},
      {"Type15NoAspect", type15NoAspect, kPicShortHeader},
      {"Type15NoPalBits", Type15Header(8, 1, 1), kPicShortHeader},
      {"PalBits0", palBits0, Msg(kPicBadPalBits, 0)},
      {"PalBits9", palBits9, Msg(kPicBadPalBits, 9)},
      {"Type15PaletteCut", shortPal15, kPicShortPalette},
      {"Type0PaletteCut", shortPal0, kPicShortPalette},
      {"NoPixelData", Type0Header(8, 2, 2), kPicShortData},
      {"FirstLengthNotOne", BitBuilder(Type0Header(8, 2, 2)).Put("01 00000101 0 01").Finish(), kPicBadStart},
      {"FirstLengthPrefixEndless", BitBuilder(Type0Header(8, 2, 2)).Put(std::string(40, '1')).Finish(),
       kPicBadStart},
      {"PixelDataCut", Cat(Type0Header(8, 2, 2), {0x01, 0x78}), kPicShortData},
      {"RunTooLong", BitBuilder(Type0Header(8, 2, 1)).Put("00 00000001 0").Len(3).Finish(),
       Msg(kPicRunTooLong, 3ul, 2ul, 0, 0)},
      {"SecondRunTooLong",
       BitBuilder(Type0Header(8, 3, 2)).Put("00 00000001 0").Len(4).Put("00000010 0").Len(3).Finish(),
       Msg(kPicRunTooLong, 3ul, 2ul, 1, 1)},
      {"LengthPrefixTooLong",
       BitBuilder(Type0Header(8, 2, 1)).Put("00 00000001 0").Put(std::string(30, '1')).Put("0").Finish(),
       Msg(kPicLenTooLong, 0, 0)},
      {"ChainLeftOfTheImage", BitBuilder(Type0Header(8, 1, 2)).Put("00 00000001 1 01 000").Len(2).Finish(),
       Msg(kPicChainOutside, -1, 1)},
      {"ChainRightOfTheImage", BitBuilder(Type0Header(8, 2, 2)).Put("00 00000001 1 0011 000").Len(4).Finish(),
       Msg(kPicChainOutside, 2, 1)},
      {"ChainBelowTheImage", BitBuilder(Type0Header(8, 1, 2)).Put("00 00000001 1 10 10 000").Len(2).Finish(),
       Msg(kPicChainOutside, 0, 2)},
      {"ChainsMeet",
       BitBuilder(Type0Header(8, 2, 2))
           .Put("00 00000001 1 10 000")
           .Len(1)
           .Put("00000010 1 01 000")
           .Len(3)
           .Finish(),
       Msg(kPicChainOverlap, 0, 1)},
      // Marks 70 rows down wait in a list until their row is near; a meeting
      // there is found when that row is reached, whichever way the marks came.
      {"ChainsMeetFarDown",
       BitBuilder(Type0Header(8, 2, 80))
           .Put("00 00000001 1").Put(Repeat("10", 70)).Put("000")
           .Len(1)
           .Put("00000010 1").Put(Repeat("10", 69)).Put("01 000")
           .Len(159)
           .Finish(),
       Msg(kPicChainOverlap, 0, 70)},
      {"ChainMeetsAListedMark",
       BitBuilder(Type0Header(8, 3, 80))
           .Put("00 00000001 1").Put(Repeat("10", 70)).Put("000")
           .Len(1)
           .Put("00000010 0")
           .Len(31)
           .Put("00000011 1").Put(Repeat("10", 59)).Put("0010 000")
           .Len(208)
           .Finish(),
       Msg(kPicChainOverlap, 0, 70)},
      {"AFaultBeforeTheRowWhereChainsMeet",
       BitBuilder(Type0Header(8, 3, 80))
           .Put("00 00000001 1").Put(Repeat("10", 70)).Put("000")
           .Len(1)
           .Put("00000010 0")
           .Len(31)
           .Put("00000011 1").Put(Repeat("10", 59)).Put("0010 000")
           .Len(300)
           .Finish(),
       Msg(kPicRunTooLong, 300ul, 208ul, 2, 10)},
      {"RunStartsOnAMark",
       BitBuilder(Type0Header(8, 1, 2)).Put("00 00000001 1 10 000").Len(1).Put("00000010 0").Len(1).Finish(),
       Msg(kPicRunOnChain, 0, 1)},
      {"ChainCut", BitBuilder(Type0Header(8, 1, 3)).Put("00 00000001 1 10 1").Padded(), kPicShortData},
      {"PaddingNotZero", Cat(twoByTwo, {0x01, 0x78, 0x41, 0xC9, 0x00}), kPicBadPadding},
      {"NoClosingByte", Cat(twoByTwo, {0x01, 0x78, 0x41, 0xC8}), kPicNoEndByte},
      {"ClosingByteNotZero", Cat(twoByTwo, {0x01, 0x78, 0x41, 0xC8, 0x1A}), kPicNoEndByte},
      {"AlignedEndWithoutClosingByte", Cat(Type0Header(4, 2, 3), {0x2B, 0x40, 0xBD, 0x0A}),
       kPicNoEndByte},
  };
}

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class PicDecodeRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(PicDecodeRefusal, EndsWithItsMessage) {
  const BadCase& c = GetParam();
  pic::Image image;
  Status error;
  EXPECT_FALSE(pic::DecodeImage(c.file, image, error));
  EXPECT_EQ(FormatMessage(error.message), c.error);
  // A refusal leaves no partly decoded pixels behind, even when the fault is in the last byte.
  EXPECT_TRUE(image.pixels.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, PicDecodeRefusal, ::testing::ValuesIn(BadFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PicDecodeRefusal, HeaderErrorsComeFromTheHeaderParseToo) {
  pic::Header h;
  Status error;
  EXPECT_FALSE(pic::DecodeHeader(test::HeaderStart(0, 7, 2, 2), h, error));
  EXPECT_EQ(FormatMessage(error.message), Msg(kPicUnknownDepth, 7));
}

TEST(PicDecodeRefusal, BytesAfterTheClosingByteAreCounted) {
  std::vector<uint8_t> file = Cat(Type0Header(8, 2, 2), {0x01, 0x78, 0x41, 0xC8, 0x00, 0x1A, 0x1A});
  pic::Image image = MustDecode(file);
  EXPECT_EQ(image.pixels, (std::vector<uint32_t>{5, 5, 7, 5}));
  // Data after the closing 00 is not an error; its length is handed to the caller.
  EXPECT_EQ(image.extraBytes, 2u);
}

TEST(PicDecodeRefusal, ALargeImageIsRefusedBeforeAnyPixelUnderALimit) {
  // A few bytes that describe 32767 x 32767 pixels in one run.
  std::vector<uint8_t> file =
      BitBuilder(Type15Header(24, 32767, 32767)).Put("00 1 0000000 0").Len(32767u * 32767u).Finish();
  // 32767 * 32767 is 1073676289, which one length code can still express, so a tiny file asks for
  // a huge image. The last argument of DecodeImage, 1 << 20, is far below that number.
  pic::Image image;
  Status error;
  EXPECT_FALSE(pic::DecodeImage(file, image, error, 1 << 20));
  EXPECT_EQ(FormatMessage(error.message), Msg(kPicTooLarge, 32767, 32767));
  // Row by row it needs one row at a time.
  pic::Decoder dec;
  ASSERT_TRUE(pic::DecodeStart(dec, file.data(), file.size(), error)) << error;
  // Three rows are enough to show that the long run carries on from row to row; DecodeEnd is not
  // called, as most rows are still unread.
  for (int y = 0; y < 3; ++y) ASSERT_TRUE(pic::DecodeRow(dec, error)) << error;
  EXPECT_EQ(dec.row.size(), 32767u);
  EXPECT_EQ(dec.row[32766], 0u);
}

// The buffer that could not be had, then "out of memory", both returned.
TEST(PicDecodeRefusal, RowBufferAllocationFailureIsReported) {
  std::vector<uint8_t> file = Cat(Type0Header(8, 2, 2), {0x01, 0x78, 0x41, 0xC8, 0x00});
  test::CaptureMessages messages;
  // Set right before the decode, after the file and the capture are built, so that the failing
  // allocation is the decoder's own.
  alloc_seam::FailAt(1);
  pic::Image image;
  Status error;
  EXPECT_FALSE(pic::DecodeImage(file, image, error));
  EXPECT_EQ(error.fault, Fault::kOutOfMemory);
  EXPECT_EQ(error.message.id, MessageId::kOutOfMemory);
  EXPECT_EQ(FormatMessage(error.lead), Msg(kMemAllocFailed, 2, 4));
  EXPECT_EQ(messages.Text(), "") << "the decoder prints nothing";
}

// ---- Damaged files never crash ----

// Valid files of many kinds, made from random pixels through a plain
// encoder: runs of equal colours, no chains, colours through the cache model.
std::vector<uint8_t> RandomValidFile(std::mt19937& rng, int depth, bool extended) {
  const int16_t w = int16_t(1 + rng() % 9), h = int16_t(1 + rng() % 7);
  std::vector<uint8_t> header;
  if (extended) {
    header = Type15Header(int16_t(depth), w, h, int16_t(rng() % 100), -1, 3, 2, 0x1F);
    if (depth <= 8) {
      int b = int(1 + rng() % 8);
      header.push_back(uint8_t(b));
      BitBuilder pal(header);
      for (int i = 0; i < 3 * (1 << depth); ++i) pal.Value(rng(), b);
      // Padded adds no bits here: 48 or 768 fields of b bits are whole bytes, so a new BitBuilder
      // can carry on after them.
      header = pal.Padded();
    }
  } else {
    header = Type0Header(int16_t(depth), w, h, "/MM/XY00100020/:note");
  }
  BitBuilder bits(header);
  bits.Put("00");
  CacheModel model(depth);
  const uint32_t colours = 1 + rng() % 5;
  uint32_t left = uint32_t(w) * uint32_t(h);
  while (left) {
    // Capped by what is left, so the lengths add up to exactly w * h and the last run does not
    // overshoot.
    uint32_t len = std::min<uint32_t>(left, 1 + rng() % 6);
    // At most five colours, so equal ones come back often and give cache hits. The factor repeats
    // the number in each byte: 3 becomes 0x030303, which the mask cuts to 0x303 at 12 bits and to
    // 3 at 4 bits.
    uint32_t c = (rng() % colours) * 0x10101u & ((1u << depth) - 1);
    if (depth <= 8)
      bits.Value(c, depth);
    else
      model.Put(bits, c);
    bits.Put("0").Len(len);
    left -= len;
  }
  return bits.Finish();
}

TEST(PicDecodeDamage, TruncatedRandomFilesFailCleanly) {
  std::mt19937 rng(2024);
  for (int i = 0; i < 60; ++i) {
    const int depths[] = {4, 8, 12, 15, 16, 24};
    int depth = depths[i % 6];
    // i % 6 and i % 2 move together: depths 4, 12 and 16 get TYPE 0 headers, and 8, 15 and 24 get
    // TYPE 15.
    std::vector<uint8_t> file = RandomValidFile(rng, depth, i % 2 == 1);
    // The whole file has to decode, or the failures of its cuts would prove nothing.
    MustDecode(file);
    for (std::size_t n = 0; n < file.size(); ++n) {
      std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(n));
      pic::Image image;
      Status error;
      ASSERT_FALSE(pic::DecodeImage(cut, image, error)) << "file " << i << " cut to " << n;
      ASSERT_FALSE(error.ok());
    }
  }
}

TEST(PicDecodeDamage, FlippedBitsAndRandomBytesEndCleanly) {
  std::mt19937 rng(77);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    const int depths[] = {4, 8, 12, 15, 16, 24};
    std::vector<uint8_t> file = RandomValidFile(rng, depths[i % 6], i % 3 == 0);
    if (i % 2) {
      // The limit is drawn anew at each check: the first pass always runs and a fifth never does,
      // so 1 to 4 bits are flipped. Two flips may hit the same bit and cancel out.
      for (int f = 0; f < 1 + int(rng() % 4); ++f) file[rng() % file.size()] ^= uint8_t(1u << (rng() % 8));
    } else {
      std::size_t keep = rng() % file.size();
      for (std::size_t p = keep; p < file.size(); ++p) file[p] = uint8_t(rng());
    }
    pic::Image image;
    Status error;
    // Either outcome is fine, since damage to a colour can leave a readable file. What must hold
    // is that an accepted image has all its pixels and a refused one has an error and none.
    if (pic::DecodeImage(file, image, error)) {
      ++accepted;
      ASSERT_EQ(image.pixels.size(), std::size_t(image.header.width) * std::size_t(image.header.height));
    } else {
      ++refused;
      ASSERT_FALSE(error.ok());
      ASSERT_TRUE(image.pixels.empty());
    }
  }
  EXPECT_GT(refused, 0);
}

// ---- Colours ----

TEST(PicDecodeColour, BitsRepeatFromTheTop) {
  struct Case {
    uint32_t v;
    int bits;
    int expected;
  };
  for (Case c : {Case{31, 5, 255}, Case{1, 5, 8}, Case{16, 5, 132}, Case{0, 5, 0}, Case{63, 6, 255},
                 Case{4, 6, 16}, Case{1, 1, 255}, Case{0, 1, 0}, Case{5, 3, 182}, Case{2, 2, 170},
                 Case{15, 4, 255}, Case{7, 4, 119}, Case{64, 7, 129}, Case{200, 8, 200}}) {
    // The bits are repeated downwards until eight are filled: 16 in five bits is 10000, which
    // gives 10000100 = 132, and 5 in three bits is 101, which gives 10110110 = 182. So full scale
    // maps to 255 at each width.
    EXPECT_EQ(pic::ExpandBits(c.v, c.bits), c.expected) << c.v << " in " << c.bits << " bits";
  }
}

TEST(PicDecodeColour, EveryDepthGivesRedGreenBlue) {
  pic::Header h24;
  h24.depth = 24;
  pic::Header h16;
  h16.depth = 16;
  pic::Header h15;
  h15.depth = 15;
  pic::Header h12;
  h12.depth = 12;
  pic::Header h0;
  h0.depth = 8;
  h0.palette0 = {0, 0xFC10, 0x1194};
  pic::Header h15pal;
  h15pal.depth = 4;
  h15pal.extended = true;
  h15pal.palBits = 3;
  // Entries are green, red, blue, so {7, 1, 0} is full green; red 1 is 001 in three bits and
  // expands to 00100100 = 36.
  h15pal.palette15 = {{7, 1, 0}, {0, 0, 7}};
  struct Case {
    const pic::Header* h;
    uint32_t col;
    pic::Rgb rgb;
  };
  // 0xFC11 splits into green 11111, red 10000, blue 01000 and a lowest bit 1 that extends green to
  // six bits: 111111 gives 255. With that bit clear, 0xFC10 has green 111110 and gives 251. As a
  // palette word the same 0xFC10 gives 255, because there green has five bits and the lowest bit
  // is ignored.
  const Case cases[] = {
      {&h24, 0x203010, {0x30, 0x20, 0x10}},  // G R B in the value
      {&h16, 0xFC11, {132, 255, 66}},        // G 0xFF R 0x80 B 0x40: six green bits 111111
      {&h16, 0xFC10, {132, 251, 66}},        // intensity bit clear: green 111110
      {&h16, 0x1194, {49, 16, 82}},          // G 0x12 R 0x34 B 0x56
      {&h15, 0x08CA, {49, 16, 82}},
      {&h15, 0x7FFF, {255, 255, 255}},
      {&h12, 0x123, {0x22, 0x11, 0x33}},     // G<<8 | R<<4 | B
      {&h0, 1, {132, 255, 66}},              // palette word: 5 bits each, bit 0 unused
      {&h0, 2, {49, 16, 82}},
      {&h15pal, 0, {36, 255, 0}},            // 3-bit G 7, R 1, B 0
      {&h15pal, 1, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pic::ExpandColour(*c.h, c.col), c.rgb) << "depth " << c.h->depth << " colour " << c.col;
  }
}

}  // namespace
}  // namespace tovix
