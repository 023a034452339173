// Whether two names reach the same file, and how long an open file is.
#pragma once

#include <cstdint>
#include <string>

#include "common/path_at.h"

namespace tovix::platform {

// True when path (below its directory) names an existing file that is the very file open under fd:
// the same device and inode, so that hard and symbolic links count as the
// file itself. False when path names nothing (or cannot be looked at).
bool IsSameFile(int fd, const PathAt& path);
// The same for the entry path names itself: a symbolic link there is a file
// of its own, never the file it points to.
bool IsSameFileNotFollowing(int fd, const PathAt& path);

// True when the descriptors a and b are open on the very same file.
bool IsSameOpenFile(int a, int b);

// What tells one file from another: its device and inode.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// The identity of the entry path names: a symbolic link there is the link
// itself (a dangling one included). False when path names nothing, or
// nothing that can be looked at.
bool EntryIdOf(const PathAt& path, FileId& id);
// The same with links followed: the file path reaches.
bool FileIdOf(const PathAt& path, FileId& id);

// The size of the regular file open under fd. False for anything else (a
// pipe, a terminal, a device), whose length cannot be known ahead.
bool RegularFileSize(int fd, uint64_t& size);

}  // namespace tovix::platform
