/*
 * Checks the picture encoder bit by bit and trace by trace. The end-to-end tests go through the
 * Encoder fixture: it builds a small image, encodes it to a temporary file, and keeps the result
 * so that a test can compare the pixel data, the messages and the allocation count. Others call
 * ConvRow, UnpackRow4 or chainLine directly on rows set up by hand. The last groups make an
 * allocation or a write fail, and there the record is opened, given its colour writer by
 * InitWrtCol and then encoded, in that order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/report.h"
#include "common/mem.h"
#include "pic/pic_format.h"
#include "pic/pic_test_util.h"
#include "pic/pic_writer.h"
#include "support/test_support.h"
#include "support/writer_image.h"

namespace tovix {
namespace {

using test::Bits;
using test::Hex;
using test::PackStream;

// Entry n of the palette is the grey (n, n, n): bytes 0 to 2 hold 0, bytes 765 to 767 hold 255.
const std::array<uint8_t, 768> kGreyPalette = [] {
  std::array<uint8_t, 768> p{};
  for (int i = 0; i < 768; ++i) p[i] = uint8_t(i / 3);
  return p;
}();

// A grey image of width × height pixels at (0, 0), as the writer is told of it.
image::Info GreyImage(int16_t width, int16_t height) {
  image::Info info = test::WriterImage(width, height, 0, 0);
  test::GivePalette(info, kGreyPalette.data(), 8);
  return info;
}

// Each call of Pixels encodes into the same path and replaces last, so a test has to look at last
// before it encodes again.
class Encoder : public ::testing::Test {
 protected:
  // Encodes the values (see MakeImage) and returns the pixel data.
  std::string Pixels(int16_t depth, int16_t width, int16_t height, const std::vector<uint32_t>& px,
                     test::PicArgs args = {}) {
    args.depth = depth;
    if (depth <= 8) args.palette = kGreyPalette.data();
    args.debugLevel = depth == 12 && debugLevel == 0 ? 1 : debugLevel;  // -z admits 12 bits as TYPE 15
    if (depth > 8) args.type0 = 0;
    // Above 8 bits the source image is always a 24-bit one; the encoder itself narrows the pixels
    // to the depth asked for.
    test::MemImage img = test::MakeImage(depth <= 8 ? depth : 24, width, height, px);
    last = test::EncodeFile(path, args, img);
    // substr throws when the start lies beyond the end, so a file shorter than its header gives an
    // empty string here and the test fails on its comparison instead.
    return last.file.substr(std::min(last.header, last.file.size()));
  }
  test::TempDir dir;
  // Members are initialised in the order they are declared, so dir has to stay above path.
  std::string path = dir / "out.pic";
  test::Encoded last;
  int16_t debugLevel = 0;  // as -z gives it, for the encodings that follow
};

// The stream is read as a length to the first run, a colour, the chain and the next length. A
// length has k - 1 ones, a zero and k suffix bits, and is worth 2^k - 1 + suffix: 00 is 1, 01 is
// 2. Colour 5 at (0,0) chains by 11 to (1,1). The length 2 leads to the 7 at (0,1), and the last 2
// runs past the chained pixel to the end of the image.
TEST_F(Encoder, TwoByTwoWithAChainThroughAnotherColour) {
  std::string px = Pixels(8, 2, 2, {5, 5, 7, 5});
  EXPECT_EQ(Hex(px), "01 78 41 C8 00");
  EXPECT_EQ(px, PackStream("00 00000101 1 11 000 01 00000111 0 01"));
  EXPECT_EQ(last.messages, "\r[0]\r[1]");
}

// The chain takes column 0 of both rows below. The length 110101 has k = 3 and suffix 5, so 7 + 5
// = 12 pixels, the whole image.
TEST_F(Encoder, FourByThreeInOneColour) {
  std::string px = Pixels(8, 4, 3, std::vector<uint32_t>(12, 3));
  EXPECT_EQ(Hex(px), "00 F4 35 00");
  EXPECT_EQ(px, PackStream("00 00000011 1 10 10 000 110101"));
}

// Up to 8 bits the colour is written in as many bits as the depth. The bytes read 00 1010 1 10 10
// 000, then 00 1011 1 10 10 000 1010: colour 10 straight down, one pixel on, colour 11 straight
// down, and a length of 3 + 2 = 5 to the end.
TEST_F(Encoder, TwoByThreeColumnsAtFourBits) {
  std::string px = Pixels(4, 2, 3, {10, 11, 10, 11, 10, 11});
  EXPECT_EQ(Hex(px), "2B 40 BD 0A 00");
}

// With no row below, the chain flag is 0 for both runs. The lengths are 01 for two pixels and 1000
// for three (k = 2, suffix 0).
TEST_F(Encoder, OneRowHasNoChains) {
  EXPECT_EQ(Pixels(8, 5, 1, {1, 1, 2, 2, 2}),
            PackStream("00 00000001 0 01 00000010 0 1000"));
  EXPECT_EQ(last.messages, "\r[0]");
}

// With one column, x is the only candidate inside the row. The 3 at row 0 covers row 1 by its
// chain, so the length to the 4 is 2, not 1.
TEST_F(Encoder, OneColumnGoesStraightDownOnly) {
  EXPECT_EQ(Pixels(8, 1, 4, {3, 3, 4, 4}),
            PackStream("00 00000011 1 10 000 01 00000100 1 10 000 01"));
  EXPECT_EQ(last.messages, "\r[0]\r[1]\r[2]\r[3]");
}

TEST_F(Encoder, RunsCrossRowEnds) {
  // 3 × 2: 1 1 2 / 2 2 2. The 2 at (2,0) runs on into the next row; its
  // chain finds the only left edge below at x - 2.
  EXPECT_EQ(Pixels(8, 3, 2, {1, 1, 2, 2, 2, 2}),
            PackStream("00 00000001 0 01 00000010 1 0010 000 1001"));
}

// Each colour here is a flag and then either the packed value (flag 0, a cache miss) or a 7-bit
// entry number (flag 1, a hit). For 15 bits, G 0x12, R 0x34 and B 0x56 keep their top five bits:
// 00010 00110 01010.
TEST_F(Encoder, FullColourDepthsPackThenGoThroughTheCache) {
  struct Case {
    int16_t depth;
    const char* colour;
  };
  // G 0x12, R 0x34, B 0x56.
  for (Case c : {Case{15, "000100011001010"}, Case{16, "0001000110010100"},
                 Case{12, "000100110101"}, Case{24, "000100100011010001010110"}}) {
    EXPECT_EQ(Pixels(c.depth, 1, 1, {0x123456}), PackStream(std::string("00 0") + c.colour + "0 00"))
        << c.depth;
  }
  // The pixel values are 0xGGRRBB, so 0x00FF00 is pure red and lands in the middle five bits.
  EXPECT_EQ(Pixels(15, 2, 1, {0x123456, 0x00FF00}),
            PackStream("00 0 000100011001010 0 00 0 000001111100000 0 00"));
  // The third pixel packs to the first one's value: a hit on entry 1.
  EXPECT_EQ(Pixels(15, 3, 1, {0x123456, 0x000000, 0x173757}),
            PackStream("00 0 000100011001010 0 00 1 0000000 0 00 1 0000001 0 00"));
}

TEST(ConvRow, PacksTheTopBitsOfGreenRedBlue) {
  struct Case {
    int16_t depth;
    uint8_t g, r, b;
    uint16_t value;
  };
  // At 16 bits the lowest bit is green's bit 2: green 0x04 gives 0x0001, and 0xFB, which lacks
  // that bit, gives 0xFFFE. The cases with 0x07 and 0x0F show that the low bits are cut off, not
  // rounded.
  for (Case c : {Case{15, 0x12, 0x34, 0x56, 0x08CA}, Case{16, 0x12, 0x34, 0x56, 0x1194},
                 Case{15, 0xFF, 0x80, 0x40, 0x7E08}, Case{16, 0xFF, 0x80, 0x40, 0xFC11},
                 Case{15, 0xFF, 0xFF, 0xFF, 0x7FFF}, Case{16, 0xFF, 0xFF, 0xFF, 0xFFFF},
                 Case{16, 0x04, 0x00, 0x00, 0x0001}, Case{16, 0xFB, 0xFF, 0xFF, 0xFFFE},
                 Case{15, 0x07, 0x07, 0x07, 0x0000}, Case{12, 0x12, 0x34, 0x56, 0x0135},
                 Case{12, 0xFF, 0x80, 0x40, 0x0F84}, Case{12, 0x0F, 0x0F, 0x0F, 0x0000},
                 Case{12, 0xF0, 0x00, 0x00, 0x0F00}}) {
    // The case is put in the second pixel, so the steps of three bytes in and two bytes out are
    // checked along with the packing.
    uint8_t from[6] = {0xAA, 0xAA, 0xAA, c.g, c.r, c.b};
    uint8_t to[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    pic::ConvRow(c.depth, from, to, 2);
    uint16_t v;
    std::memcpy(&v, to + 2, 2);
    EXPECT_EQ(v, c.value) << c.depth << " " << int(c.g) << " " << int(c.r) << " " << int(c.b);
    EXPECT_EQ(to[4], 0xEE) << "nothing past count";
  }
  // For depths with no packing of their own ConvRow leaves the target untouched.
  for (int16_t depth : {4, 8, 24, 0}) {
    uint8_t from[3] = {1, 2, 3};
    uint8_t to[2] = {0xEE, 0xEE};
    pic::ConvRow(depth, from, to, 1);
    EXPECT_EQ(to[0], 0xEE);
    EXPECT_EQ(to[1], 0xEE);
  }
}

// Every row length up to 40 pixels (the eight-pixel steps, and the pixels
// after the last step one by one), and a row of 2048 in which each component
// takes every value at each place of a step: each pixel as PackColour12,
// 15 or 16 gives it, nothing written past the row, nothing read changed.
TEST(ConvRow, RowsOfEveryLengthAsEachPixelPacks) {
  struct Packing {
    int16_t depth;
    uint16_t (*pack)(uint32_t g, uint32_t r, uint32_t b);
  };
  const Packing kPackings[] = {{12, pic_format::PackColour12}, {15, pic_format::PackColour15},
                               {16, pic_format::PackColour16}};
  std::mt19937 rng(3);
  for (const Packing& p : kPackings) {
    // Count 41 stands for the long row of 2048 pixels; the counts below it are the row lengths
    // themselves.
    for (int count = 0; count <= 41; ++count) {
      const bool everyValue = count == 41;
      const int n = everyValue ? 8 * 256 : count;
      SCOPED_TRACE("depth " + std::to_string(p.depth) + ", " + std::to_string(n) + " pixels");
      std::vector<uint8_t> from(std::size_t(n) * 3 + 16);
      for (std::size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(rng());
      if (everyValue) {
        // Each value fills eight neighbouring pixels, so it meets all eight places of a step. Red
        // and blue are one-to-one functions of v, so they run through all 256 values too while
        // differing from green.
        for (int x = 0; x < n; ++x) {
          const int v = x / 8;  // at x % 8, each place of a step
          from[std::size_t(3 * x)] = uint8_t(v);
          from[std::size_t(3 * x + 1)] = uint8_t(v ^ 0x5A);
          from[std::size_t(3 * x + 2)] = uint8_t(255 - v);
        }
      }
      const std::vector<uint8_t> read = from;
      // The 16 bytes of 0xEE after the row show any write past its end.
      std::vector<uint8_t> to(std::size_t(n) * 2 + 16, 0xEE);
      pic::ConvRow(p.depth, from.data(), to.data(), int16_t(n));
      for (int x = 0; x < n; ++x) {
        const uint8_t* px = from.data() + 3 * x;
        uint16_t got;
        std::memcpy(&got, to.data() + 2 * x, sizeof got);
        ASSERT_EQ(got, p.pack(px[0], px[1], px[2])) << "pixel " << x;
      }
      for (std::size_t i = std::size_t(n) * 2; i < to.size(); ++i) ASSERT_EQ(to[i], 0xEE) << "byte " << i;
      ASSERT_TRUE(from == read);
    }
  }
}

// Rows of 0 to 100 pixels (steps of 32 pixels, odd counts, the pixels after
// the last step): each pixel the nibble it was, where it lies in the row,
// and nothing written past the row.
TEST(UnpackRow4, EachPixelToItsOwnByte) {
  std::mt19937 rng(4);
  for (int count = 0; count <= 100; ++count) {
    std::vector<uint8_t> row(std::size_t(count) + 16, 0xEE);
    // An odd count uses only the high half of its last byte; the low half is random as well and
    // must not turn up in the result.
    for (int k = 0; k < (count + 1) / 2; ++k) row[std::size_t(k)] = uint8_t(rng());
    // The row is unpacked in place, so the expected pixels are taken before the call. Byte k holds
    // pixel 2k in its high half and pixel 2k + 1 in its low half.
    std::vector<uint8_t> want;
    for (int x = 0; x < count; ++x) {
      const uint8_t b = row[std::size_t(x / 2)];
      want.push_back(x % 2 ? b & 0x0F : b >> 4);
    }
    pic::UnpackRow4(row.data(), int16_t(count));
    ASSERT_TRUE(std::equal(want.begin(), want.end(), row.begin())) << count << " pixels";
    for (std::size_t i = std::size_t(count); i < row.size(); ++i) ASSERT_EQ(row[i], 0xEE) << count << " pixels, byte " << i;
  }
}

// chainLine alone, on rows set up by hand at depth 8.
class Chain : public ::testing::Test {
 protected:
  // No file is opened for this writer: the tests set its fields directly and read the bits back
  // out of its buffer.
  Chain() { w.reporter = &PrintingReporter(); }
  void SetUp() override {
    ASSERT_TRUE(pic::InitBuf(w, pic::kPicBufSize).ok());
    w.depth = 8;
    ASSERT_TRUE(pic::InitWrtCol(w).ok());
  }
  // Rows as digit strings, one digit per pixel.
  void Rows(std::vector<std::string> rows, int16_t ring = 0) {
    // Sets up the writer as if these rows were loaded, with an empty chain map. The bits already
    // written stay, so a second chain in the same test needs Clear as well. A ring of 0 means that
    // all rows are held.
    text = std::move(rows);
    w.width = int16_t(text[0].size());
    w.height = int16_t(text.size());
    w.ringLines = ring ? ring : w.height;
    // One bit per pixel, rounded up to whole bytes: 7 columns take 1 byte, 9 would take 2.
    w.mapRowBytes = int16_t((w.width + 7) / 8);
    w.chainMap.assign(std::size_t(w.mapRowBytes) * w.height, 0);
    data.clear();
    for (auto& r : text) {
      std::vector<uint8_t> row;
      for (char c : r) row.push_back(uint8_t(c - '0'));
      data.push_back(row);
    }
    w.lineTable.clear();
    // The table points into data, so data must not change until the next call of Rows.
    for (auto& r : data) w.lineTable.push_back(r.data());
  }
  // Throws away the bits of the chain before: nothing in the buffer, and all eight bits of the
  // current byte still free.
  void Clear() {
    w.bufFill = 0;
    w.bitAcc = 0;
    w.bitsLeft = 8;
  }
  bool Marked(int x, int y) {
    // The leftmost pixel is the highest bit: x = 3 tests 0x10 in the first byte of its row.
    return w.chainMap[std::size_t(y) * w.mapRowBytes + x / 8] & (0x80 >> (x % 8));
  }
  // The marks come out row by row and from left to right, so the expected lists must be in that
  // order.
  std::vector<std::pair<int, int>> Marks() {
    std::vector<std::pair<int, int>> m;
    for (int y = 0; y < w.height; ++y)
      for (int x = 0; x < w.width; ++x)
        if (Marked(x, y)) m.push_back({x, y});
    return m;
  }
  pic::Writer w;
  std::vector<std::string> text;
  std::vector<std::vector<uint8_t>> data;
};

struct StepCase {
  const char* below;  // the row under the run's row; the run starts at column 3
  const char* bits;
  int markedColumn;   // -1: none
};

class ChainStep : public Chain, public ::testing::WithParamInterface<StepCase> {};

// A candidate must have the run's colour and, except in column 0, a left neighbour of another
// colour. The columns are tried in the order x, x + 1, x - 1, x + 2, x - 2, and the first that
// fits is marked and coded.
TEST_P(ChainStep, TakesTheFirstUnmarkedLeftEdge) {
  Rows({"0001000", GetParam().below});
  chainLine(w, 3, 0, 1);
  EXPECT_EQ(test::StreamBits(w), Bits(GetParam().bits));
  std::vector<std::pair<int, int>> want;
  if (GetParam().markedColumn >= 0) want.push_back({GetParam().markedColumn, 1});
  EXPECT_EQ(Marks(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, ChainStep,
    ::testing::Values(StepCase{"0001000", "1 10 000", 3}, StepCase{"0000100", "1 11 000", 4},
                      StepCase{"0010000", "1 01 000", 2}, StepCase{"0000010", "1 0011 000", 5},
                      StepCase{"0100000", "1 0010 000", 1}, StepCase{"0000000", "0", -1},
                      StepCase{"1000001", "0", -1},
                      StepCase{"0001100", "1 10 000", 3},   // x first
                      StepCase{"0000110", "1 11 000", 4},   // x is not an edge
                      StepCase{"0011000", "1 01 000", 2},   // x - 1 is the edge
                      StepCase{"0010100", "1 11 000", 4},   // x + 1 before x - 1
                      StepCase{"0100010", "1 0011 000", 5}, // x + 2 before x - 2
                      StepCase{"1111111", "0", -1},         // no left edge near
                      StepCase{"2222222", "0", -1}));

TEST_F(Chain, ColumnZeroIsAnEdgeAndTheRowEndsAreKept) {
  Rows({"0100000", "1000000"});
  chainLine(w, 1, 0, 1);
  EXPECT_EQ(test::StreamBits(w), Bits("1 01 000"));
  Rows({"0000001", "0000001"});
  Clear();
  chainLine(w, 6, 0, 1);
  EXPECT_EQ(test::StreamBits(w), Bits("1 10 000"));
}

TEST_F(Chain, MarkedPixelsAreSkippedButNotTheirNeighboursColour) {
  Rows({"0001000", "0001100"});
  // The mark has to be set after Rows, which clears the map.
  w.chainMap[w.mapRowBytes] = 0x10;  // (3, 1)
  chainLine(w, 3, 0, 1);
  EXPECT_EQ(test::StreamBits(w), Bits("0")) << "(4,1) has a left neighbour of its colour";
}

// Each step is counted from the column just taken: 0 to 1, 2, 4, 6 and back to 4. Row 6 has
// nothing of the colour, so 000 ends the chain.
TEST_F(Chain, WalksDownFromTheColumnTaken) {
  Rows({"1000000", "0100000", "0010000", "0000100", "0000001", "0000100", "0000000"});
  chainLine(w, 0, 0, 1);
  EXPECT_EQ(test::StreamBits(w), Bits("1 11 11 0011 0011 0010 000"));
  EXPECT_EQ(Marks(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {4, 3}, {6, 4}, {4, 5}}));
}

// A ring of four rows holds the run's own row and three below it, hence three steps. From row 3 of
// six only two rows remain, so there the image ends before the ring does.
TEST_F(Chain, ReachIsLimitedByTheRing) {
  Rows({"1", "1", "1", "1", "1", "1"}, 4);
  chainLine(w, 0, 0, 1);
  EXPECT_EQ(test::StreamBits(w), Bits("1 10 10 10 000"));
  EXPECT_EQ(Marks(), (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 3}}));
  Rows({"1", "1", "1", "1", "1", "1"}, 4);
  Clear();
  chainLine(w, 0, 3, 1);
  EXPECT_EQ(test::StreamBits(w), Bits("1 10 10 000")) << "the bottom ends it first";
}

// Each step prints its pixel, and a line with the number of steps closes the chain. Colour 7
// occurs nowhere, so the second call prints just that closing line.
TEST_F(Chain, Traces) {
  Rows({"0001000", "0000100", "0000100"});
  w.trace = true;
  test::CaptureMessages capture;
  chainLine(w, 3, 0, 1);
  chainLine(w, 0, 0, 7);
  EXPECT_EQ(capture.Text(), "-(4,1)-(4,2)\nchainLine 2\n\nchainLine 0\n");
}

// \r<y> marks a row read and \r[y] a row encoded, so both rows are in memory before the first
// chain is walked. The q line names the pixel (1,1), passed over because the chain has it already.
// The write line gives the bytes asked for and the bytes written, here the whole file at once.
TEST_F(Encoder, TracesAtDebugLevelTwo) {
  debugLevel = 2;
  std::string px = Pixels(8, 2, 2, {5, 5, 7, 5});
  EXPECT_EQ(Hex(px), "01 78 41 C8 00");
  EXPECT_EQ(last.messages,
            "\r<0>\r<1>-(1,1)\nchainLine 1\n\r[0]col=000005\nlen=2\n"
            "\nchainLine 0\nq[000005] (1,1)\n\r[1]col=000007\nlen=2\n"
            "write " + std::to_string(last.file.size()) + "->" + std::to_string(last.file.size()) +
                "\n");
}

TEST_F(Encoder, ColourTracesComeBeforeChainTraces) {
  debugLevel = 2;
  Pixels(24, 1, 2, {0xFF0000, 0xFF0000});
  std::string want = "\r<0>\r<1>p24[ff0000]\n-(0,1)\nchainLine 1\n\r[0]";
  EXPECT_EQ(last.messages.substr(0, want.size()), want);
}

std::vector<uint32_t> RandomPixels(std::mt19937& rng, std::size_t n, uint32_t colours, uint32_t mask) {
  std::vector<uint32_t> px(n);
  // Multiplying by an odd number keeps different indices different under a mask of low bits, as
  // long as the mask has room: 20 colours stay 20 at 8 bits, but at most 16 are left at 4 bits.
  for (auto& p : px) p = (rng() % colours) * 0x9E3779B1u & mask;
  // Long horizontal stretches too.
  for (std::size_t i = 1; i < n; ++i)
    if (rng() % 3 == 0) px[i] = px[i - 1];
  return px;
}

TEST_F(Encoder, OutputIsTheSameAtEveryDebugLevel) {
  std::mt19937 rng(11);
  for (int16_t depth : {4, 8, 15, 24}) {
    std::vector<uint32_t> px = RandomPixels(rng, 37 * 23, 20, depth == 4 ? 0xF : depth == 8 ? 0xFF : 0xFFFFFF);
    std::string files[3];
    std::string messages[3];
    for (int16_t level : {0, 1, 2}) {
      debugLevel = level;
      Pixels(depth, 37, 23, px);
      files[level] = last.file;
      messages[level] = last.messages;
    }
    EXPECT_EQ(files[0], files[2]) << depth;
    EXPECT_EQ(files[1], files[2]) << depth;
    // At levels 0 and 1 the row numbers must be all that is printed; the traces belong to level 2.
    std::string progress;
    for (int y = 0; y < 23; ++y) progress += "\r[" + std::to_string(y) + "]";
    EXPECT_EQ(messages[0], progress);
    EXPECT_EQ(messages[1], progress);
    EXPECT_NE(messages[2].find("col="), std::string::npos);
    EXPECT_NE(messages[2].find("len="), std::string::npos);
    EXPECT_NE(messages[2].find("\nchainLine "), std::string::npos);
    EXPECT_NE(messages[2].find("write "), std::string::npos);
  }
}

TEST_F(Encoder, WritesReleaseTheEncodersMemory) {
  test::CaptureMessages capture;
  auto w = pic::Open(path, test::WriterImage(9, 5, 0, 0), pic::Options{.depth = 16, .reporter = &PrintingReporter()}).record;
  ASSERT_TRUE(w);
  test::MemImage img = test::MakeImage(24, 9, 5, std::vector<uint32_t>(45, 0x808080));
  ASSERT_TRUE(pic::InitWrtCol(*w).ok());
  ASSERT_TRUE(pic::Encode(*w, img).ok());
  // The bitmap and the row table are gone once Encode returns, while the cache and the conversion
  // row remain until the record goes.
  EXPECT_TRUE(w->chainMap.empty());
  EXPECT_TRUE(w->lineTable.empty());
  EXPECT_EQ(w->colCache.size(), 128u);
  // One row of 24-bit pixels: 9 × 3 bytes.
  EXPECT_EQ(w->convRow.size(), 27u);
  EXPECT_EQ(w->mapRowBytes, 2);
  EXPECT_EQ(w->ringLines, 5);
  EXPECT_EQ(img.next, 5u);
  w.reset();
}

// A 3 × 10 image in one colour: with every row in memory its first run's
// chain reaches the bottom; a ring of four rows stops it after three steps.
class Ring : public Encoder {
 protected:
  std::vector<uint32_t> flat = std::vector<uint32_t>(30, 9);
  // Encodes once with nothing failing and takes off the ten row buffers: 14 - 10 = 4. So
  // allocation Measure() + n is the buffer of the nth row.
  long Measure() {
    Pixels(8, 3, 10, flat);
    return last.encodeAllocs - 10;  // allocations before the first row buffer
  }
};

// Nine steps lead down to row 9. The length 1110 1111 has k = 4 and suffix 15, so 15 + 15 = 30
// pixels, the whole image in one run.
TEST_F(Ring, FullMemoryChainReachesTheBottom) {
  EXPECT_EQ(Pixels(8, 3, 10, flat),
            PackStream("00 00001001 1 10 10 10 10 10 10 10 10 10 000 1110 1111"));
  EXPECT_EQ(last.encodeAllocs, 4 + 10) << "cache, bitmap, row table, chain bits' table, one buffer per row";
}

TEST_F(Ring, FourBuffersWarnAndShortenTheChains) {
  long before = Measure();
  debugLevel = 2;
  // The fifth row buffer fails, and the encoder goes on with the four it has.
  Pixels(8, 3, 10, flat, {.failAt = before + 5});
  // The shorter chain costs no second run: the rows it misses have the colour of the run around
  // them, so the length is still 30.
  EXPECT_EQ(last.file.substr(last.header),
            PackStream("00 00001001 1 10 10 10 000 1110 1111"));
  std::string m = last.messages;
  EXPECT_EQ(m.substr(0, m.find('\r')), test::Sjis("メモリが足りないので若干?圧縮率が落ちます(4行分確保)\n"));
  EXPECT_NE(m.find("\r<0>\r<1>\r<2>\r<3>-("), std::string::npos);
  // After the first four, rows are read one at a time as the ring moves on, and their trace ends
  // in a newline instead of starting with \r.
  EXPECT_EQ(m.find("\r<4>"), std::string::npos);
  for (int row = 4; row < 10; ++row)
    EXPECT_NE(m.find("<" + std::to_string(row) + ">\n"), std::string::npos) << row;
  EXPECT_NE(m.find("\nchainLine 3\n"), std::string::npos);
}

TEST_F(Ring, ThreeBuffersAreNotEnough) {
  long before = Measure();
  test::CaptureMessages capture;
  auto w = pic::Open(path, GreyImage(3, 10), pic::Options{.depth = 8, .type0 = true, .reporter = &PrintingReporter()}).record;
  ASSERT_TRUE(w);
  test::MemImage img = test::MakeImage(8, 3, 10, flat);
  ASSERT_TRUE(pic::InitWrtCol(*w).ok());
  // The fourth row buffer fails, which leaves three, one fewer than the encoder accepts. It gives
  // up before it reads a row.
  alloc_seam::FailAt(before + 4, true);
  const Status s = pic::Encode(*w, img);
  alloc_seam::Reset();
  EXPECT_EQ(s.fault, Fault::kOutOfMemory);
  EXPECT_EQ(test::StatusText(s), test::Sjis("メモリがたりません\n"));
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(img.next, 0u);
  w.reset();
  EXPECT_EQ(test::ReadFile(path), "") << "nothing written";
}

TEST_F(Ring, BitmapOrTableThatCannotBeAllocatedIsOutOfMemory) {
  for (long nth : {2, 3, 4}) {
    test::CaptureMessages capture;
    auto w = pic::Open(path, GreyImage(3, 10), pic::Options{.depth = 8, .type0 = true, .reporter = &PrintingReporter()}).record;
    ASSERT_TRUE(w);
    test::MemImage img = test::MakeImage(8, 3, 10, flat);
    ASSERT_TRUE(pic::InitWrtCol(*w).ok());
    alloc_seam::FailAt(nth);
    const Status s = pic::Encode(*w, img);
    EXPECT_EQ(s.fault, Fault::kOutOfMemory);
    // Allocation 2 is the chain map, 1 byte for each of 10 rows. Allocations 3 and 4 are both
    // tables of 10 pointers, so their messages look the same.
    std::string what = nth == 2 ? "(1*10)" : "(10*" + std::to_string(sizeof(uint8_t*)) + ")";
    EXPECT_EQ(capture.Text(), "") << "nothing is printed";
    EXPECT_EQ(test::StatusText(s), test::Sjis("必要なメモリ" + what + "を確保できないよお(T^T)\nメモリがたりません\n"));
    EXPECT_EQ(img.next, 0u);
    w.reset();
  }
}

TEST_F(Ring, CacheIsTheFirstAllocation) {
  test::CaptureMessages capture;
  auto w = pic::Open(path, GreyImage(3, 10), pic::Options{.depth = 8, .type0 = true, .reporter = &PrintingReporter()}).record;
  ASSERT_TRUE(w);
  test::MemImage img = test::MakeImage(8, 3, 10, flat);
  ASSERT_TRUE(pic::InitWrtCol(*w).ok());
  // The count starts after InitWrtCol, so the cache's 128 entries are allocated within Encode.
  alloc_seam::FailAt(1);
  const Status s = pic::Encode(*w, img);
  EXPECT_EQ(s.fault, Fault::kOutOfMemory);
  EXPECT_EQ(capture.Text(), "") << "nothing is printed";
  EXPECT_EQ(test::StatusText(s), test::Sjis("必要なメモリ(128*" + std::to_string(sizeof(pic::ColCacheEntry)) +
                                        ")を確保できないよお(T^T)\n"));
  w.reset();
}

TEST_F(Encoder, WriteErrorOnTheLastBytes) {
  for (int16_t level : {0, 2}) {
    test::CaptureMessages capture;
    // On Linux /dev/full can be opened, but each write to it fails with ENOSPC. The output of this
    // image fits in the buffer, so the failure shows at the final write, after both rows.
    auto w = pic::Open("/dev/full", GreyImage(2, 2), pic::Options{.depth = 8, .type0 = true, .trace = level == 2, .reporter = &PrintingReporter()}).record;
    ASSERT_TRUE(w);
    test::MemImage img = test::MakeImage(8, 2, 2, {5, 5, 7, 5});
    ASSERT_TRUE(pic::InitWrtCol(*w).ok());
    const Status s = pic::Encode(*w, img);
    EXPECT_EQ(s.fault, Fault::kWriteFailed);
    EXPECT_EQ(s.sysError, ENOSPC);
    EXPECT_EQ(test::StatusText(s), test::Sjis("PIC出力で書込みエラー: No space left on device\n"));
    std::string text = capture.Text();
    if (level == 0) {
      EXPECT_EQ(text, "\r[0]\r[1]");
    } else {
      // 539 bytes were asked for and none were taken. The pixel data are 5 of them, as in the
      // first test with these pixels.
      const std::string last = "len=2\nwrite 539->0\n";
      ASSERT_GE(text.size(), last.size());
      EXPECT_EQ(text.substr(text.size() - last.size()), last) << "the write's trace comes last";
    }
    w.reset();
  }
}

TEST_F(Encoder, WriteErrorInTheMiddle) {
  test::CaptureMessages capture;
  auto w = pic::Open("/dev/full", test::WriterImage(200, 200, 0, 0), pic::Options{.depth = 24, .reporter = &PrintingReporter()}).record;
  ASSERT_TRUE(w);
  std::mt19937 rng(3);
  // With so many colours nearly every new pixel is a cache miss. About two thirds of the 40000
  // pixels start a run of at least 28 bits, which makes some 93000 bytes, enough to force a write
  // before the end.
  test::MemImage img = test::MakeImage(24, 200, 200, RandomPixels(rng, 40000, 1u << 24, 0xFFFFFF));
  ASSERT_TRUE(pic::InitWrtCol(*w).ok());
  const Status s = pic::Encode(*w, img);
  EXPECT_EQ(s.fault, Fault::kWriteFailed);
  EXPECT_EQ(s.sysError, ENOSPC);
  EXPECT_EQ(test::StatusText(s), test::Sjis("PIC出力で書込みエラー: No space left on device\n"));
  std::string text = capture.Text();
  EXPECT_EQ(text.find("\r[199]"), std::string::npos) << "a full buffer fails before the last row";
  EXPECT_EQ(text.substr(0, 4), "\r[0]");
  // The encoder prints no error itself; the text is found in the returned status alone.
  EXPECT_EQ(text.back(), ']') << "a row number is the last thing printed";
  w.reset();
}

}  // namespace
}  // namespace tovix
