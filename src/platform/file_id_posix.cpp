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

namespace {

FileId IdOf(const struct stat& st) { return FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

}  // namespace

bool EntryIdOf(const std::string& path, FileId& id) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  id = IdOf(st);
  return true;
}

bool FileIdOf(const std::string& path, FileId& id) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  id = IdOf(st);
  return true;
}

bool RegularFileSize(int fd, uint64_t& size) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  size = uint64_t(st.st_size);
  return true;
}

}  // namespace tovix::platform
