// Files named below a directory held open. A run opens the directory of each
// file argument once, as the user named it, and takes every name in it
// through that descriptor (openat, fstatat, renameat): renaming or swapping a
// directory on the way while the run goes on cannot send a single read or
// write anywhere else.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace tovix {

// An open directory's descriptor, closed when the last holder lets it go.
class OpenDir {
 public:
  explicit OpenDir(int fd) : fd_(fd) {}
  ~OpenDir();
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};
using DirRef = std::shared_ptr<const OpenDir>;

// A file as a run reaches it: the path the user knows it by, which every
// message shows, and the part of it that is looked up below dir. Without a
// dir the whole path is taken as the system takes it, from the current
// directory (which a rename cannot move either).
struct PathAt {
  DirRef dir;                 // null: the current directory
  std::string path;           // as typed and found: the directory prefix and the name
  std::size_t nameStart = 0;  // where the part looked up below dir begins in path

  PathAt() = default;
  PathAt(std::string p) : path(std::move(p)) {}  // NOLINT: a plain path converts
  PathAt(const char* p) : path(p) {}             // NOLINT
  PathAt(DirRef d, std::string p, std::size_t start) : dir(std::move(d)), path(std::move(p)), nameStart(start) {}

  // The descriptor names are looked up in (AT_FDCWD without a dir).
  int DirFd() const;
  // The part of path below dir.
  const char* Name() const { return path.c_str() + nameStart; }
  // The file named other in the same directory, other being a whole path
  // that shares this one's directory prefix (the same name with another
  // extension, say).
  PathAt Sibling(std::string other) const { return PathAt(dir, std::move(other), nameStart); }
};

}  // namespace tovix
