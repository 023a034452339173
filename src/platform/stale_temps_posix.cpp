#include "platform/stale_temps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tovix::platform {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What a temporary file of this user's looks like: a regular file with no
// other name.
bool LooksLikeOurs(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

// Removes name from dirFd when it is a temporary file no process holds.
bool RemoveIfStale(int dirFd, const char* name) {
  struct stat named {};
  // Looked at first, so that a device or a FIFO of that name is never opened.
  if (fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !LooksLikeOurs(named)) return false;
  const int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held {};
  if (fstat(fd, &held) == 0 && LooksLikeOurs(held) && SameFile(held, named) &&
      flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Locked: its writer is gone, and a writer that made it a moment ago
    // finds it gone (or locked) at its own lock and takes another name. No
    // run can make a new file of this name while this one has it, nor does
    // a run rename anything to such a name; only a rename by some other
    // program between this look and the unlink could put another file here.
    struct stat now {};
    if (fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, held)) {
      removed = unlinkat(dirFd, name, 0) == 0;
    }
  }
  close(fd);
  return removed;
}

// The directory part of a target's name below its directory ("." for the
// directory itself), as OutputFile::Open takes it.
std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
  const std::string_view prefix = kTempNamePrefix;
  if (name.size() != kTempNameLength || name.substr(0, prefix.size()) != prefix) return false;
  for (const char c : name.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

int HoldTemporary(int dirFd, const char* name, int fd, int& lockFd) {
  lockFd = -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      // A sweep has it, and removes it.
      close(fd);
      errno = EEXIST;
      return -1;
    }
    // No locks here (ENOLCK, EINVAL): written unlocked.
    return fd;
  }
  // A sweep that had it before the lock removed it before letting it go.
  struct stat held {}, named {};
  if (fstat(fd, &held) != 0 || fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(held, named)) {
    close(fd);
    errno = EEXIST;
    return -1;
  }
  lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lockFd < 0) {
    const int error = errno;
    // Still locked, so still this file.
    unlinkat(dirFd, name, 0);
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::size_t RemoveStaleTemporaries(int dirFd) {
  // The names first, then the files: nothing removed while the listing runs.
  std::vector<std::string> names;
  const int listFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 3);
  if (listFd < 0) return 0;
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    close(listFd);
    return 0;
  }
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::size_t removed = 0;
  for (const std::string& name : names) removed += RemoveIfStale(dirFd, name.c_str()) ? 1 : 0;
  return removed;
}

void StaleTemporarySweep::BeforeOutput(const PathAt& target) {
  // Opened through the target's directory, as the output will be, so that
  // the directory swept is the one written in.
  const int fd = openat(target.DirFd(), DirectoryOf(target.Name()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fstat(fd, &st) == 0 && swept_.emplace(uint64_t(st.st_dev), uint64_t(st.st_ino)).second)
      RemoveStaleTemporaries(fd);
  }
  close(fd);
}

}  // namespace tovix::platform
