// What the system says about the program's surroundings: whether a stream is
// a terminal, how long a path may be and which encoding the user's locale has.
#pragma once

#include <cstddef>

namespace tovix::platform {

// True when the descriptor is open on a terminal.
bool IsTerminal(int fd);

// The most bytes a path may have (without the terminator) for the system to
// take it at all.
std::size_t LongestPath();

// Takes the character type of the user's locale (LC_CTYPE alone: numbers keep
// the C form) from LC_ALL, LC_CTYPE or LANG, as the C library ranks them, and
// returns true when its encoding is UTF-8. A locale the system does not have
// leaves the C one: false.
bool TakeLocaleEncoding();

}  // namespace tovix::platform
