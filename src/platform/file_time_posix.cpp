/*
 * Converts through the C library's local-time calls, so results depend on the process's time zone.
 * SetFileDate unpacks the words before it looks at the path, so words that name no moment leave
 * the file untouched.
 */
#include "platform/file_time.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tovix::platform {

bool PackFileTime(std::time_t t, uint16_t& date, uint16_t& time) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return false;
  date = uint16_t((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  // Halving drops an odd second: 13:45:31 packs as 13 << 11 | 45 << 5 | 15 = 28079 and unpacks as
  // 13:45:30.
  time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return true;
}

bool UnpackFileTime(uint16_t date, uint16_t time, std::time_t& t) {
  std::tm tm{};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  // The bit fields hold more than a clock does: a seconds field of 30 gives 60 and is refused
  // here.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return false;
  // mktime rewrites tm in place, so the requested fields are kept for comparison: April 31 comes
  // back as May 1.
  const std::tm wanted = tm;
  // Lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  t = std::mktime(&tm);
  if (t == std::time_t(-1)) return false;
  // A day past the end of its month (Feb 30) comes back normalised: refuse it.
  return tm.tm_mday == wanted.tm_mday && tm.tm_mon == wanted.tm_mon;
}

int GetFileDate(int fd, uint16_t& date, uint16_t& time) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  uint16_t d = 0, t = 0;
  if (!PackFileTime(st.st_mtime, d, t)) return EOVERFLOW;
  date = d;
  time = t;
  return 0;
}

int SetFileDate(const std::string& path, uint16_t date, uint16_t time) {
  std::time_t t = 0;
  if (!UnpackFileTime(date, time, t)) return EINVAL;
  // Only a regular file takes the date: -o/dev/null must not re-date a device.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time stays
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return errno;
  return 0;
}

}  // namespace tovix::platform
