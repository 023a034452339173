#include "platform/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/file_open.h"
#include "platform/file_time.h"
#include "platform/stale_temps.h"

namespace tovix::platform {

namespace {

// The signals whose default action ends the process and that a program may
// be sent from outside (a terminal, a shell's kill, a timer, a CPU-time
// limit). SIGKILL and SIGSTOP cannot be caught; SIGSEGV and the other
// faults are left alone, since a handler cannot trust the state they come
// from. SIGXFSZ is ignored instead (PrepareProcess).
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGQUIT, SIGALRM,
                            SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

// Temporary files not yet committed, for the signal handler and the exit
// handler: an entry is filled while it is taken and not armed, so a handler
// only ever reads an entry that is complete. Lock-free atomics are safe to
// read in a signal handler.
struct Pending {
  std::atomic<bool> taken{false};
  std::atomic<bool> armed{false};
  int dirFd = -1;
  char name[kTempNameLength + 1] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free);

// More outputs than a run keeps open at one time (kMaxPendingOutputs); one
// beyond them is still removed by its owner and at exit, only not on a signal.
constexpr int kPendingSlots = int(kMaxPendingOutputs);
Pending g_pending[kPendingSlots];

// Files converted on several threads make their temporary files on any of
// them, while the signal is taken on another. A thread that makes one counts
// itself in g_making from before it asks g_ending until its entry is armed;
// the handler sets g_ending and then waits for g_making to fall to 0, so that
// every file made is armed before the handler looks, and none is made after.
// Sequentially consistent, so that of the two stores each thread sees the
// other's.
std::atomic<int> g_making{0};
std::atomic<bool> g_ending{false};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe calls: unlinkat on a descriptor and a name made
// before the file was.
void RemovePending() {
  for (Pending& p : g_pending) {
    if (p.armed.load(std::memory_order_acquire)) unlinkat(p.dirFd, p.name, 0);
  }
}

// In the handler: no file is made from now on, and the ones being made are
// armed. A thread stuck in its open (a file system that does not answer)
// is waited for a second at most.
void StopMaking() {
  g_ending.store(true);
  for (int i = 0; i < 20000 && g_making.load() != 0; ++i) {
    const timespec pause{0, 50000};
    nanosleep(&pause, nullptr);
  }
}

void RemovePendingAtExit() {
  RemovePending();
  for (Pending& p : g_pending) p.armed.store(false, std::memory_order_release);
}

void RegisterExitRemoval() {
  static const bool registered = std::atexit(RemovePendingAtExit) == 0;
  (void)registered;
}

extern "C" void OnEndingSignal(int sig) {
  const int saved = errno;
  StopMaking();
  RemovePending();
  // Ends the process the way the signal would have: once this handler
  // returns, the signal raised again (blocked until then) takes its default
  // action.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved;
}

int Arm(int dirFd, const char* name) {
  RegisterExitRemoval();
  for (int i = 0; i < kPendingSlots; ++i) {
    Pending& p = g_pending[i];
    if (p.taken.exchange(true, std::memory_order_acq_rel)) continue;
    p.dirFd = dirFd;
    std::memcpy(p.name, name, kTempNameLength + 1);
    p.armed.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void Disarm(int slot) {
  if (slot < 0) return;
  g_pending[slot].armed.store(false, std::memory_order_release);
  g_pending[slot].taken.store(false, std::memory_order_release);
}

// Holds the ending signals off this thread while a temporary file and its
// entry change together: made and armed, renamed or removed and disarmed.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

mode_t ReadUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The umask as it was at the first call; changing it for a moment is not
// safe once other threads make files, so PrepareProcess calls this first.
mode_t StartUmask() {
  static const mode_t mask = ReadUmask();
  return mask;
}

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// The prefix and eight random characters: a new choice each call, different
// between processes started at the same moment.
void MakeTempName(char* out) {
  static std::atomic<uint64_t> calls{0};
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = Mix(uint64_t(getpid()) << 32 ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(now.tv_nsec) ^
                   Mix(calls.fetch_add(1)));
  const std::size_t prefix = std::strlen(kTempNamePrefix);
  std::memcpy(out, kTempNamePrefix, prefix);
  for (std::size_t i = prefix; i < kTempNameLength; ++i) {
    out[i] = kAlphabet[x % 36];
    x /= 36;
  }
  out[kTempNameLength] = '\0';
}
static_assert(kTempNameLength - 7 <= 12, "36^n random characters within 64 bits");

// A buffered stream on fd, which it then owns; ENOMEM with fd closed when
// there is none.
int StreamOn(int fd, FilePtr& stream) {
  stream.reset(fdopen(fd, "wb"));
  if (stream) return 0;
  close(fd);
  return ENOMEM;
}

// A write past the file-size limit (ulimit -f) then fails with EFBIG, as a
// write to a full disk fails with ENOSPC, instead of ending the process by
// SIGXFSZ with the temporary file left behind. Ignored already, it stays so.
void IgnoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor, which is fd: those below it are open.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  StartUmask();
  RegisterExitRemoval();
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) {
    // Only over the default action: one ignored at start stays ignored, and
    // a handler already there (a profiler's SIGPROF) is not taken away.
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler != SIG_DFL) continue;
    sigaction(sig, &action, nullptr);
  }
  IgnoreFileSizeSignal();
}

void BlockEndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool IsStreamTarget(const PathAt& path) {
  struct stat st {};
  if (fstatat(path.DirFd(), path.Name(), &st, 0) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

OutputFile::~OutputFile() {
  Discard();
  CloseDir();
}

int OutputFile::Open(const PathAt& target, OutputWay way, FilePtr& stream) {
  Discard();
  CloseDir();
  stream.reset();
  way_ = way;
  if (way == OutputWay::kAsItIs) {
    const int fd = openat(target.DirFd(), target.Name(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    return StreamOn(fd, stream);
  }
  if (way == OutputWay::kStandardOutput) {
    // A descriptor of its own, so that closing the stream leaves 1 open; above
    // the three standard ones.
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return errno;
    return StreamOn(fd, stream);
  }

  const std::string name = target.Name();
  const std::size_t slash = name.rfind('/');
  base_ = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base_.empty() || base_ == "." || base_ == "..") return EISDIR;
  // Every later name is taken relative to this, so the temporary file's name
  // stays short however long the directory's is. A directory held open
  // already is the one written in, whatever has been renamed since.
  if (slash != std::string::npos) {
    const std::string dir = slash == 0 ? "/" : name.substr(0, slash);
    dirFd_ = openat(target.DirFd(), dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else if (target.dir) {
    dirFd_ = fcntl(target.DirFd(), F_DUPFD_CLOEXEC, 0);
  } else {
    dirFd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (dirFd_ < 0) return errno;
  auto fail = [this](int code) {
    CloseDir();
    return code;
  };

  struct stat st {};
  if (fstatat(dirFd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode)) {
      // Written in place it would have been refused; replaced it would not.
      if (faccessat(dirFd_, base_.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno);
    } else if (!S_ISLNK(st.st_mode)) {
      return fail(S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
    }
  } else if (errno != ENOENT) {
    return fail(errno);
  }

  for (int attempt = 0; attempt < 100; ++attempt) {
    MakeTempName(tempName_);
    int fd;
    {
      SignalBlock block;
      g_making.fetch_add(1);
      if (g_ending.load()) {
        // The process is ending by a signal taken on another thread.
        g_making.fetch_sub(1);
        return fail(EINTR);
      }
      fd = openat(dirFd_, tempName_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) fd = HoldTemporary(dirFd_, tempName_, fd, lockFd_);
      if (fd >= 0) {
        slot_ = Arm(dirFd_, tempName_);
        pending_ = true;
      }
      g_making.fetch_sub(1);
    }
    if (fd >= 0) {
      const int made = StreamOn(fd, stream);
      if (made != 0) {
        Discard();
        return fail(made);
      }
      return 0;
    }
    if (errno != EEXIST) return fail(errno);
  }
  return fail(EEXIST);
}

int MoveNoReplace(int dirFd, const char* from, const char* to) {
  if (renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return LinkNoReplace(dirFd, from, to);
}

int LinkNoReplace(int dirFd, const char* from, const char* to) {
  // A link is never made over a name that exists, a dangling link included.
  if (linkat(dirFd, from, dirFd, to, 0) != 0) return errno;
  unlinkat(dirFd, from, 0);
  return 0;
}

int OutputFile::Commit(FilePtr stream, const FileStamp* stamp, Existing existing) {
  std::FILE* f = stream.release();
  int error = f ? 0 : EBADF;
  if (f) {
    if (pending_) {
      // The bits of the file replaced, looked at now: the last word on what
      // the target is. A file that keeps what is there replaces nothing.
      struct stat st {};
      const bool replacing = existing == Existing::kReplace &&
                             fstatat(dirFd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
      const mode_t mode = replacing ? st.st_mode & 0777 : 0666 & ~StartUmask();
      if (fchmod(fileno(f), mode) != 0) error = errno;
    }
    errno = 0;
    if ((std::fflush(f) != 0 || std::ferror(f)) && error == 0) error = errno ? errno : EIO;
    if (std::fclose(f) != 0 && error == 0) error = errno ? errno : EIO;
  }
  if (way_ != OutputWay::kReplace) return error;
  if (!pending_ && error == 0) error = EBADF;
  if (error == 0 && stamp) {
    // After the close, so that no later write moves it.
    std::time_t t = 0;
    if (UnpackFileTime(stamp->date, stamp->time, t)) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = t;
      times[1].tv_nsec = 0;
      utimensat(dirFd_, tempName_, times, AT_SYMLINK_NOFOLLOW);
    }
  }
  if (error == 0) {
    SignalBlock block;
    const int moved = existing == Existing::kKeep ? MoveNoReplace(dirFd_, tempName_, base_.c_str())
                      : renameat(dirFd_, tempName_, dirFd_, base_.c_str()) == 0 ? 0
                                                                                 : errno;
    if (moved == 0) {
      Disarm(slot_);
      slot_ = -1;
      pending_ = false;
      ReleaseLock();
    } else {
      error = moved;
    }
  }
  Discard();
  CloseDir();
  return error;
}

void OutputFile::Discard() {
  if (!pending_) return;
  SignalBlock block;
  unlinkat(dirFd_, tempName_, 0);
  Disarm(slot_);
  slot_ = -1;
  pending_ = false;
  ReleaseLock();
}

void OutputFile::ReleaseLock() {
  // Only once the name is gone, so that no sweep finds the file unlocked.
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
}

void OutputFile::CloseDir() {
  if (dirFd_ >= 0) close(dirFd_);
  dirFd_ = -1;
}

}  // namespace tovix::platform
