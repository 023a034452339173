/*
 * Checks which pages platform::ReleasePages gives back to the system for a range of bytes. The
 * fixture maps eight pages and writes them all, so that each is resident and holds a byte other
 * than zero. A released page reads as zero, but reading it brings it back into memory, so the
 * tests ask Resident() before they look at the contents.
 */
#include "platform/page_release.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tovix {
namespace {

// Anonymous pages, each filled with its own byte.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = platform::PageSize();
    void* p = mmap(nullptr, kPages * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    block_ = static_cast<uint8_t*>(p);
    for (std::size_t i = 0; i < kPages; ++i) std::memset(block_ + i * page_, int(0xA0 + i), page_);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stops at its assertion, and block_ is then still null.
    if (block_) munmap(block_, kPages * page_);
  }
  // Which pages the system holds in memory.
  std::vector<bool> Resident() const {
    std::vector<unsigned char> v(kPages);
    EXPECT_EQ(mincore(block_, kPages * page_, v.data()), 0);
    std::vector<bool> r;
    for (unsigned char c : v) r.push_back(c & 1);
    return r;
  }

  static constexpr std::size_t kPages = 8;
  std::size_t page_ = 0;
  uint8_t* block_ = nullptr;
};

TEST_F(Pages, OnlyTheWholePagesInsideTheRangeGoBack) {
  ASSERT_EQ(page_ & (page_ - 1), 0u) << "a power of two";
  // From inside page 1 to inside page 6: pages 2 to 5 lie wholly inside.
  platform::ReleasePages(block_ + page_ + 100, 5 * page_);
  // With pages of 4096 bytes the range runs from 4196 to 24676; the page boundaries inside it go
  // from 8192 to 24576, the start of page 6.
  EXPECT_EQ(Resident(), (std::vector<bool>{true, true, false, false, false, false, true, true}));
  for (std::size_t i = 0; i < kPages; ++i) {
    const bool released = i >= 2 && i <= 5;
    const uint8_t want = released ? 0 : uint8_t(0xA0 + i);
    EXPECT_EQ(block_[i * page_], want) << i;
    EXPECT_EQ(block_[i * page_ + page_ - 1], want) << i;
  }
}

TEST_F(Pages, ARangeWithinOnePageOrEmptyLeavesAll) {
  platform::ReleasePages(block_ + 1, page_ - 1);
  platform::ReleasePages(block_ + 3 * page_, 0);
  platform::ReleasePages(nullptr, 4 * page_);
  EXPECT_EQ(Resident(), std::vector<bool>(kPages, true));
  EXPECT_EQ(block_[1], 0xA0);
}

TEST_F(Pages, AnAlignedRangeGoesBackWhole) {
  platform::ReleasePages(block_, kPages * page_);
  EXPECT_EQ(Resident(), std::vector<bool>(kPages, false));
  EXPECT_EQ(block_[kPages * page_ - 1], 0);
}

}  // namespace
}  // namespace tovix
