#include "common/file_open.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "app/print.h"
#include "support/test_support.h"

namespace tovix {
namespace {

std::string Told(const Status& status) { return FormatMessage(status.message); }

// The failure names the file as names are shown (a control byte in it
// would act on the terminal) and keeps the system's reason; nothing is
// printed.
TEST(FileOpen, FailureReturnsTheNameAndTheReason) {
  test::TempDir dir;
  test::CaptureMessages capture;
  const std::string name = dir / "missing\x1b[2J.bmp";
  FilePtr fp;
  const Status s = FileOpen(fp, name, "rb");
  EXPECT_EQ(fp, nullptr);
  EXPECT_EQ(s.fault, Fault::kOpenFailed);
  EXPECT_EQ(s.sysError, ENOENT);
  EXPECT_EQ(Told(s), (dir / "missing^[[2J.bmp") + test::Sjis(" をオープンできないよお(T^T)\n"));
  EXPECT_EQ(capture.Text(), "");
}

TEST(FileOpen, OpensAnExistingFile) {
  test::TempDir dir;
  test::WriteFile(dir / "a", std::string("xy"));
  FilePtr fp;
  ASSERT_TRUE(FileOpen(fp, dir / "a", "rb").ok());
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(std::fgetc(fp.get()), 'x');
}

}  // namespace
}  // namespace tovix
