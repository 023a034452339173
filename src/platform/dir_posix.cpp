/*
 * Reads directories through opendir and readdir, either into a DirListing that DirNext then walks
 * by position, or into a sorted vector of names that match but for case. Both readers leave the
 * stream to a DirCloser, so it is closed on every way out. DirOpen gives a full listing or an
 * empty one, never part of one.
 */
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/ascii.h"
#include "common/mem.h"

namespace tovix::platform {

namespace {

int16_t OpenError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDirNotFound;
    case EACCES:
    case EPERM:
      return kDirAccessDenied;
    default:
      return kDirFailed;
  }
}

class DirCloser {
 public:
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  ~DirCloser() { closedir(dir_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* dir_;
};

// The type in the entry settles most cases without a further system call. Links and unknown types
// are looked up relative to the open directory; a link whose target is gone fails there and is
// left out.
bool IsListedFile(DIR* dir, const dirent* entry) {
  switch (entry->d_type) {
    case DT_REG:
      return true;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat st;
      return fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    default:
      return false;
  }
}

}  // namespace

int16_t DirOpen(DirListing& listing, const std::string& dir) {
  DirClose(listing);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return OpenError(errno);
  DirCloser closer(d);
  try {
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart. It
      // is cleared each time round because fstatat may have set it for the entry before.
      errno = 0;
      const dirent* entry = readdir(d);
      if (!entry) {
        if (errno == 0) return 0;
        break;
      }
      if (entry->d_name[0] == '.') continue;
      if (IsListedFile(d, entry)) listing.names.emplace_back(entry->d_name);
    }
  } catch (const std::bad_alloc&) {
  }
  // Reached after a read error or when memory ran out: the names taken so far are dropped.
  DirClose(listing);
  return kDirFailed;
}

const std::string* DirNext(DirListing& listing) {
  if (listing.next >= listing.names.size()) return nullptr;
  return &listing.names[listing.next++];
}

void DirClose(DirListing& listing) {
  listing.names = {};
  listing.next = 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> DirNamesIgnoringAsciiCase(const std::string& dir, std::string_view name) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) {
    // An info file missed for want of descriptors would change the image.
    if (IsShortage(errno)) NoteShortage();
    return names;
  }
  DirCloser closer(d);
  while (const dirent* entry = readdir(d))
    if (EqualIgnoringAsciiCase(entry->d_name, name)) names.emplace_back(entry->d_name);
  // readdir promises no order; sorted, "A.TXT" comes before "a.txt" on every run.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tovix::platform
