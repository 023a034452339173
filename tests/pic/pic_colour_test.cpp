/*
 * Checks how the PIC writer turns colours into bits: which fetch and write routines each depth
 * gets, what the 128-entry colour cache writes, and how pixels are read from the rows. The cache
 * is an array whose entries are linked in a circle by next and prev, with cacheHead at the most
 * recent entry and the least recent one right after it. A hit writes a 1 and a seven-bit index and
 * makes that entry the head; a miss writes a 0 and the colour in depth bits and overwrites the
 * least recent entry. Short sequences worked by hand come first, then long random ones compared
 * with CacheModel.
 */
#include "app/report.h"
#include "app/texts.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/mem.h"
#include "pic/pic_test_util.h"
#include "pic/pic_writer.h"
#include "support/test_support.h"

namespace tovix {
namespace {

using test::Bits;
using test::StreamBits;

// Holds one writer and the count of its bits already looked at, so a test can check the output of
// each write on its own.
class ColourWriter : public ::testing::Test {
 protected:
  ColourWriter() { w.reporter = &PrintingReporter(); }
  // The depth has to be set before InitWrtCol, which chooses the routines from it.
  void Start(int16_t depth) {
    w.depth = depth;
    ASSERT_TRUE(pic::InitBuf(w, pic::kPicBufSize).ok());
    ASSERT_TRUE(pic::InitWrtCol(w).ok());
    ASSERT_TRUE(pic::InitColCache(w).ok());
  }
  // Bits written since the last call.
  std::string Taken() {
    // StreamBits gives the whole stream from its start, so the part already seen is cut off. Tests
    // also call this just to discard the bits of their preparation.
    std::string all = StreamBits(w);
    std::string fresh = all.substr(seen);
    seen = all.size();
    return fresh;
  }
  pic::Writer w;
  std::size_t seen = 0;
};

TEST_F(ColourWriter, RoutinesByDepth) {
  struct Case {
    int16_t depth;
    pic::GetColFn get;
    pic::WrtColFn wrt;
  };
  // Depths 4 and 8 hold palette indexes and are written raw. Depths 12, 15 and 16 share the 16-bit
  // fetch and go through the cache, as 24 does.
  for (Case c : {Case{4, pic::GetCol4, pic::WrtColRaw}, Case{8, pic::GetCol8, pic::WrtColRaw},
                 Case{12, pic::GetCol16, pic::WrtColCache}, Case{15, pic::GetCol16, pic::WrtColCache},
                 Case{16, pic::GetCol16, pic::WrtColCache}, Case{24, pic::GetCol24, pic::WrtColCache}}) {
    pic::Writer x;
    x.depth = c.depth;
    ASSERT_TRUE(pic::InitWrtCol(x).ok());
    EXPECT_EQ(x.getCol, c.get) << c.depth;
    EXPECT_EQ(x.wrtCol, c.wrt) << c.depth;
  }
}

TEST_F(ColourWriter, OtherDepthsAreAProgramError) {
  for (int16_t depth : {0, 1, 2, 7, 9, 14, 17, 32, -8}) {
    test::CaptureMessages capture;
    pic::Writer x;
    x.depth = depth;
    const Status s = pic::InitWrtCol(x);
    EXPECT_EQ(s.fault, Fault::kProgramError) << depth;
    ASSERT_FALSE(s.message.empty());
    EXPECT_STREQ(TextOf(s.message.id), "PRGERR:PIC_InitWrtCol\n");
    // A rejected depth leaves both routines null, so no pair for another depth is left in place.
    EXPECT_EQ(x.getCol, nullptr);
    EXPECT_EQ(x.wrtCol, nullptr);
    EXPECT_EQ(capture.Text(), "") << "the caller prints it";
  }
}

TEST_F(ColourWriter, FreshCacheIsACircleOfZeros) {
  Start(24);
  ASSERT_EQ(w.colCache.size(), 128u);
  EXPECT_EQ(w.cacheHead, 0);
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(w.colCache[i].col, 0u);
    EXPECT_EQ(w.colCache[i].next, (i + 1) % 128);
    // Adding 127 is stepping back by one modulo 128 without going negative: entry 0 has 127 before
    // it.
    EXPECT_EQ(w.colCache[i].prev, (i + 127) % 128);
  }
}

TEST_F(ColourWriter, CacheThatCannotBeAllocatedIsOutOfMemory) {
  w.depth = 24;
  ASSERT_TRUE(pic::InitBuf(w, pic::kPicBufSize).ok());
  test::CaptureMessages capture;
  // Armed only after InitBuf has succeeded, so that the failure falls on the cache and not on the
  // output buffer.
  alloc_seam::FailAt(1);
  const Status s = pic::InitColCache(w);
  EXPECT_EQ(s.fault, Fault::kOutOfMemory);
  EXPECT_TRUE(w.colCache.empty());
  EXPECT_EQ(capture.Text(), "") << "nothing is printed";
  EXPECT_EQ(test::StatusText(s), test::Sjis("必要なメモリ(128*" + std::to_string(sizeof(pic::ColCacheEntry)) +
                                        ")を確保できないよお(T^T)\n"));
}

TEST_F(ColourWriter, FirstColourZeroIsAHitOnTheHead) {
  for (int16_t depth : {12, 15, 16, 24}) {
    pic::Writer x;
    x.depth = depth;
    ASSERT_TRUE(pic::InitBuf(x, pic::kPicBufSize).ok());
    ASSERT_TRUE(pic::InitWrtCol(x).ok());
    ASSERT_TRUE(pic::InitColCache(x).ok());
    // Every fresh entry holds 0, so the search stops at index 0, which is already the head. The
    // code is eight bits at each of these depths, and the links stay as they were.
    pic::WrtColCache(x, 0);
    EXPECT_EQ(StreamBits(x), Bits("1 0000000")) << depth;
    EXPECT_EQ(x.cacheHead, 0);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(x.colCache[i].next, (i + 1) % 128);
  }
}

TEST_F(ColourWriter, NewColourGoesIntoEntryOne) {
  Start(24);
  // The fresh head is entry 0, so the least recent entry is the next one, 1.
  pic::WrtColCache(w, 0xFF0000);
  EXPECT_EQ(Taken(), Bits("0 111111110000000000000000"));
  EXPECT_EQ(w.cacheHead, 1);
  EXPECT_EQ(w.colCache[1].col, 0xFF0000u);
}

TEST_F(ColourWriter, SixteenBitSequence) {
  Start(16);
  pic::WrtColCache(w, 0x1234);
  EXPECT_EQ(Taken(), Bits("0 0001001000110100"));
  pic::WrtColCache(w, 0x0000);
  EXPECT_EQ(Taken(), Bits("1 0000000"));
  EXPECT_EQ(w.cacheHead, 0);
  pic::WrtColCache(w, 0x1234);
  EXPECT_EQ(Taken(), Bits("1 0000001"));
  EXPECT_EQ(w.cacheHead, 1);
  // The two hits only swapped entries 0 and 1 at the recent end, so the least recent entry is
  // still 2 and the miss goes there.
  pic::WrtColCache(w, 0x5678);
  EXPECT_EQ(Taken(), Bits("0 0101011001111000"));
  EXPECT_EQ(w.cacheHead, 2);
  EXPECT_EQ(w.colCache[2].col, 0x5678u);
}

TEST_F(ColourWriter, HitOnTheHeadChangesNothing) {
  Start(15);
  pic::WrtColCache(w, 0x7FFF);
  std::vector<pic::ColCacheEntry> before = w.colCache;
  Taken();
  pic::WrtColCache(w, 0x7FFF);
  EXPECT_EQ(Taken(), Bits("1 0000001"));
  EXPECT_EQ(w.cacheHead, 1);
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(w.colCache[i].next, before[i].next);
    EXPECT_EQ(w.colCache[i].prev, before[i].prev);
  }
}

TEST_F(ColourWriter, MissesFillEntriesOneToLastThenEntryZero) {
  Start(24);
  for (uint32_t k = 1; k <= 127; ++k) {
    pic::WrtColCache(w, 0x100 + k);
    ASSERT_EQ(w.cacheHead, int16_t(k));
  }
  Taken();
  // Entry 0 still holds colour 0.
  pic::Writer copy;
  copy.depth = 24;
  ASSERT_TRUE(pic::InitBuf(copy, pic::kPicBufSize).ok());
  // The probe runs on a copy because a hit on entry 0 in w would make it the most recent, and the
  // next miss would take entry 1 instead.
  copy.colCache = w.colCache;
  copy.cacheHead = w.cacheHead;
  pic::WrtColCache(copy, 0);
  EXPECT_EQ(StreamBits(copy), Bits("1 0000000"));
  // The next miss takes entry 0, and colour 0 is then a miss.
  pic::WrtColCache(w, 0xABCDEF);
  EXPECT_EQ(w.cacheHead, 0);
  EXPECT_EQ(w.colCache[0].col, 0xABCDEFu);
  Taken();
  // Entry 1 held 0x101, the oldest colour left; it is overwritten, while 0xABCDEF stays in entry 0
  // and hits below.
  pic::WrtColCache(w, 0);
  EXPECT_EQ(Taken(), Bits("0 000000000000000000000000"));
  EXPECT_EQ(w.cacheHead, 1) << "the oldest entry is reused";
  pic::WrtColCache(w, 0xABCDEF);
  EXPECT_EQ(Taken(), Bits("1 0000000"));
}

TEST_F(ColourWriter, LowestIndexWinsOverRecency) {
  Start(24);
  pic::WrtColCache(w, 0x111111);  // entry 1
  pic::WrtColCache(w, 0);         // hit at 0: 0 becomes the head
  Taken();
  pic::WrtColCache(w, 0x222222);  // miss: the oldest entry, 2
  EXPECT_EQ(w.cacheHead, 2);
  // Colour 0 still stands in entries 0 and 3..127; the search takes index 0.
  Taken();
  pic::WrtColCache(w, 0);
  EXPECT_EQ(Taken(), Bits("1 0000000"));
}

// The cache as a plain recency list: most recent at the back. Hits move to
// the back, a miss reuses the front. Index search from 0 upwards.
struct CacheModel {
  uint32_t col[128] = {};
  std::vector<int> order;  // least recent first
  // The same order as a fresh circle with its head at 0: entry 1 is reused first and entry 0 last.
  CacheModel() {
    for (int i = 1; i < 128; ++i) order.push_back(i);
    order.push_back(0);
  }
  std::string Write(uint32_t c, int depth) {
    // std::find gives the end when the colour is absent, so 128 means a miss. On a fresh model at
    // depth 12, 0xABC misses, yields 0 and 101010111100, and lands in entry 1; written again it
    // yields 1 and 0000001.
    int i = int(std::find(col, col + 128, c) - col);
    std::string bits;
    if (i < 128) {
      bits = "1";
      for (int b = 6; b >= 0; --b) bits += (i >> b & 1) ? '1' : '0';
      // Each index stands in the list exactly once, so this search succeeds, and moving the index
      // to the back keeps that true.
      order.erase(std::find(order.begin(), order.end(), i));
      order.push_back(i);
    } else {
      bits = "0";
      for (int b = depth - 1; b >= 0; --b) bits += (c >> b & 1) ? '1' : '0';
      int e = order.front();
      order.erase(order.begin());
      order.push_back(e);
      col[e] = c;
    }
    return bits;
  }
};

void ExpectCircle(const pic::Writer& w, const CacheModel& m) {
  // next of the head is the least recent; following next gives the model's order.
  int e = w.cacheHead;
  for (int k = 0; k < 128; ++k) {
    int n = w.colCache[e].next;
    ASSERT_EQ(w.colCache[n].prev, e);
    e = n;
    ASSERT_EQ(e, m.order[k]) << "place " << k;
  }
  // After 128 steps the walk must be back at the head, which shows one closed circle through all
  // the entries.
  ASSERT_EQ(e, w.cacheHead);
}

TEST_F(ColourWriter, MatchesARecencyListOverLongSequences) {
  for (int16_t depth : {12, 15, 16, 24}) {
    // Palettes of 5 and 100 colours fit in the cache, so mostly hits follow; 140 and 1000 exceed
    // it and make entries be reused.
    for (uint32_t palette : {5u, 100u, 140u, 1000u}) {
      pic::Writer x;
      x.depth = depth;
      ASSERT_TRUE(pic::InitBuf(x, pic::kPicBufSize).ok());
      ASSERT_TRUE(pic::InitColCache(x).ok());
      CacheModel model;
      // The seed depends only on depth and palette, so a failing sequence comes out the same on
      // the next run.
      std::mt19937 rng(depth * 1000 + palette);
      std::string want;
      for (int i = 0; i < 1500; ++i) {
        // The multiplier is odd and the modulus a power of two, so different picks stay different
        // colours while being spread over the whole depth.
        uint32_t c = (rng() % palette) * 2654435761u % (1u << depth);
        want += model.Write(c, depth);
        pic::WrtColCache(x, c);
        // Checked after every write, so a divergence stops at the step that caused it instead of
        // showing only in the final bits.
        ASSERT_EQ(x.cacheHead, model.order.back());
      }
      EXPECT_EQ(StreamBits(x), want) << depth << " " << palette;
      ExpectCircle(x, model);
    }
  }
}

TEST_F(ColourWriter, CacheTraces) {
  Start(24);
  w.trace = true;
  test::CaptureMessages capture;
  pic::WrtColCache(w, 0xFF0000);
  pic::WrtColCache(w, 0);
  pic::WrtColCache(w, 0xFF0000);
  pic::WrtColCache(w, 0x12);
  // A miss prints the depth after the p and a hit does not. The colour 0 hits at once because
  // fresh entries hold it.
  EXPECT_EQ(capture.Text(), "p24[ff0000]\np[000000]\np[ff0000]\np24[000012]\n");
  for (int16_t level : {0, 1}) {
    w.trace = level == 2;
    test::CaptureMessages quiet;
    // The first write of 0x34 is a miss and the later ones are hits, so both paths are shown to
    // print nothing with tracing off.
    pic::WrtColCache(w, 0x34);
    pic::WrtColCache(w, 0x34);
    EXPECT_EQ(quiet.Text(), "");
  }
}

TEST_F(ColourWriter, SixteenBitPrefixOnlyAtTwelveFifteenSixteen) {
  Start(12);
  // A miss at depth 12 writes twelve colour bits after the 0, not padded to sixteen, although the
  // pixel is fetched as 16 bits.
  pic::WrtColCache(w, 0xABC);
  EXPECT_EQ(Taken(), Bits("0 101010111100"));
}

TEST_F(ColourWriter, PaletteIndexesAsTheyAre) {
  Start(4);
  // Raw writes have no flag bit and no memory, so a repeated index costs its full width again.
  pic::WrtColRaw(w, 0xA);
  pic::WrtColRaw(w, 0xA);
  pic::WrtColRaw(w, 0x3);
  EXPECT_EQ(Taken(), Bits("1010 1010 0011"));
  pic::Writer x;
  x.depth = 8;
  ASSERT_TRUE(pic::InitBuf(x, pic::kPicBufSize).ok());
  pic::WrtColRaw(x, 0xC5);
  pic::WrtColRaw(x, 0xC5);
  EXPECT_EQ(StreamBits(x), Bits("11000101 11000101"));
}

TEST(Fetchers, ReadTheRowOfTheirLine) {
  std::vector<uint8_t> row0{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  std::vector<uint8_t> row1{0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54};
  pic::Writer w;
  w.reporter = &PrintingReporter();
  w.lineTable = {row0.data(), row1.data()};
  EXPECT_EQ(pic::GetCol4(w, 0, 0), 0x1u);
  EXPECT_EQ(pic::GetCol4(w, 1, 0), 0x2u);
  EXPECT_EQ(pic::GetCol4(w, 2, 0), 0x3u);
  // Two pixels share a byte, the even one in the high half: pixel 11 is the low half of byte 5,
  // 0x54, which gives 4.
  EXPECT_EQ(pic::GetCol4(w, 11, 1), 0x4u);
  EXPECT_EQ(pic::GetCol8(w, 0, 0), 0x12u);
  EXPECT_EQ(pic::GetCol8(w, 5, 1), 0x54u);
  uint16_t v;
  // The expected value is copied from the same bytes, pixel 2 starting at byte 4, so the check
  // holds in either byte order.
  std::memcpy(&v, row1.data() + 4, 2);
  EXPECT_EQ(pic::GetCol16(w, 2, 1), v);
  std::memcpy(&v, row0.data(), 2);
  EXPECT_EQ(pic::GetCol16(w, 0, 0), v);
  // The first of the three bytes becomes the highest, whatever the machine's byte order.
  EXPECT_EQ(pic::GetCol24(w, 0, 0), 0x123456u);
  EXPECT_EQ(pic::GetCol24(w, 1, 1), 0x987654u);
}

}  // namespace
}  // namespace tovix
