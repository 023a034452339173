/*
 * Builds the byte strings and messages the reader tests compare with, and drives a reader under
 * checks. Rows are pulled through GetLine in file order, each into a fresh buffer with guard bytes
 * behind it. The allocation walk reruns an open with a later allocation failing each time,
 * comparing result, printed text and descriptor count, until the open succeeds without reaching
 * the failing one.
 */
#include "readers/reader_test_util.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include "common/mem.h"
#include "support/test_support.h"

namespace tovix::test {

std::string Le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }

// Low half first: 0x00012345 gives 45 23 01 00.
std::string Le32(uint32_t v) { return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16)); }

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}

int OpenFdCount() {
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  // The descriptor held by opendir is listed too, so only the difference between two counts is
  // meaningful.
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++count;
  closedir(d);
  return count;
}

std::string MemFailMessage(uint32_t n, uint32_t size) {
  return Sjis("必要なメモリ(" + std::to_string(n) + "*" + std::to_string(size) +
              ")を確保できないよお(T^T)\n");
}

std::vector<std::string> FetchRows(SrcImage& src, std::size_t rowBytes, int count) {
  constexpr std::size_t kGuard = 8;
  std::vector<std::string> rows;
  for (int y = 0; y < count; ++y) {
    std::vector<uint8_t> dst(rowBytes + kGuard, 0xEE);
    src.GetLine(dst.data());
    for (std::size_t i = rowBytes; i < dst.size(); ++i)
      EXPECT_EQ(dst[i], 0xEE) << "row " << y << " wrote past its " << rowBytes << " bytes";
    rows.emplace_back(reinterpret_cast<const char*>(dst.data()), rowBytes);
  }
  return rows;
}

void ExpectEachAllocationFailure(const std::function<bool()>& open,
                                 const std::vector<AllocOutcome>& outcomes, const std::string& success) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    CaptureMessages capture;
    int fds = OpenFdCount();
    alloc_seam::FailAt(n);
    bool opened = open();
    long made = alloc_seam::Count();
    alloc_seam::Reset();
    EXPECT_EQ(OpenFdCount(), fds);
    // Fewer allocations than n means the failure never struck: this is the ordinary successful
    // run, and it ends the walk.
    if (made < n) {
      EXPECT_TRUE(opened);
      EXPECT_EQ(capture.Text(), success);
      EXPECT_EQ(std::size_t(n - 1), outcomes.size()) << "allocations made by a successful open";
      return;
    }
    if (std::size_t(n) > outcomes.size()) {
      ADD_FAILURE() << "more allocations than expected";
      return;
    }
    EXPECT_EQ(opened, outcomes[n - 1].opens);
    EXPECT_EQ(capture.Text(), outcomes[n - 1].message);
  }
}

}  // namespace tovix::test
