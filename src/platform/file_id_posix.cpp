/*
 * Settles file identity from stat data alone, comparing device and inode together because inode
 * numbers repeat across file systems. Names are looked up relative to their PathAt's directory
 * descriptor. A failed stat gives false and leaves the caller's output as it was.
 */
#include "platform/file_id.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tovix::platform {

bool IsSameFile(int fd, const PathAt& path) {
  struct stat open {}, named {};
  if (fstat(fd, &open) != 0 || fstatat(path.DirFd(), path.Name(), &named, 0) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool IsSameFileNotFollowing(int fd, const PathAt& path) {
  struct stat open {}, named {};
  // The flag concerns only the last component of the name; links among the directories before it
  // are still followed.
  if (fstat(fd, &open) != 0 || fstatat(path.DirFd(), path.Name(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool IsSameOpenFile(int a, int b) {
  struct stat first {}, second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

FileId IdOf(const struct stat& st) { return FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

}  // namespace

bool EntryIdOf(const PathAt& path, FileId& id) {
  struct stat st {};
  if (fstatat(path.DirFd(), path.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  id = IdOf(st);
  return true;
}

bool FileIdOf(const PathAt& path, FileId& id) {
  struct stat st {};
  if (fstatat(path.DirFd(), path.Name(), &st, 0) != 0) return false;
  id = IdOf(st);
  return true;
}

bool RegularFileSize(int fd, uint64_t& size) {
  struct stat st {};
  // st_size is signed: without the last test, -1 would turn into 2^64 - 1 in the cast below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  size = uint64_t(st.st_size);
  return true;
}

}  // namespace tovix::platform
