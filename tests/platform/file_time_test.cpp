/*
 * Checks the conversion between local time and a pair of 16-bit date and time words, and the
 * setting and reading of a file's date in that form. LocalTime supplies the expected moments
 * through mktime, so the tests hold in the time zone they run in. The conversions are tried first
 * by themselves, then through a real file.
 */
#include "platform/file_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "support/test_support.h"

namespace tovix {
namespace {

// 2024-02-29 13:45:58 packs to date 0x585D, time 0x6DBD.
constexpr uint16_t kDate = uint16_t((2024 - 1980) << 9 | 2 << 5 | 29);
// Five bits are left for the seconds, so they are stored halved: 58 becomes 29.
constexpr uint16_t kTime = uint16_t(13 << 11 | 45 << 5 | 58 / 2);

std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether summer time applies on that date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The odd second is lost: 59 / 2 is stored as 29, which unpacks to 58.
TEST(FileTime, PacksLocalTimeInTwoSecondSteps) {
  uint16_t date = 0, time = 0;
  ASSERT_TRUE(platform::PackFileTime(LocalTime(2024, 2, 29, 13, 45, 59), date, time));
  EXPECT_EQ(date, kDate);
  EXPECT_EQ(time, kTime);
  std::time_t back = 0;
  ASSERT_TRUE(platform::UnpackFileTime(date, time, back));
  EXPECT_EQ(back, LocalTime(2024, 2, 29, 13, 45, 58));
}

// The year takes seven bits counted from 1980, so 127 makes 2107 the last one. The first day packs
// to 1 << 5 | 1, which is 0x21.
TEST(FileTime, RangeOfThePackedForm) {
  uint16_t date = 0, time = 0;
  EXPECT_TRUE(platform::PackFileTime(LocalTime(1980, 1, 1, 0, 0, 0), date, time));
  EXPECT_EQ(date, 0x21);
  EXPECT_EQ(time, 0);
  EXPECT_FALSE(platform::PackFileTime(LocalTime(1979, 12, 31, 23, 59, 58), date, time));
  EXPECT_TRUE(platform::PackFileTime(LocalTime(2107, 12, 31, 23, 59, 58), date, time));
  EXPECT_FALSE(platform::PackFileTime(LocalTime(2108, 1, 1, 0, 0, 0), date, time));
}

TEST(FileTime, InvalidWordsAreRefused) {
  std::time_t t = 0;
  // Each entry after the first has one bad field beside valid ones, so only that field can cause
  // the refusal. Time 0 is plain midnight, and year 44 is 2024, a leap year whose February ends at
  // 29.
  const struct {
    uint16_t date, time;
  } bad[] = {
      {0, 0},                                   // month 0, day 0
      {uint16_t(44 << 9 | 13 << 5 | 1), 0},      // month 13
      {uint16_t(44 << 9 | 2 << 5 | 30), 0},      // 30 February
      {kDate, uint16_t(24 << 11)},               // hour 24
      {kDate, uint16_t(23 << 11 | 60 << 5)},     // minute 60
      {kDate, uint16_t(23 << 11 | 59 << 5 | 30)},  // 60 seconds
  };
  for (const auto& b : bad)
    EXPECT_FALSE(platform::UnpackFileTime(b.date, b.time, t)) << b.date << " " << b.time;
}

TEST(FileTime, SetThenGetThroughTheFile) {
  test::TempDir dir;
  std::string path = dir / "out.PIC";
  test::WriteFile(path, std::string("data"));
  ASSERT_EQ(platform::SetFileDate(path, kDate, kTime), 0);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  uint16_t date = 0, time = 0;
  EXPECT_EQ(platform::GetFileDate(fd, date, time), 0);
  close(fd);
  EXPECT_EQ(date, kDate);
  EXPECT_EQ(time, kTime);
  EXPECT_EQ(test::ReadFile(path), "data");
}

TEST(FileTime, ErrorsAreReportedNotStored) {
  test::TempDir dir;
  EXPECT_NE(platform::SetFileDate(dir / "missing", kDate, kTime), 0);
  EXPECT_NE(platform::SetFileDate(dir / "x", 0, 0), 0);
  EXPECT_EQ(platform::SetFileDate(dir.path(), kDate, kTime), EINVAL);
  EXPECT_EQ(platform::SetFileDate("/dev/null", kDate, kTime), EINVAL);
  // Arbitrary nonzero marks, which show that a failed read leaves both outputs untouched.
  uint16_t date = 7, time = 9;
  EXPECT_NE(platform::GetFileDate(-1, date, time), 0);
  EXPECT_EQ(date, 7);
  EXPECT_EQ(time, 9);
}

}  // namespace
}  // namespace tovix
