#include "common/mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/exit.h"
#include "support/test_support.h"

namespace tovix {
namespace {

struct Record {
  int16_t a;
  uint32_t b;
  std::vector<uint8_t> buf;
};

TEST(MemAlloc, IsZeroFilled) {
  std::vector<uint8_t> v = MemAlloc(7, 3);
  ASSERT_EQ(v.size(), 21u);
  EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; }));
  auto r = MemAllocRecord<Record>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->a, 0);
  EXPECT_EQ(r->b, 0u);
}

TEST(MemAlloc, FailurePrintsCountAndSizeAndReturnsEmpty) {
  test::CaptureMessages capture;
  alloc_seam::FailAt(1);
  EXPECT_TRUE(MemAlloc(640, 3).empty());
  EXPECT_EQ(capture.Text(), test::Sjis("必要なメモリ(640*3)を確保できないよお(T^T)\n"));
}

TEST(MemAlloc, SeamFailsOnlyTheChosenAllocation) {
  test::CaptureMessages capture;
  alloc_seam::FailAt(3);
  EXPECT_FALSE(MemAlloc(1, 1).empty());
  EXPECT_FALSE(PlainAlloc(4).empty());
  EXPECT_EQ(MemAllocRecord<Record>(), nullptr);
  EXPECT_EQ(capture.Text(), test::Sjis("必要なメモリ(1*" + std::to_string(sizeof(Record)) +
                                        ")を確保できないよお(T^T)\n"))
      << "the record was the third";
  EXPECT_FALSE(MemAlloc(1, 1).empty());
  EXPECT_EQ(alloc_seam::Count(), 4);
}

TEST(MemAlloc, SeamCanFailEveryLaterAllocation) {
  test::CaptureMessages capture;
  alloc_seam::FailAt(2, true);
  EXPECT_FALSE(MemAlloc(1, 1).empty());
  EXPECT_TRUE(MemAlloc(1, 1).empty());
  EXPECT_TRUE(PlainAlloc(1).empty());
  EXPECT_TRUE(MemAllocArray<uint8_t*>(5).empty());
  alloc_seam::Reset();
  EXPECT_FALSE(MemAlloc(1, 1).empty());
}

// The unfilled buffer is one allocation of the seam like the others: whole
// and writable when granted, MemAlloc's message and null when refused.
TEST(MemAlloc, UnfilledBuffersGoThroughTheSeam) {
  test::CaptureMessages capture;
  alloc_seam::FailAt(2);
  std::unique_ptr<uint8_t[]> a = MemAllocUnfilled(5000, 3);
  ASSERT_NE(a, nullptr);
  std::fill(a.get(), a.get() + 15000, uint8_t(0xA5));
  EXPECT_EQ(a[14999], 0xA5);
  EXPECT_EQ(MemAllocUnfilled(70000, 1), nullptr);
  EXPECT_EQ(capture.Text(), test::Sjis("必要なメモリ(70000*1)を確保できないよお(T^T)\n"));
  EXPECT_NE(MemAllocUnfilled(1, 1), nullptr);
  EXPECT_EQ(alloc_seam::Count(), 3);
  alloc_seam::Reset();
  EXPECT_EQ(MemAllocUnfilled(0xFFFFFFFFu, 0xFFFFFFFFu), nullptr) << "more than the machine holds";
}

TEST(MemAlloc, PlainAllocFailsSilently) {
  test::CaptureMessages capture;
  alloc_seam::FailAt(1);
  EXPECT_TRUE(PlainAlloc(100).empty());
  EXPECT_EQ(capture.Text(), "");
}

TEST(MemAlloc, RealExhaustionIsAFailureNotACrash) {
  test::CaptureMessages capture;
  EXPECT_TRUE(MemAlloc(0xFFFFFFFFu, 0xFFFFFFFFu).empty());
  EXPECT_EQ(capture.Text(), test::Sjis("必要なメモリ(-1*-1)を確保できないよお(T^T)\n"));
}

TEST(FileOpen, FailurePrintsTheName) {
  test::TempDir dir;
  test::CaptureMessages capture;
  std::string name = dir / "missing.bmp";
  EXPECT_EQ(FileOpen(name, "rb"), nullptr);
  EXPECT_EQ(capture.Text(), name + test::Sjis(" をオープンできないよお(T^T): No such file or directory\n"));
}

TEST(FileOpen, OpensAnExistingFile) {
  test::TempDir dir;
  test::WriteFile(dir / "a", std::string("xy"));
  FilePtr fp = FileOpen(dir / "a", "rb");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(std::fgetc(fp.get()), 'x');
}

TEST(ExitProgram, UnwindsInTheTestBuild) {
  EXPECT_EQ(test::CatchExit([] { ExitProgram(1); }), 1);
  EXPECT_EQ(test::CatchExit([] {}), std::nullopt);
}

}  // namespace
}  // namespace tovix
