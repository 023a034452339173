// What the system says about the program's surroundings: whether a stream is
// a terminal, how long a path may be, which encoding the user's locale has,
// and what the process may use: processors, memory (the machine's, its
// control group's), descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Takes the language of the user's locale for the messages (LC_MESSAGES,
// from LC_ALL, LC_MESSAGES or LANG, and LANGUAGE, as GNU gettext reads
// them): the texts of domain come from its catalogue for that language
// where there is one (BindMessageCatalogue), and the system's reasons for a
// failure come in it; both in UTF-8 where utf8 is set, else in Shift-JIS.
// A locale the system does not have leaves the C library's in English.
void TakeLocaleMessages(const char* domain, bool utf8);

// Where the program's message catalogues are (LANG/LC_MESSAGES/tovix.mo
// under it): the program's own directory's locale/ (the build tree), else
// the install tree's share/locale relative to the program, else where the
// build installs them.
std::string MessageCatalogueDirectory();

// Looks up the texts of domain in the catalogues under dir, converted to
// UTF-8 where utf8 is set, else to Shift-JIS.
void BindMessageCatalogue(const char* domain, const std::string& dir, bool utf8);

// The processors this process may run on (its affinity mask: under
// `taskset -c 0,1`, 2); at least 1.
unsigned UsableCores();

// The machine's physical memory in bytes; 0 when it cannot be told.
uint64_t PhysicalMemory();

// The soft limits on open descriptors and on the address space; 0 where
// there is none.
uint64_t OpenFilesLimit();
uint64_t AddressSpaceLimit();

// The memory limit of the process's control group: the smallest limit of
// its own group and of every group above it up to the root the file system
// shows, since a parent's limit binds its children too. cgroup v2's
// memory.max and, on a system that has the version 1 memory controller,
// its memory.limit_in_bytes both count. 0 where there is none ("max"), or
// nothing can be read.
uint64_t MemoryLimit();

// MemoryLimit with the process's group list and mount table read from the
// given files (in place of /proc/self/cgroup and /proc/self/mountinfo).
uint64_t MemoryLimitFrom(const std::string& cgroupFile, const std::string& mountInfoFile);

// The limit files MemoryLimit reads, from the texts of /proc/self/cgroup
// and /proc/self/mountinfo: for the v2 group ("0::/path") and the v1 memory
// group, each on the file system mounted for it, the group's own file first
// and then each parent's up to the mount's root. None for a group outside
// what the mount shows (a path that leaves its root, or goes up by "..").
std::vector<std::string> MemoryLimitFiles(std::string_view cgroupText, std::string_view mountInfoText);

// A limit file's text: its number of bytes, or 0 for "max" and for what is
// not a number.
uint64_t ParseMemoryLimit(std::string_view text);

}  // namespace tovix::platform
