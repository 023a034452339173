// Temporary output files that nothing writes any more: those a run killed
// outright (SIGKILL, a crash, the machine going down) left behind, which no
// handler of its own could remove.
//
// A writer locks its temporary file (flock, exclusive) from the moment it is
// made until it is renamed over the target or removed; the lock goes with
// the process, however it ends. A later run, before its first output in a
// directory, looks at the names there of the temporary shape and removes
// each regular file of that name that it can lock: no process holds it, so
// none is writing it. A file another run is writing at that moment stays,
// since that run holds its lock.
//
// The names of that shape (kTempNamePrefix and then eight of 0-9 and a-z)
// are the program's own: a regular file of such a name in a directory the
// program writes in is taken for one of its temporary files, when it
// belongs to the user who runs the program and has no other link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/output_file.h"

namespace tovix::platform {

// True when name has exactly the shape of a temporary name: kTempNamePrefix,
// then kTempNameLength - 7 characters, each a digit or a lower-case ASCII
// letter, and nothing after them.
bool IsTemporaryName(std::string_view name);

// For OutputFile, right after it made the temporary file fd as name in
// dirFd: takes the lock that marks the file as being written, and a second
// descriptor (lockFd) that keeps it once the stream on fd is closed, until
// the file is renamed or removed; the lock holds while either is open.
// Returns fd. A sweep of another run may have taken the file in the moment
// between its making and the lock: then -1 with errno EEXIST, fd closed and
// the name left to that sweep, and another name is to be tried. -1 with
// another errno when the second descriptor cannot be had: the file removed,
// fd closed. A file system that takes no locks gives fd back with lockFd
// -1: a sweep cannot lock such a file either, so none removes it.
int HoldTemporary(int dirFd, const char* name, int fd, int& lockFd);

// Removes from the directory dirFd (open for reading) the temporary files
// that no process holds: each entry of the temporary shape that is a
// regular file of the effective user's with one link, and that can be
// locked at once. It is looked at without following a link, opened only once
// it is seen to be a regular file, and removed only while it is still the
// file locked under that name. Anything else (a link, a directory, a FIFO,
// another user's file, one with a second link, a locked file, a name of
// another shape) is left alone, unopened where it is not a regular file.
// Returns how many were removed; failures pass silently.
std::size_t RemoveStaleTemporaries(int dirFd);

// The directories of one run already swept, so that each is swept once,
// before the first output the run makes in it. Safe to use from several
// threads; a thread waits while another sweeps.
class StaleTemporarySweep {
 public:
  // Sweeps the directory that target (as OutputFile::Open takes it) is in,
  // unless this object has swept that directory (by device and inode,
  // whatever the path) before. A directory that cannot be read is passed
  // over.
  void BeforeOutput(const PathAt& target);

 private:
  std::mutex mutex_;
  std::set<std::pair<uint64_t, uint64_t>> swept_;  // device, inode
};

}  // namespace tovix::platform
