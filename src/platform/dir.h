// Directory listings: for the file enumeration, the regular files of one
// directory, by name, in the order the directory reports them; for the raw
// RGB reader's info file, the names that differ from one only in case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::platform {

// Why a listing could not be made. The numbers are those users of the DOS
// directory search know; every one is nonzero.
inline constexpr int16_t kDirNotFound = 3;      // no such directory (or not a directory)
inline constexpr int16_t kDirAccessDenied = 5;  // the directory may not be read
inline constexpr int16_t kDirFailed = 31;       // any other failure of the search

// The names of one listing and the position of the next one to hand out.
struct DirListing {
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Lists the regular files of dir ("" is the current directory): symbolic
// links are followed, and directories, devices, other special files and
// names beginning with "." are left out. The names are taken when the
// listing is opened, so files made afterwards (such as this run's output
// files) do not appear in it. Returns 0, or one of the codes above with an
// empty listing.
int16_t DirOpen(DirListing& listing, const std::string& dir);

// The next name, or null at the end. The name stays valid until the
// listing is opened again or closed.
const std::string* DirNext(DirListing& listing);

// Releases the names; the listing is then empty.
void DirClose(DirListing& listing);

// True when path names an existing regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

// The names in dir ("" is the current directory) that equal name but for the
// case of ASCII letters, sorted byte by byte. Entries of every kind count, so
// the caller checks what it opens. Empty when there is none or dir cannot be
// read.
std::vector<std::string> DirNamesIgnoringAsciiCase(const std::string& dir, std::string_view name);

}  // namespace tovix::platform
