// What the system says about the program's surroundings: whether a stream is
// a terminal, and how long a path may be.
#pragma once

#include <cstddef>

namespace tovix::platform {

// True when the descriptor is open on a terminal.
bool IsTerminal(int fd);

// The most bytes a path may have (without the terminator) for the system to
// take it at all.
std::size_t LongestPath();

}  // namespace tovix::platform
