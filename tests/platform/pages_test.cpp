#include "platform/pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

}  // namespace
}  // namespace tovix
