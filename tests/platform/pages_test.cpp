#include "platform/buffer_pool.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/mem.h"

namespace tovix {
namespace {

// The row buffers' pool: zero-filled buffers one behind the other, each one
// allocation of the seam, refused where the seam refuses it.
TEST(BufferPool, BuffersAreZeroedAndCountedOneByOne) {
  alloc_seam::FailAt(3);
  platform::BufferPool pool(4, 13);
  if (!pool.HasRoom()) GTEST_SKIP() << "no pool block in this build";
  std::vector<uint8_t*> got;
  for (int b = 0; b < 4; ++b) got.push_back(pool.Take());
  EXPECT_EQ(alloc_seam::Count(), 4);
  EXPECT_EQ(got[2], nullptr);
  EXPECT_TRUE(pool.HasRoom());  // a refused buffer is not used up
  for (int b : {0, 1, 3}) {
    ASSERT_NE(got[b], nullptr) << b;
    for (int k = 0; k < 13; ++k) EXPECT_EQ(got[b][k], 0) << b << " " << k;
    std::memset(got[b], 0xAB, 13);
  }
  EXPECT_EQ(got[1], got[0] + 13);
  EXPECT_EQ(got[3], got[1] + 13);
  EXPECT_EQ(got[0][12], 0xAB);
  pool.Release();
  EXPECT_FALSE(pool.HasRoom());
}

// Whether the page holding p is resident: a block the system has just
// given is not until it is written; a block kept from an earlier pool is.
bool Resident(const uint8_t* p) {
  const long page = sysconf(_SC_PAGESIZE);
  auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(page - 1));
  unsigned char in = 0;
  return mincore(start, 1, &in) == 0 && (in & 1) != 0;
}

// A pool given back on a thread leaves its block to the next pool of that
// thread when it is small and the next one fits it without being less than
// half of it; the buffers then come cleared. Each case on a thread of its
// own, so that nothing kept before takes part.
struct KeepCase {
  const char* what;
  std::size_t firstBytes, secondBytes;
  bool kept;
  friend void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.what; }
};

class PoolKeep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(PoolKeep, TheNextPoolTakesTheBlockWhereItFits) {
  const KeepCase& c = GetParam();
  constexpr std::size_t kSize = 4096;
  bool hasBlock = true, resident = false, cleared = true;
  std::thread([&] {
    {
      platform::BufferPool first(c.firstBytes / kSize, kSize);
      if (!first.HasRoom()) {
        hasBlock = false;
        return;
      }
      for (std::size_t b = 0; b < c.firstBytes / kSize; ++b) std::memset(first.Take(), 0xAB, kSize);
    }
    platform::BufferPool second(c.secondBytes / kSize, kSize);
    std::vector<uint8_t*> got;
    for (std::size_t b = 0; b < c.secondBytes / kSize; ++b) got.push_back(second.Take());
    resident = Resident(got.front()) && Resident(got.back());
    for (uint8_t* p : got) {
      for (std::size_t k = 0; k < kSize; ++k) cleared = cleared && p[k] == 0;
    }
  }).join();
  if (!hasBlock) GTEST_SKIP() << "no pool block in this build";
  EXPECT_EQ(resident, c.kept);
  EXPECT_TRUE(cleared);
}

constexpr std::size_t kKeep = platform::BufferPool::kKeepBytes;
INSTANTIATE_TEST_SUITE_P(
    PoolKeep, PoolKeep,
    ::testing::Values(KeepCase{"same_size", 64 << 10, 64 << 10, true},
                      KeepCase{"smaller_by_half", 64 << 10, 32 << 10, true},
                      KeepCase{"less_than_half", 64 << 10, 28 << 10, false},
                      KeepCase{"larger", 64 << 10, 68 << 10, false},
                      KeepCase{"at_the_limit", kKeep, kKeep, true},
                      KeepCase{"beyond_the_limit", kKeep + 4096, kKeep + 4096, false}),
    [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace tovix
