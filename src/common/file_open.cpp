/*
 * Opens a name below its directory as a stream, turning errno into a Status on failure.
 */
#include "common/file_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/mem.h"

namespace tovix {

Status FileOpen(FilePtr& fp, const PathAt& name, const char* mode) {
  // Only the first letter picks the flags; anything but 'w' opens read-only.
  const bool write = mode[0] == 'w';
  const int flags = write ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
  fp.reset();
  const int fd = openat(name.DirFd(), name.Name(), flags, 0666);
  if (fd >= 0) {
    fp.reset(fdopen(fd, mode));
    if (!fp) {
      // close can overwrite errno, so fdopen's reason is kept across it.
      const int err = errno;
      close(fd);
      errno = err;
    }
  }
  if (fp) return Ok();
  const int err = errno;
  if (IsShortage(err)) NoteShortage();
  return Because(Status{Fault::kOpenFailed, {}, Message(MessageId::kFileOpenFailed, {}, name.path, Detail::kName)}, err);
}

}  // namespace tovix
