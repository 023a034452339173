// What the system says about the program's surroundings: whether a stream is
// a terminal, how long a path may be, which encoding the user's locale has,
// and what the process may use: processors, memory, descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The processors this process may run on (its affinity mask: under
// `taskset -c 0,1`, 2); at least 1.
unsigned UsableCores();

// The machine's physical memory in bytes; 0 when it cannot be told.
uint64_t PhysicalMemory();

// The soft limits on open descriptors and on the address space; 0 where
// there is none.
uint64_t OpenFilesLimit();
uint64_t AddressSpaceLimit();

}  // namespace tovix::platform
