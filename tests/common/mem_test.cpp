/*
 * Drives the allocation helpers through a seam that counts allocations and can refuse a chosen
 * one. A test arms it with alloc_seam::FailAt, calls the helpers, then looks at the returned
 * Status, at the target, which a refusal must leave empty, and at the captured messages. The
 * seam's count is shared by the helpers, so the number given to FailAt depends on the order of the
 * calls after it.
 */
#include "common/mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "app/exit.h"
#include "app/print.h"
#include "app/texts.h"
#include "support/test_support.h"

namespace tovix {
namespace {

struct Record {
  int16_t a;
  uint32_t b;
  std::vector<uint8_t> buf;
};

TEST(MemAlloc, IsZeroFilled) {
  std::vector<uint8_t> v;
  ASSERT_TRUE(MemAlloc(v, 7, 3).ok());
  ASSERT_EQ(v.size(), 21u);
  EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; }));
  std::unique_ptr<Record> r;
  ASSERT_TRUE(MemAllocRecord(r).ok());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->a, 0);
  EXPECT_EQ(r->b, 0u);
}

// The text a failure of the seam's allocations tells, as printed.
std::string Told(const Status& status) { return FormatMessage(status.message); }

// A failure prints nothing: it is returned, with the count and the size in
// its message, and what was asked for is left empty.
TEST(MemAlloc, FailureReturnsCountAndSizeAndPrintsNothing) {
  test::CaptureMessages capture;
  alloc_seam::FailAt(1);
  // Not empty at the start, so that the empty vector below shows that MemAlloc cleared it.
  std::vector<uint8_t> v(5);
  const Status s = MemAlloc(v, 640, 3);
  EXPECT_EQ(s.fault, Fault::kNoRecord);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(Told(s), test::Sjis("必要なメモリ(640*3)を確保できないよお(T^T)\n"));
  EXPECT_EQ(capture.Text(), "");
}

TEST(MemAlloc, SeamFailsOnlyTheChosenAllocation) {
  test::CaptureMessages capture;
  // The count runs over the helpers together: MemAlloc is 1, PlainAlloc is 2, MemAllocRecord is 3
  // and refused, and the MemAlloc after it is 4. The make_unique in between does not pass through
  // the seam; it gives r something to lose.
  alloc_seam::FailAt(3);
  std::vector<uint8_t> v;
  EXPECT_TRUE(MemAlloc(v, 1, 1).ok());
  EXPECT_FALSE(PlainAlloc(4).empty());
  std::unique_ptr<Record> r = std::make_unique<Record>();
  const Status s = MemAllocRecord(r);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(Told(s), test::Sjis("必要なメモリ(1*" + std::to_string(sizeof(Record)) + ")を確保できないよお(T^T)\n"))
      << "the record was the third";
  EXPECT_TRUE(MemAlloc(v, 1, 1).ok());
  EXPECT_EQ(alloc_seam::Count(), 4);
  EXPECT_EQ(capture.Text(), "");
}

TEST(MemAlloc, SeamCanFailEveryLaterAllocation) {
  // With true the refusal lasts from the second allocation on, until Reset.
  alloc_seam::FailAt(2, true);
  std::vector<uint8_t> v;
  EXPECT_TRUE(MemAlloc(v, 1, 1).ok());
  EXPECT_FALSE(MemAlloc(v, 1, 1).ok());
  EXPECT_TRUE(PlainAlloc(1).empty());
  std::vector<uint8_t*> pointers;
  const Status s = MemAllocArray(pointers, 5);
  EXPECT_TRUE(pointers.empty());
  EXPECT_EQ(Told(s), test::Sjis("必要なメモリ(5*" + std::to_string(sizeof(uint8_t*)) + ")を確保できないよお(T^T)\n"));
  alloc_seam::Reset();
  EXPECT_TRUE(MemAlloc(v, 1, 1).ok());
}

// The unfilled buffer is one allocation of the seam like the others: whole
// and writable when granted, MemAlloc's failure and null when refused.
TEST(MemAlloc, UnfilledBuffersGoThroughTheSeam) {
  alloc_seam::FailAt(2);
  std::unique_ptr<uint8_t[]> a;
  ASSERT_TRUE(MemAllocUnfilled(a, 5000, 3).ok());
  ASSERT_NE(a, nullptr);
  std::fill(a.get(), a.get() + 15000, uint8_t(0xA5));
  EXPECT_EQ(a[14999], 0xA5);
  std::unique_ptr<uint8_t[]> b;
  EXPECT_EQ(Told(MemAllocUnfilled(b, 70000, 1)), test::Sjis("必要なメモリ(70000*1)を確保できないよお(T^T)\n"));
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(MemAllocUnfilled(b, 1, 1).ok());
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(alloc_seam::Count(), 3);
  alloc_seam::Reset();
  // Nearly 2^64 bytes, so the real allocator refuses after Reset has disarmed the seam; b held a
  // byte before and must be null again.
  EXPECT_EQ(MemAllocUnfilled(b, 0xFFFFFFFFu, 0xFFFFFFFFu).fault, Fault::kNoRecord) << "more than the machine holds";
  EXPECT_EQ(b, nullptr);
}

TEST(MemAlloc, PlainAllocFailsSilently) {
  test::CaptureMessages capture;
  alloc_seam::FailAt(1);
  EXPECT_TRUE(PlainAlloc(100).empty());
  EXPECT_EQ(capture.Text(), "");
}

TEST(MemAlloc, RealExhaustionIsAFailureNotACrash) {
  std::vector<uint8_t> v;
  const Status s = MemAlloc(v, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(s.fault, Fault::kNoRecord);
  // The counts are printed with %d, so 0xFFFFFFFF shows as -1.
  EXPECT_EQ(Told(s), test::Sjis("必要なメモリ(-1*-1)を確保できないよお(T^T)\n"));
}

TEST(ExitProgram, UnwindsInTheTestBuild) {
  // CatchExit returns the code passed to ExitProgram, or nullopt when the function returns
  // normally.
  EXPECT_EQ(test::CatchExit([] { ExitProgram(1); }), 1);
  EXPECT_EQ(test::CatchExit([] {}), std::nullopt);
}

}  // namespace
}  // namespace tovix
