#include "platform/system.h"

#include <climits>

#include <unistd.h>

namespace tovix::platform {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

// PATH_MAX counts the terminator.
std::size_t LongestPath() { return PATH_MAX - 1; }

}  // namespace tovix::platform
