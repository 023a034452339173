// The rules of pic/pic_format.h on their own: the chain codes as written
// down, the length code against its reading, the cache routines against a
// list of entries in order of use, the packings field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pic/pic_format.h"

namespace tovix {
namespace {

namespace pf = pic_format;

std::string CodeBits(int bits, uint32_t code) {
  std::string s;
  for (int i = bits - 1; i >= 0; --i) s += char('0' + (code >> i & 1));
  return s;
}

TEST(PicFormat, ChainCodesAreTheStepsInTheOrderTried) {
  struct Want {
    int dx;
    const char* code;
  };
  const Want kWant[] = {{0, "10"}, {1, "11"}, {-1, "01"}, {2, "0011"}, {-2, "0010"}};
  ASSERT_EQ(pf::kChainStepCount, 5);
  for (int i = 0; i < pf::kChainStepCount; ++i) {
    EXPECT_EQ(pf::kChainSteps[i].dx, kWant[i].dx) << i;
    EXPECT_EQ(CodeBits(pf::kChainSteps[i].bits, pf::kChainSteps[i].code), kWant[i].code) << i;
  }
  EXPECT_EQ(CodeBits(pf::kChainEnd.bits, pf::kChainEnd.code), "000");
  EXPECT_EQ(pf::kChainCodeMaxBits, 4);
  EXPECT_EQ(pf::kChainReach, 2);
}

// Reads a code as a decoder does: ones up to a zero, then the suffix.
uint32_t ReadLen(uint64_t code, int bits) {
  int ones = 0;
  while (code >> (bits - 1 - ones) & 1) ++ones;
  const int k = pf::LenSuffixBits(ones);
  EXPECT_EQ(bits, ones + 1 + k);
  return pf::LenFromSuffix(k, uint32_t(code & ((uint64_t(1) << k) - 1)));
}

TEST(PicFormat, LengthCodeReadsBackAtEveryWidth) {
  std::vector<uint32_t> lengths = {1, 2, 3, 6, 7, 1000, pf::kMaxLen};
  for (int k = 1; k <= pf::kMaxLenBits; ++k) {
    const uint32_t first = (uint32_t(1) << k) - 1;  // the first length of k suffix bits
    lengths.insert(lengths.end(), {first, first + 1, 2 * first});
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) lengths.push_back(1 + rng() % pf::kMaxLen);
  for (uint32_t a : lengths) {
    const int k = pf::LenBits(a);
    ASSERT_GE(k, 1) << a;
    ASSERT_LE(k, pf::kMaxLenBits) << a;
    ASSERT_EQ(pf::LenPrefix(k), ((uint32_t(1) << (k - 1)) - 1) << 1) << "k - 1 ones and a zero, " << a;
    ASSERT_LT(pf::LenSuffix(a, k), uint32_t(1) << k) << a;
    const uint64_t code = uint64_t(pf::LenPrefix(k)) << k | pf::LenSuffix(a, k);
    if (2 * k <= 32) {
      ASSERT_EQ(code, pf::LenCode(a)) << a;
    }
    ASSERT_EQ(ReadLen(code, 2 * k), a) << a;
  }
  EXPECT_EQ(CodeBits(2, pf::LenCode(1)), "00");
  EXPECT_EQ(CodeBits(4, pf::LenCode(6)), "1011");
  EXPECT_EQ(CodeBits(6, pf::LenCode(7)), "110000");
}

// A cache laid out as a writer of its own might: entries holding their
// links, reached through a pointer of another type than the head.
struct Entry {
  int32_t next, prev;
};
struct EntryLinks {
  Entry* e;
  int32_t& Next(int i) const { return e[i].next; }
  int32_t& Prev(int i) const { return e[i].prev; }
};

// The entries from the most recent back, following prev from the head,
// after checking that next undoes prev all around.
std::vector<int> OrderOfUse(const std::array<Entry, pf::kColCacheSize>& c, int head) {
  std::vector<int> order;
  int e = head;
  for (int n = 0; n < pf::kColCacheSize; ++n) {
    EXPECT_EQ(c[std::size_t(c[std::size_t(e)].prev)].next, e);
    order.push_back(e);
    e = c[std::size_t(e)].prev;
  }
  EXPECT_EQ(e, head) << "the list closes after every entry";
  return order;
}

TEST(PicFormat, CacheKeepsTheEntriesInOrderOfUse) {
  std::array<Entry, pf::kColCacheSize> c{};
  uint8_t head = 99;
  pf::CacheInit(EntryLinks{c.data()}, head);
  ASSERT_EQ(head, 0);
  // At the start entry 0 is the most recent and entry 1 the least.
  std::vector<int> model;
  for (int e = 0; e < pf::kColCacheSize; ++e) model.push_back((pf::kColCacheSize - e) % pf::kColCacheSize);
  ASSERT_EQ(OrderOfUse(c, head), model);

  std::mt19937 rng(3);
  for (int step = 0; step < 5000; ++step) {
    if (rng() % 3 == 0) {
      const int lru = model.back();
      ASSERT_EQ(pf::CacheEvict(EntryLinks{c.data()}, head), lru) << step;
      model.pop_back();
      model.insert(model.begin(), lru);
    } else {
      // Hits on the head, on its neighbours and on the least recent entry too.
      const int pick = int(rng() % 4);
      const int e = pick == 0 ? model.front() : pick == 1 ? model.back() : pick == 2 ? model[1] : int(rng() % pf::kColCacheSize);
      pf::CacheMoveToFront(EntryLinks{c.data()}, head, e);
      model.erase(std::find(model.begin(), model.end(), e));
      model.insert(model.begin(), e);
    }
    ASSERT_EQ(head, model.front()) << step;
    ASSERT_EQ(OrderOfUse(c, head), model) << step;
  }
}

TEST(PicFormat, CacheHitIsTheFlagAndTheIndex) {
  EXPECT_EQ(pf::kCacheHitBits, 8);
  EXPECT_EQ(CodeBits(pf::kCacheHitBits, pf::CacheHitCode(0)), "10000000");
  EXPECT_EQ(CodeBits(pf::kCacheHitBits, pf::CacheHitCode(127)), "11111111");
  EXPECT_EQ(CodeBits(pf::kCacheHitBits, pf::CacheHitCode(5)), "10000101");
  EXPECT_EQ(pf::kCacheMiss, 0u);
}

struct PackCase {
  const char* name;
  uint32_t (*pack)(uint32_t g, uint32_t r, uint32_t b);
  const pf::ColourLayout* layout;
  uint32_t allBits;  // the bits a value of this depth uses
};

uint32_t Pack12(uint32_t g, uint32_t r, uint32_t b) { return pf::PackColour12(g, r, b); }
uint32_t Pack15(uint32_t g, uint32_t r, uint32_t b) { return pf::PackColour15(g, r, b); }
uint32_t Pack16(uint32_t g, uint32_t r, uint32_t b) { return pf::PackColour16(g, r, b); }
uint32_t Pack24(uint32_t g, uint32_t r, uint32_t b) { return pf::PackColour24(g, r, b); }
uint32_t PackWord(uint32_t g, uint32_t r, uint32_t b) { return pf::PackPaletteWord(g, r, b); }

// Each component lands in its own field, and together they fill the value.
TEST(PicFormat, PackingsPutEachComponentInItsField) {
  const PackCase kCases[] = {
      {"12", Pack12, &pf::kColour12, 0x0FFF},    {"15", Pack15, &pf::kColour15, 0x7FFF},
      {"16", Pack16, &pf::kColour16, 0xFFFF},    {"24", Pack24, &pf::kColour24, 0xFFFFFF},
      {"palette word", PackWord, &pf::kPaletteWord, 0xFFFE},
  };
  for (const PackCase& c : kCases) {
    uint32_t seen = 0;
    for (uint32_t v = 0; v < 256; ++v) {
      const pf::ColourLayout& l = *c.layout;
      const uint32_t g = c.pack(v, 0, 0), r = c.pack(0, v, 0), b = c.pack(0, 0, v);
      ASSERT_EQ(pf::UnpackField(l.g, g), v >> (8 - l.g.bits)) << c.name << " green " << v;
      ASSERT_EQ(pf::UnpackField(l.r, r), v >> (8 - l.r.bits)) << c.name << " red " << v;
      ASSERT_EQ(pf::UnpackField(l.b, b), v >> (8 - l.b.bits)) << c.name << " blue " << v;
      ASSERT_EQ(pf::UnpackField(l.g, r | b), 0u) << c.name;
      ASSERT_EQ(c.pack(v, v, v), g | r | b) << c.name;
      seen |= c.pack(v, v, v);
    }
    EXPECT_EQ(seen, c.allBits) << c.name;
  }
  // The intensity bit: green's bit 2, the sixth bit of green as read back.
  EXPECT_EQ(pf::PackColour16(0x04, 0, 0), 0x0001);
  EXPECT_EQ(pf::PackColour16(0xFB, 0, 0), 0xF800);
  for (uint32_t g = 0; g < 256; ++g) EXPECT_EQ(pf::Green16(pf::PackColour16(g, 0xFF, 0xFF)), g >> 2) << g;
}

}  // namespace
}  // namespace tovix
