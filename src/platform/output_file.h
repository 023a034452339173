// Output files written whole or not at all. A new output is written under a
// temporary name of its own in the target's directory and renamed over the
// target only when it is complete; until then the target keeps what it had.
// Whatever is not committed is removed: by the owner, at exit (std::exit,
// so also ExitProgram), and on the ending signals (PrepareProcess) once
// PrepareProcess has run. From its making to its commit the temporary file
// is locked (flock), so that what a process killed outright (SIGKILL, a
// crash) leaves behind can be told from a file still being written and is
// removed by the next run that writes in that directory
// (platform/stale_temps.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/file_open.h"
#include "common/mem.h"

namespace tovix::platform {

// For the start of a program, before anything is opened: descriptors 0, 1
// and 2 that are closed are opened on /dev/null, so that no file takes one
// of them; the umask is read; the ending signals SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF and SIGXCPU
// get a handler that removes the temporary files not yet committed and then
// ends the process by the signal as it would have without it (SIGQUIT and
// SIGXCPU with a core dump where the core limit allows one). A signal
// ignored at start stays ignored; one that already has a handler keeps it.
// SIGXFSZ is ignored, so that a write past the file-size limit fails with
// EFBIG like any other write error.
void PrepareProcess();

// True when path exists and, links followed, is a character device, a FIFO
// or a socket: a target written as it is.
bool IsStreamTarget(const PathAt& path);

// The most outputs not yet committed that the signal handler keeps track of
// at one time: a run converting files on several threads keeps fewer in
// flight. The handler may run on any thread; files being made on other
// threads at that moment are removed too.
inline constexpr std::size_t kMaxPendingOutputs = 512;

// Holds the ending signals (those PrepareProcess gives a handler) off the
// calling thread from now on: for threads that leave them to the main
// thread.
void BlockEndingSignals();

// The length of every temporary name, whatever the target's name.
inline constexpr std::size_t kTempNameLength = 15;
// The temporary names begin with this; the rest is random letters and digits.
inline constexpr const char* kTempNamePrefix = ".tovix-";

// How an output is written.
enum class OutputWay : uint8_t {
  kReplace,  // a new file under a temporary name, renamed over the target when complete
  kAsItIs,   // an existing device, FIFO or socket, opened for writing where it is
  kStandardOutput,  // descriptor 1 as the program was given it: a pipe, a file, a device
};

// What a commit does when the target's name is taken at the moment the file
// takes it.
enum class Existing : uint8_t {
  kReplace,  // the new file replaces what is there
  kKeep,     // what is there stays: the commit fails with EEXIST
};

// A packed DOS date and time (platform/file_time.h) for the committed file.
struct FileStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};

// One output from Open to Commit; one not committed is removed when the
// object goes.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens target and hands out the stream to write it through (buffered;
  // Commit takes it back). kReplace refuses a target that exists and is
  // neither a regular file nor a symbolic link (a directory, FIFO or device)
  // and a regular one the user may not write, without opening either; a
  // link is replaced later, never followed. kAsItIs opens the existing file
  // write-only, without creating or truncating it. kStandardOutput writes
  // through a descriptor of its own on what descriptor 1 is open on, from
  // where it stands, and never looks at target. Returns 0, or an
  // errno-style code with no file made and stream empty.
  // The target is looked up below its directory.
  int Open(const PathAt& target, OutputWay way, FilePtr& stream);

  // Closes the stream, checking that every byte reached the file. For
  // kReplace it then gives the file the permission bits of the regular file
  // it replaces (0666 less the umask for a new name), the date when stamp is
  // given (a date that cannot be set is passed over), and renames it over
  // the target. With Existing::kKeep it takes the name only where nothing
  // has it at that moment, whatever came there since Open (in one step, so
  // that nothing made in between is replaced), with a new file's bits, and
  // fails with EEXIST otherwise. Returns 0, or an errno-style code: the
  // temporary file is then gone and the target as it was. kAsItIs and
  // kStandardOutput only close, with no bits, date or rename.
  int Commit(FilePtr stream, const FileStamp* stamp = nullptr, Existing existing = Existing::kReplace);

  // Removes the temporary file (the caller's stream may still be open on
  // it). Nothing for kAsItIs, kStandardOutput or once committed.
  void Discard();

  // The temporary file's name in the target's directory; empty when there
  // is none.
  const char* TempName() const { return pending_ ? tempName_ : ""; }

 private:
  void CloseDir();
  void ReleaseLock();

  int dirFd_ = -1;          // the target's directory, for every name below
  int lockFd_ = -1;         // holds the temporary file's lock until it is renamed or removed
  int slot_ = -1;           // the signal handler's entry for the temporary file, if it has one
  bool pending_ = false;    // a temporary file is there, not yet committed
  std::string base_;        // the target's last component
  char tempName_[kTempNameLength + 1] = {};
  OutputWay way_ = OutputWay::kReplace;
};

// The steps of a commit that keeps an existing target, each of them
// refusing a name that is taken with EEXIST: MoveNoReplace renames from to
// to in dirFd in one step, and where the file system cannot rename so
// (EINVAL, ENOSYS) it goes on to LinkNoReplace, which gives the file the
// name as a second link and then removes from. Return 0 or an errno code.
int MoveNoReplace(int dirFd, const char* from, const char* to);
int LinkNoReplace(int dirFd, const char* from, const char* to);

}  // namespace tovix::platform
