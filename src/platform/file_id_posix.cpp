/*
 * Answers from stat data alone, without opening the path; a failed system call gives false, just
 * as a mismatch does.
 */
#include "platform/file_id.h"

#include <sys/stat.h>

namespace tovix::platform {

bool IsSameFile(int fd, const std::string& path) {
  struct stat open {}, named {};
  if (fstat(fd, &open) != 0 || stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool IsSameFileNotFollowing(int fd, const std::string& path) {
  struct stat open {}, named {};
  if (fstat(fd, &open) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool RegularFileSize(int fd, uint64_t& size) {
  struct stat st {};
  // The sign check precedes the cast, which would turn -1 into 2^64 - 1.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  size = uint64_t(st.st_size);
  return true;
}

}  // namespace tovix::platform
