// Directories: opened once for a run's lookups below them; listings for the
// file enumeration, the regular files of one directory, by name, in the
// order the directory reports them; for the raw RGB reader's info file, the
// names that differ from one only in case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/path_at.h"

namespace tovix::platform {

// Why a directory could not be opened or listed. Every one is nonzero.
inline constexpr int16_t kDirNotFound = 3;      // no such directory (or not a directory)
inline constexpr int16_t kDirAccessDenied = 5;  // the directory may not be searched or read
inline constexpr int16_t kDirFailed = 31;       // any other failure: memory, descriptors, a read error

// The code for an errno value of opendir, openat or readdir.
int16_t DirErrorOf(int err);

// Opens the directory path ("" is the current directory, for which dir stays
// null) once, following the links on the way as they are at this moment:
// later lookups through dir take the directory it was then, whatever is
// renamed afterwards. Searching it is enough; it need not be readable.
// Returns 0 or an errno value.
int OpenDirectory(const std::string& path, DirRef& dir);

// The names of one listing that were kept, and the position of the next one
// to hand out.
struct DirListing {
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Lists the regular files of the directory open under dirFd (AT_FDCWD for
// the current one) and keeps the names that keep says to keep, as they are
// read, so that a directory of any size costs only its matches: symbolic
// links are followed, and directories, devices, other special files and
// names beginning with "." are left out. The names are taken when the
// listing is opened, so files made afterwards (such as this run's output
// files) do not appear in it. Returns 0, or one of the codes above with an
// empty listing and err the system's errno value (ENOMEM when the names
// kept could not be held).
int16_t DirOpen(DirListing& listing, int dirFd, const std::function<bool(const char* name)>& keep, int& err);

// The next name, or null at the end. The name stays valid until the
// listing is opened again or closed.
const std::string* DirNext(DirListing& listing);

// Releases the names; the listing is then empty.
void DirClose(DirListing& listing);

// True when name, below the directory open under dirFd, names an existing
// regular file (symbolic links followed).
bool IsRegularFile(int dirFd, const std::string& name);

// The names in dir (below the directory open under dirFd; "" is that
// directory itself) that equal name but for the case of ASCII letters,
// sorted byte by byte. Entries of every kind count, so the caller checks
// what it opens. Empty when there is none or dir cannot be read.
std::vector<std::string> DirNamesIgnoringAsciiCase(int dirFd, const std::string& dir, std::string_view name);
// The same below the current directory.
std::vector<std::string> DirNamesIgnoringAsciiCase(const std::string& dir, std::string_view name);

}  // namespace tovix::platform
