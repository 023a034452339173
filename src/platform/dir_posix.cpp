/*
 * Reads directories through descriptors, so that a lookup stays tied to the directory opened and
 * not to a path walked again. DirOpen reads the stream to its end and stores the names kept;
 * DirNext then only steps through that vector without touching the directory. DirClose resets both
 * names and position, which is why DirOpen calls it first and again on failure. System failures
 * arrive as errno values, which DirErrorOf folds into the header's codes.
 */
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "common/ascii.h"
#include "common/mem.h"

namespace tovix::platform {

namespace {

class DirCloser {
 public:
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  ~DirCloser() { closedir(dir_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* dir_;
};

bool IsListedFile(DIR* dir, const dirent* entry) {
  switch (entry->d_type) {
    case DT_REG:
      return true;
    case DT_LNK:
    // A link's own type says nothing of its target, and some file systems report no type at all,
    // so both cost a stat. It follows the link; a dangling one fails here and is left out.
    case DT_UNKNOWN: {
      struct stat st;
      return fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    default:
      return false;
  }
}

// A stream listing the directory open under dirFd (through a descriptor of
// its own, which the stream then owns), or below it; null with errno set.
DIR* ListingOf(int dirFd, const std::string& below) {
  // Opening "." anew gives the stream its own read position, and works where dirFd was opened with
  // O_PATH and cannot itself be read.
  const int fd = openat(dirFd, below.empty() ? "." : below.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = fdopendir(fd);
  if (!d) {
    // close may overwrite errno, which the caller reads for the reason.
    const int err = errno;
    close(fd);
    errno = err;
  }
  return d;
}

}  // namespace

int16_t DirErrorOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kDirNotFound;
    case EACCES:
    case EPERM:
      return kDirAccessDenied;
    default:
      return kDirFailed;
  }
}

int OpenDirectory(const std::string& path, DirRef& dir) {
  dir.reset();
  if (path.empty()) return 0;
  const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  try {
    dir = std::make_shared<const OpenDir>(fd);
  } catch (const std::bad_alloc&) {
    close(fd);
    return ENOMEM;
  }
  return 0;
}

int16_t DirOpen(DirListing& listing, int dirFd, const std::function<bool(const char* name)>& keep, int& err) {
  DirClose(listing);
  err = 0;
  DIR* d = ListingOf(dirFd, "");
  if (!d) {
    err = errno;
    return DirErrorOf(err);
  }
  DirCloser closer(d);
  try {
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart;
      // keep or the stat of the last round may have left it set.
      errno = 0;
      const dirent* entry = readdir(d);
      if (!entry) {
        if (errno == 0) return 0;
        err = errno;
        break;
      }
      // The stat that IsListedFile may need comes last, so it is spent only on names kept; keep
      // therefore also sees names of directories and devices.
      if (entry->d_name[0] == '.' || !keep(entry->d_name) || !IsListedFile(d, entry)) continue;
      // The one allocation a growing listing makes goes through the seam.
      if (listing.names.size() == listing.names.capacity() && !SeamAllowsAlloc()) throw std::bad_alloc();
      listing.names.emplace_back(entry->d_name);
    }
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  }
  // Only failures get here, with err set: a partial listing is dropped, and ENOMEM, for one,
  // becomes kDirFailed.
  DirClose(listing);
  return DirErrorOf(err);
}

const std::string* DirNext(DirListing& listing) {
  if (listing.next >= listing.names.size()) return nullptr;
  return &listing.names[listing.next++];
}

void DirClose(DirListing& listing) {
  std::vector<std::string>().swap(listing.names);  // the memory too, not only the names
  listing.next = 0;
}

bool IsRegularFile(int dirFd, const std::string& name) {
  struct stat st;
  return fstatat(dirFd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> DirNamesIgnoringAsciiCase(int dirFd, const std::string& dir, std::string_view name) {
  std::vector<std::string> names;
  DIR* d = ListingOf(dirFd, dir);
  if (!d) {
    // An info file missed for want of descriptors would change the image.
    if (IsShortage(errno)) NoteShortage();
    return names;
  }
  DirCloser closer(d);
  while (const dirent* entry = readdir(d))
    if (EqualIgnoringAsciiCase(entry->d_name, name)) names.emplace_back(entry->d_name);
  // The order of readdir depends on the file system; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> DirNamesIgnoringAsciiCase(const std::string& dir, std::string_view name) {
  return DirNamesIgnoringAsciiCase(AT_FDCWD, dir, name);
}

}  // namespace tovix::platform
