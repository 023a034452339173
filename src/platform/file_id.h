// Whether two names reach the same file.
#pragma once

#include <string>

namespace tovix::platform {

// True when path names an existing file that is the very file open under fd:
// the same device and inode, so that hard and symbolic links count as the
// file itself. False when path names nothing (or cannot be looked at).
bool IsSameFile(int fd, const std::string& path);
// The same for the entry path names itself: a symbolic link there is a file
// of its own, never the file it points to.
bool IsSameFileNotFollowing(int fd, const std::string& path);

}  // namespace tovix::platform
