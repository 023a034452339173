#include "common/path_at.h"

#include <fcntl.h>
#include <unistd.h>

namespace tovix {

OpenDir::~OpenDir() {
  if (fd_ >= 0) close(fd_);
}

int PathAt::DirFd() const { return dir ? dir->fd() : AT_FDCWD; }

}  // namespace tovix
