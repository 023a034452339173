// Outputs written whole or not at all, through the real programs: a run
// killed by a signal in the middle of a large file, a closed pipe on
// standard output, a file system that fills up, links, permission bits,
// targets that may not be written, FIFOs, devices and directories where an
// output should go, closed standard descriptors and two runs on one name.
// Every output is compared with the same conversion made the ordinary way.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {

using ::testing::HasSubstr;

// The signals whose default action ends the programs, which they catch to
// remove their temporary files, and SIGXFSZ, which they ignore.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGQUIT, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

std::string SmallBmp() {
  BmpSpec s;
  s.width = 40;
  s.height = 30;
  s.depth = 24;
  return BmpFile(s, PatternRgb);
}

// The line of an output that could not be opened, with the system's reason.
std::string OpenFailed(const std::string& name, const std::string& reason) {
  return Sjis(name + " をオープンできないよお(T^T): " + reason + "\n");
}
// The write error on a file system that fills up (a full disk, /dev/full)
// and past the file-size limit.
const std::string kWriteError = Sjis("PIC出力で書込みエラー: No space left on device\n");
const std::string kWriteErrorFileSize = Sjis("PIC出力で書込みエラー: File too large\n");

bool IsTemporary(const std::string& name) { return name.rfind(".tovix-", 0) == 0; }

// The names in dir that are temporary output files.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& n : ListDir(dir))
    if (IsTemporary(n)) found.push_back(n);
  return found;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// The PIC tovix writes for the input bytes, converted the ordinary way in a
// directory of its own.
std::string Reference(const std::string& bmp, const std::vector<std::string>& options = {}) {
  TempDir dir;
  WriteFile(dir / "in.bmp", bmp);
  std::vector<std::string> args = options;
  args.push_back("-oref.pic");
  args.push_back("in.bmp");
  RunResult r = RunTovix(args, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return ReadFile(dir / "ref.pic");
}

// A program started and left running: standard input /dev/null, standard
// output outFd (closed when -1), the descriptors in closeFds closed, the
// ending signals at their default actions and unblocked, whatever the test
// runner had, no core file (SIGQUIT's and SIGXCPU's default action would
// leave one in cwd), and then inChild run where given (a limit).
pid_t Start(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
            int outFd, const std::vector<int>& closeFds = {}, const std::function<void()>& inChild = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : kEndingSignals) signal(sig, SIG_DFL);
  const rlimit noCore{0, 0};
  if (setrlimit(RLIMIT_CORE, &noCore) != 0) _exit(126);
  if (inChild) inChild();
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, 0);
  if (outFd >= 0) {
    dup2(outFd, 1);
  } else {
    close(1);
  }
  if (null > 2) close(null);
  if (outFd > 2) close(outFd);
  for (int fd : closeFds) close(fd);
  ExecIn(cwd, exe, args);
}

// The wait status of pid; it is killed when it takes more than seconds
// (the status then shows SIGKILL).
int WaitFor(pid_t pid, int seconds = 240) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits until seen() holds while pid runs; false when pid ended first or it
// takes more than 30 seconds.
bool WaitWhileRunning(pid_t pid, const std::function<bool()>& seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (seen()) return true;
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Until a temporary file shows in dir.
bool WaitForTemporary(const std::string& dir, pid_t pid) {
  return WaitWhileRunning(pid, [&] { return !Temporaries(dir).empty(); });
}

// Whether a flock lock is held on the file of inode ino, as /proc/locks
// lists them ("1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF"): a look
// that takes no lock of its own, which would disturb the writer.
bool FlockHeldOn(ino_t ino) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" FLOCK ") == std::string::npos) continue;
    std::istringstream fields(line);
    for (std::string field; fields >> field;) {
      const std::size_t last = field.rfind(':');
      if (last == std::string::npos || field.find(':') == last) continue;  // not maj:min:inode
      if (field.substr(last + 1) == std::to_string(ino)) return true;
    }
  }
  return false;
}

// Until a temporary file in dir is locked by its writer: between making the
// file and locking it a run's temporary may be taken for one a killed run
// left.
bool WaitForLockedTemporary(const std::string& dir, pid_t pid) {
  return WaitWhileRunning(pid, [&] {
    for (const std::string& name : Temporaries(dir)) {
      struct stat st {};
      if (stat((dir + "/" + name).c_str(), &st) == 0 && FlockHeldOn(st.st_ino)) return true;
    }
    return false;
  });
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// ---- A large picture, its PIC and the BMP untovix makes of it ----

// A side long enough that a conversion is still going when the test acts on
// it; the sanitizer build is several times slower, so half of it is as long
// there, and each test (a process of its own) still ends within its time.
constexpr int kLargeSide = kSanitized ? 2048 : 4096;

class LargeImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempDir;
    BmpSpec s;
    s.width = kLargeSide;
    s.height = kLargeSide;
    s.depth = 24;
    WriteFile(*files_ / "big.bmp", BmpFile(s, PatternRgb));
    RunResult r = RunTovix({"-e", "-obig.pic", "big.bmp"}, files_->path());
    ASSERT_EQ(r.exitCode, 0);
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  // The large file name into dir as a hard link: no copy of 48 MB.
  static void LinkInto(const TempDir& dir, const std::string& name, const std::string& as) {
    ASSERT_EQ(link((*files_ / name).c_str(), (dir / as).c_str()), 0);
  }
  static std::string Path(const std::string& name) { return *files_ / name; }

  static TempDir* files_;
};
TempDir* LargeImage::files_ = nullptr;

struct SignalCase {
  const char* what;
  bool untovix;
  int sig;
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.what; }
};

class KilledMidFile : public LargeImage, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(KilledMidFile, EndsByTheSignalLeavingTheOldTargetAndNoTemporaryFile) {
  const SignalCase& c = GetParam();
  TempDir dir;
  const std::string target = c.untovix ? "big.BMP" : "OUT.PIC";
  const std::string input = c.untovix ? "big.pic" : "big.bmp";
  LinkInto(dir, input, input);
  WriteFile(dir / target, "an older picture");
  const int null = open("/dev/null", O_WRONLY);
  const pid_t pid = c.untovix ? Start(UNTOVIX_BIN, {"-f", input}, dir.path(), null)
                              : Start(TOVIX_BIN, {"-e", "-oOUT.PIC", input}, dir.path(), null);
  close(null);
  const bool seen = WaitForTemporary(dir.path(), pid);
  kill(pid, c.sig);
  const int status = WaitFor(pid);
  ASSERT_TRUE(seen) << "ended before its temporary file was seen: " << DescribeStatus(status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << DescribeStatus(status);
  std::vector<std::string> left = {input, target};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(ListDir(dir.path()), left);
  EXPECT_EQ(ReadFile(dir / target), "an older picture");
}

// Every ending signal for both programs, sent from outside (SIGPIPE too:
// the program cannot tell it from one of its own writes).
std::vector<SignalCase> EverySignalForBoth() {
  static const std::pair<const char*, int> kNamed[] = {
      {"sigint", SIGINT},   {"sigterm", SIGTERM}, {"sighup", SIGHUP},       {"sigpipe", SIGPIPE},
      {"sigquit", SIGQUIT}, {"sigalrm", SIGALRM}, {"sigusr1", SIGUSR1},     {"sigusr2", SIGUSR2},
      {"sigvtalrm", SIGVTALRM}, {"sigprof", SIGPROF}, {"sigxcpu", SIGXCPU}};
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const char* program : {"tovix_", "untovix_"})
      for (const auto& [name, sig] : kNamed) n.push_back(program + std::string(name));
    return n;
  }();
  std::vector<SignalCase> cases;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool untovix = i >= std::size(kNamed);
    cases.push_back(SignalCase{names[i].c_str(), untovix, kNamed[i % std::size(kNamed)].second});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledMidFile, ::testing::ValuesIn(EverySignalForBoth()),
                         [](const auto& info) { return std::string(info.param.what); });

// A file that comes to the output's name while untovix is writing (after
// it found the name free) is kept: the output takes the name only where
// nothing has it, and says that the name is taken.
struct LateCase {
  const char* what;
  std::vector<std::string> args;
  std::string target;
  friend void PrintTo(const LateCase& c, std::ostream* os) { *os << c.what; }
};

class ComesMidFile : public LargeImage, public ::testing::WithParamInterface<LateCase> {};

TEST_P(ComesMidFile, IsKeptAndTheOutputGoes) {
  const LateCase& c = GetParam();
  TempDir dir, logs;
  LinkInto(dir, "big.pic", "big.pic");
  const int log = open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(log, 0);
  const pid_t pid = Start(UNTOVIX_BIN, c.args, dir.path(), log);
  close(log);
  const bool seen = WaitForTemporary(dir.path(), pid);
  // Made only where the name is still free: before untovix's commit.
  const int late = open((dir / c.target).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  const bool made = late >= 0 && write(late, "came later", 10) == 10;
  if (late >= 0) close(late);
  const int status = WaitFor(pid);
  ASSERT_TRUE(seen) << "ended before its temporary file was seen: " << DescribeStatus(status);
  ASSERT_TRUE(made) << "the output took its name before the test could make the file";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
  EXPECT_EQ(ReadFile(dir / c.target), "came later");
  EXPECT_THAT(ReadFile(logs / "out"), ::testing::EndsWith(Sjis("big.pic: " + c.target + " は既にあります(-f で置き換えます)\n")));
  std::vector<std::string> left = {"big.pic", c.target};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(ListDir(dir.path()), left) << "no temporary file";
}

INSTANTIATE_TEST_SUITE_P(Outputs, ComesMidFile,
                         ::testing::Values(LateCase{"bmp", {"big.pic"}, "big.BMP"}
#if TOVIX_HAVE_PNG
                                           ,
                                           LateCase{"png", {"-p", "big.pic"}, "big.PNG"}
#endif
                                           ),
                         [](const auto& info) { return std::string(info.param.what); });

// Several files converted at once: the signal comes while more than one
// temporary file is being written, each on a thread of its own, and every
// one of them goes; the outputs committed before it are whole.
class KilledMidBatch : public LargeImage, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(KilledMidBatch, LeavesNoTemporaryFileOfAnyWorker) {
  const SignalCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    inputs.push_back("big" + std::to_string(i) + ".bmp");
    LinkInto(dir, "big.bmp", inputs.back());
  }
  const int null = open("/dev/null", O_WRONLY);
  const pid_t pid = Start(TOVIX_BIN, {"-e", "-j3", "big*.bmp"}, dir.path(), null);
  close(null);
  // Until two are being written at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    seen = Temporaries(dir.path()).size() >= 2;
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, c.sig);
  const int status = WaitFor(pid);
  ASSERT_TRUE(seen) << "two temporary files were never seen at once: " << DescribeStatus(status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << DescribeStatus(status);
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
  const std::string whole = ReadFile(Path("big.pic"));
  for (const std::string& name : ListDir(dir.path())) {
    if (std::find(inputs.begin(), inputs.end(), name) != inputs.end()) continue;
    EXPECT_TRUE(ReadFile(dir / name) == whole) << name << " is not a whole conversion";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledMidBatch,
                         ::testing::Values(SignalCase{"sigterm", false, SIGTERM}, SignalCase{"sigint", false, SIGINT},
                                           SignalCase{"sighup", false, SIGHUP}, SignalCase{"sigquit", false, SIGQUIT},
                                           SignalCase{"sigusr1", false, SIGUSR1}, SignalCase{"sigxcpu", false, SIGXCPU}),
                         [](const auto& info) { return std::string(info.param.what); });

// With 0, 1 and 2 closed at the start, a file the program opens would take
// one of them, and a message would land in it. Seen while the output is
// being written, all three are /dev/null; the output is the ordinary one.
TEST_F(LargeImage, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  struct Run {
    const char* what;
    std::string exe;
    std::vector<std::string> args;
    std::string input, output, reference;
  };
  const Run runs[] = {
      {"tovix", TOVIX_BIN, {"-e", "-oOUT.PIC", "big.bmp"}, "big.bmp", "OUT.PIC", "big.pic"},
      {"untovix", UNTOVIX_BIN, {"big.pic"}, "big.pic", "big.BMP", ""},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    TempDir dir;
    LinkInto(dir, run.input, run.input);
    const pid_t pid = Start(run.exe, run.args, dir.path(), -1, {0, 2});
    const bool seen = WaitForTemporary(dir.path(), pid);
    std::vector<std::string> fds;
    for (int fd = 0; fd <= 2; ++fd) {
      std::error_code ec;
      fds.push_back(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec)
                        .string());
    }
    const int status = WaitFor(pid);
    ASSERT_TRUE(seen) << "ended before its temporary file was seen: " << DescribeStatus(status);
    EXPECT_THAT(fds, ::testing::ElementsAre("/dev/null", "/dev/null", "/dev/null"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
    if (!run.reference.empty()) {
      EXPECT_TRUE(ReadFile(dir / run.output) == ReadFile(Path(run.reference))) << "differs from the ordinary conversion";
    } else {
      EXPECT_EQ(std::filesystem::file_size(dir / run.output), 54u + 3u * kLargeSide * kLargeSide);
    }
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
  }
}

// Two runs write one name at once, the large picture started first, the
// small one while the large one is being written: the name ends up holding
// one of the two files whole.
TEST_F(LargeImage, TwoRunsOnOneNameLeaveOneCompleteFile) {
  TempDir dir;
  LinkInto(dir, "big.bmp", "big.bmp");
  WriteFile(dir / "small.bmp", SmallBmp());
  const int null = open("/dev/null", O_WRONLY);
  const pid_t large = Start(TOVIX_BIN, {"-e", "-oOUT.PIC", "big.bmp"}, dir.path(), null);
  const bool seen = WaitForTemporary(dir.path(), large);
  const pid_t small = Start(TOVIX_BIN, {"-e", "-oOUT.PIC", "small.bmp"}, dir.path(), null);
  close(null);
  const int smallStatus = WaitFor(small);
  const int largeStatus = WaitFor(large);
  ASSERT_TRUE(seen) << DescribeStatus(largeStatus);
  EXPECT_EQ(smallStatus, 0) << DescribeStatus(smallStatus);
  EXPECT_EQ(largeStatus, 0) << DescribeStatus(largeStatus);
  const std::string out = ReadFile(dir / "OUT.PIC");
  const bool whole = out == ReadFile(Path("big.pic")) || out == Reference(SmallBmp(), {"-e"});
  EXPECT_TRUE(whole) << "OUT.PIC (" << out.size() << " bytes) is neither conversion";
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

// ---- A file-size limit ----

// What a program printed, read to the end while it ran, and its wait status.
struct Ended {
  int status = -1;
  std::string out;
};

Ended RunToEnd(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
               const std::function<void()>& inChild) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = Start(exe, args, cwd, fds[1], {}, inChild);
  close(fds[1]);
  Ended e;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) e.out.append(buf, std::size_t(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(fds[0]);
  e.status = WaitFor(pid);
  return e;
}

struct SizeLimitCase {
  const char* what;
  bool untovix;
  std::vector<std::string> args;
  std::vector<std::string> inputs;  // links to the large BMP (tovix) or PIC (untovix)
  std::string target;               // holds an older file, which stays
  rlim_t limit;                     // bytes
  std::string message;              // the last thing printed
  friend void PrintTo(const SizeLimitCase& c, std::ostream* os) { *os << c.what; }
};

class FileSizeLimit : public LargeImage, public ::testing::WithParamInterface<SizeLimitCase> {};

// ulimit -f as a shell sets it, SIGXFSZ at its default action: the write
// past the limit is the ordinary write error, for each output alike.
TEST_P(FileSizeLimit, IsTheWriteErrorAndLeavesNoTemporaryFile) {
  const SizeLimitCase& c = GetParam();
  TempDir dir;
  for (const std::string& input : c.inputs) LinkInto(dir, c.untovix ? "big.pic" : "big.bmp", input);
  WriteFile(dir / c.target, "an older picture");
  const rlim_t limit = c.limit;
  const Ended e = RunToEnd(c.untovix ? UNTOVIX_BIN : TOVIX_BIN, c.args, dir.path(), [limit] {
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
  });
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 1) << DescribeStatus(e.status);
  EXPECT_THAT(e.out, ::testing::EndsWith(c.message));
  std::vector<std::string> left = c.inputs;
  left.push_back(c.target);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(ListDir(dir.path()), left);
  EXPECT_EQ(ReadFile(dir / c.target), "an older picture");
}

const std::vector<std::string> kSixInputs = {"big0.bmp", "big1.bmp", "big2.bmp", "big3.bmp", "big4.bmp", "big5.bmp"};

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimit,
    ::testing::Values(
        SizeLimitCase{"tovix_nothing_may_be_written", false, {"-e", "-oOUT.PIC", "big.bmp"}, {"big.bmp"}, "OUT.PIC", 0,
                      kWriteErrorFileSize},
        SizeLimitCase{"tovix_100k", false, {"-e", "-oOUT.PIC", "big.bmp"}, {"big.bmp"}, "OUT.PIC", 100 * 1024,
                      kWriteErrorFileSize},
        SizeLimitCase{"tovix_files_at_once", false, {"-e", "-j3", "big*.bmp"}, kSixInputs, "big0.PIC", 100 * 1024,
                      kWriteErrorFileSize},
        SizeLimitCase{"untovix_nothing_may_be_written", true, {"-f", "big.pic"}, {"big.pic"}, "big.BMP", 0,
                      Sjis("big.BMP に書き込めません: File too large\n")},
        SizeLimitCase{"untovix_100k", true, {"-f", "big.pic"}, {"big.pic"}, "big.BMP", 100 * 1024,
                      Sjis("big.BMP に書き込めません: File too large\n")}
#if TOVIX_HAVE_PNG
        ,
        SizeLimitCase{"untovix_png_100k", true, {"-f", "-p", "big.pic"}, {"big.pic"}, "big.PNG", 100 * 1024,
                      Sjis("big.PNG に書き込めません: File too large\n")}
#endif
        ),
    [](const auto& info) { return std::string(info.param.what); });

// ---- What SIGKILL leaves, and the next run ----

struct OutrightCase {
  const char* what;
  bool untovix;
  std::vector<std::string> args;      // on the large file, killed
  std::string input, target;          // the large file, and the target that holds an older file
  std::vector<std::string> nextArgs;  // on small.bmp or small.pic, in the same directory
  std::string nextOutput;
  friend void PrintTo(const OutrightCase& c, std::ostream* os) { *os << c.what; }
};

class KilledOutright : public LargeImage, public ::testing::WithParamInterface<OutrightCase> {};

// No handler sees SIGKILL: the temporary file stays, unlocked now, and the
// next run that writes in that directory removes it.
TEST_P(KilledOutright, LeavesItsTemporaryFileUntilTheNextRunThere) {
  const OutrightCase& c = GetParam();
  TempDir dir;
  LinkInto(dir, c.input, c.input);
  WriteFile(dir / c.target, "an older picture");
  WriteFile(dir / "small.bmp", SmallBmp());
  ASSERT_EQ(RunTovix({"-e", "-osmall.pic", "small.bmp"}, dir.path()).exitCode, 0);
  const int null = open("/dev/null", O_WRONLY);
  const pid_t pid = Start(c.untovix ? UNTOVIX_BIN : TOVIX_BIN, c.args, dir.path(), null);
  close(null);
  const bool seen = WaitForTemporary(dir.path(), pid);
  kill(pid, SIGKILL);
  const int status = WaitFor(pid);
  ASSERT_TRUE(seen) << "ended before its temporary file was seen: " << DescribeStatus(status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << DescribeStatus(status);
  EXPECT_EQ(Temporaries(dir.path()).size(), 1u);
  EXPECT_EQ(ReadFile(dir / c.target), "an older picture");

  const RunResult r = RunProgram(c.untovix ? UNTOVIX_BIN : TOVIX_BIN, c.nextArgs, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
  EXPECT_TRUE(FileExists(dir / c.nextOutput));
  EXPECT_EQ(ReadFile(dir / c.target), "an older picture");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledOutright,
    ::testing::Values(OutrightCase{"tovix", false, {"-e", "-oOUT.PIC", "big.bmp"}, "big.bmp", "OUT.PIC",
                                   {"-e", "-oSMALL.PIC", "small.bmp"}, "SMALL.PIC"},
                      OutrightCase{"tovix_files_at_once", false, {"-e", "-oOUT.PIC", "big.bmp"}, "big.bmp", "OUT.PIC",
                                   {"-e", "-j2", "small.bmp", "small.bmp"}, "small.PIC"},
                      OutrightCase{"untovix", true, {"-f", "big.pic"}, "big.pic", "big.BMP", {"small.pic"}, "small.BMP"}
#if TOVIX_HAVE_PNG
                      ,
                      OutrightCase{"untovix_png", true, {"-f", "-p", "big.pic"}, "big.pic", "big.PNG", {"-p", "small.pic"},
                                   "small.PNG"}
#endif
                      ),
    [](const auto& info) { return std::string(info.param.what); });

// A run that starts while another writes in the same directory (held still
// by SIGSTOP while the second one runs) leaves the other's temporary file,
// which that run then commits whole.
TEST_F(LargeImage, AnotherRunLeavesTheTemporaryFileOfALiveRun) {
  TempDir dir;
  LinkInto(dir, "big.bmp", "big.bmp");
  WriteFile(dir / "small.bmp", SmallBmp());
  const int null = open("/dev/null", O_WRONLY);
  const pid_t large = Start(TOVIX_BIN, {"-e", "-oOUT.PIC", "big.bmp"}, dir.path(), null);
  close(null);
  const bool seen = WaitForLockedTemporary(dir.path(), large);
  kill(large, SIGSTOP);
  const std::vector<std::string> temporaries = Temporaries(dir.path());
  const RunResult small = RunTovix({"-e", "-oSMALL.PIC", "small.bmp"}, dir.path());
  const std::vector<std::string> afterSmall = Temporaries(dir.path());
  kill(large, SIGCONT);
  const int status = WaitFor(large);
  ASSERT_TRUE(seen) << "ended before its temporary file was seen: " << DescribeStatus(status);
  EXPECT_EQ(small.exitCode, 0) << small.out;
  EXPECT_EQ(temporaries.size(), 1u);
  EXPECT_EQ(afterSmall, temporaries);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
  EXPECT_TRUE(ReadFile(dir / "OUT.PIC") == ReadFile(Path("big.pic"))) << "OUT.PIC is not the whole conversion";
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

// A temporary file that a live run holds (here the test itself, through
// the lock every run takes) stays, its bytes as they were; an unlocked one
// goes; a name not of the exact shape stays whatever it holds, and so does
// a temporary file in a directory the run does not write in.
TEST(StaleTemporaries, OnlyUnlockedOnesOfTheExactShapeGo) {
  TempDir dir;
  WriteFile(dir / "a.bmp", SmallBmp());
  WriteFile(dir / ".tovix-held0000", "being written");
  const int held = open((dir / ".tovix-held0000").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  WriteFile(dir / ".tovix-stale000", "left by a killed run");
  const std::vector<std::string> others = {".tovix-Stale000", ".tovix-stale00", ".tovix-stale0000", ".tovix-stale-00",
                                           "tovix-stale0000", ".tovix-stale00~"};
  for (const std::string& name : others) WriteFile(dir / name, "someone's file");
  std::filesystem::create_directory(dir / "elsewhere");
  WriteFile(dir / "elsewhere/.tovix-stale000", "left by a killed run");

  const RunResult r = RunTovix({"-e", "-oOUT.PIC", "a.bmp"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> left = others;
  for (const char* name : {"a.bmp", ".tovix-held0000", "elsewhere", "OUT.PIC"}) left.push_back(name);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(ListDir(dir.path()), left);
  EXPECT_EQ(ReadFile(dir / ".tovix-held0000"), "being written");
  for (const std::string& name : others) EXPECT_EQ(ReadFile(dir / name), "someone's file") << name;
  EXPECT_TRUE(FileExists(dir / "elsewhere/.tovix-stale000"));
  close(held);
}

// ---- A closed pipe, a full file system ----

TEST(WholeOutput, ClosedPipeOnStandardOutputEndsTheRunBySigpipe) {
  TempDir dir;
  WriteFile(dir / "a.bmp", SmallBmp());
  WriteFile(dir / "OUT.PIC", "an older picture");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // no reader, before the program starts
  const pid_t pid = Start(TOVIX_BIN, {"-e", "-oOUT.PIC", "a.bmp"}, dir.path(), fds[1]);
  close(fds[1]);
  const int status = WaitFor(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << DescribeStatus(status);
  EXPECT_THAT(ListDir(dir.path()), ::testing::ElementsAre("OUT.PIC", "a.bmp"));
  EXPECT_EQ(ReadFile(dir / "OUT.PIC"), "an older picture");
}

TEST(WholeOutput, FullFilesystemLeavesTheTargetAsItWas) {
  if (!TinyFilesystemsAvailable()) GTEST_SKIP() << "no mount namespace for a small file system here";
  TempDir dir;
  BmpSpec s;
  s.width = 256;
  s.height = 200;
  s.depth = 24;
  WriteFile(dir / "A.BMP", BmpFile(s, PatternRgb));
  WriteFile(dir / "OLD.PIC", "an older picture");
  std::filesystem::create_directory(dir / "small");
  ASSERT_GT(Reference(BmpFile(s, PatternRgb), {"-e"}).size(), 3u * 16384);  // more than the file system holds

  // The file system lives only as long as the shell, so the shell looks.
  RunLimits limits;
  limits.tinyFsDir = dir / "small";
  limits.tinyFsBytes = 32768;
  const std::string script =
      "cp OLD.PIC small/OUT.PIC || exit 99\n"
      "\"$0\" -e -osmall/OUT.PIC A.BMP >out.txt; echo \"exit=$?\"\n"
      "cmp -s OLD.PIC small/OUT.PIC && echo same\n"
      "ls -A small\n";
  RunResult r = RunProgramLimited("/bin/sh", {"-c", script, TOVIX_BIN}, dir.path(), limits);
  EXPECT_EQ(r.out, "exit=1\nsame\nOUT.PIC\n");
  EXPECT_THAT(ReadFile(dir / "out.txt"), ::testing::EndsWith(kWriteError));
}

// ---- Links at the target ----

struct LinkCase {
  const char* what;
  std::string link;     // the link made at the output name
  std::string pointsTo;
  std::vector<std::string> args;
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }
};

class LinkAtTarget : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkAtTarget, IsReplacedAndWhatItPointsToStays) {
  const LinkCase& c = GetParam();
  TempDir dir;
  const std::string bmp = SmallBmp();
  WriteFile(dir / "a.bmp", bmp);
  WriteFile(dir / "b.bmp", bmp);
  WriteFile(dir / "other.dat", "someone else's file");
  ASSERT_EQ(symlink(c.pointsTo.c_str(), (dir / c.link).c_str()), 0);
  const bool pointsToFile = c.pointsTo[0] != '/' && FileExists(dir / c.pointsTo);
  const std::string before = pointsToFile ? ReadFile(dir / c.pointsTo) : "";

  RunResult r = RunTovix(c.args, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // Read only once it is a file: through a link to /dev/full reading never ends.
  ASSERT_TRUE(S_ISREG(ModeOf(dir / c.link))) << "the link is still there";
  EXPECT_EQ(ReadFile(dir / c.link), Reference(bmp));
  if (pointsToFile) {
    EXPECT_EQ(ReadFile(dir / c.pointsTo), before);
  }
  if (c.pointsTo == "missing.dat") {
    EXPECT_FALSE(FileExists(dir / "missing.dat"));
  }
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkAtTarget,
    ::testing::Values(LinkCase{"to_another_file", "OUT.PIC", "other.dat", {"-oOUT.PIC", "a.bmp"}},
                      LinkCase{"dangling", "OUT.PIC", "missing.dat", {"-oOUT.PIC", "a.bmp"}},
                      LinkCase{"to_the_input", "sym.pic", "a.bmp", {"-osym.pic", "a.bmp"}},
                      LinkCase{"to_another_input_of_the_run", "b.PIC", "a.bmp", {"*.bmp"}},
                      LinkCase{"to_a_device_in_a_run", "a.PIC", "/dev/full", {"a.bmp"}}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Permission bits ----

struct ModeCase {
  const char* what;
  bool untovix;
  mode_t existing;  // 0: no file at the target
  mode_t umask;
  mode_t expected;
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.what; }
};

class OutputMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OutputMode, IsTheReplacedFilesOrTheUmasks) {
  const ModeCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "a.bmp", SmallBmp());
  ASSERT_EQ(RunTovix({"-e", "-oA.PIC", "a.bmp"}, dir.path()).exitCode, 0);
  const std::string target = c.untovix ? "A.BMP" : "OUT.PIC";
  if (c.existing) {
    WriteFile(dir / target, "an older picture");
    ASSERT_EQ(chmod((dir / target).c_str(), c.existing), 0);
  }
  const mode_t mask = c.umask;
  RunResult r = RunProgram(c.untovix ? UNTOVIX_BIN : TOVIX_BIN,
                           c.untovix ? std::vector<std::string>{"-f", "A.PIC"}
                                     : std::vector<std::string>{"-e", "-oOUT.PIC", "a.bmp"},
                           dir.path(), [mask] { umask(mask); });
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ModeOf(dir / target) & 07777, c.expected);
  EXPECT_NE(ReadFile(dir / target), "an older picture");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputMode,
                         ::testing::Values(ModeCase{"kept_0600", false, 0600, 022, 0600},
                                           ModeCase{"kept_0640", false, 0640, 077, 0640},
                                           ModeCase{"kept_0604", false, 0604, 022, 0604},
                                           ModeCase{"new_umask_022", false, 0, 022, 0644},
                                           ModeCase{"new_umask_027", false, 0, 027, 0640},
                                           ModeCase{"untovix_kept_0640", true, 0640, 022, 0640},
                                           ModeCase{"untovix_new_umask_077", true, 0, 077, 0600}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- Targets that may not be written ----

struct RefusedCase {
  const char* what;
  bool untovix;
  std::string target;       // kept as it was
  mode_t targetMode;        // of a regular file at target
  bool readOnlyDirectory;   // the target's directory forbids writing
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }
};

class NotWritable : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NotWritable, IsRefusedAndKept) {
  if (!PermissionsApply()) GTEST_SKIP() << "file permissions do not bind the test processes";
  const RefusedCase& c = GetParam();
  TempDir dir;
  std::filesystem::create_directory(dir / "d");
  WriteFile(dir / "d/a.bmp", SmallBmp());
  ASSERT_EQ(RunTovix({"-e", "-od/A.PIC", "d/a.bmp"}, dir.path()).exitCode, 0);
  WriteFile(dir / c.target, "an older picture");
  ASSERT_EQ(chmod((dir / c.target).c_str(), c.targetMode), 0);
  if (c.readOnlyDirectory) {
    ASSERT_EQ(chmod((dir / "d").c_str(), 0555), 0);
  }
  const std::vector<std::string> before = ListDir(dir / "d");
  RunLimits limits;
  limits.noDacOverride = true;

  RunResult r = c.untovix ? RunProgramLimited(UNTOVIX_BIN, {"-f", "d/A.PIC"}, dir.path(), limits)
                          : RunProgramLimited(TOVIX_BIN, {"-e", "-o" + c.target, "d/a.bmp"}, dir.path(), limits);
  EXPECT_THAT(r.out, HasSubstr(OpenFailed(c.target, "Permission denied")));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ListDir(dir / "d"), before);
  EXPECT_EQ(ReadFile(dir / c.target), "an older picture");
  EXPECT_EQ(ModeOf(dir / c.target) & 07777, c.targetMode);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotWritable,
                         ::testing::Values(RefusedCase{"read_only_pic", false, "d/OUT.PIC", 0444, false},
                                           RefusedCase{"pic_in_read_only_directory", false, "d/OUT.PIC", 0644, true},
                                           RefusedCase{"read_only_bmp", true, "d/A.BMP", 0444, false},
                                           RefusedCase{"bmp_in_read_only_directory", true, "d/A.BMP", 0644, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- Special files where an output should go ----

struct SpecialCase {
  const char* what;
  bool untovix;
  bool fifo;  // else a directory
  std::vector<std::string> args;
  std::string target;  // refused, left as it is
  std::string converted;  // also made in the run, when not empty
  friend void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.what; }
};

class SpecialTarget : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialTarget, IsRefusedUnopenedAndTheRunGoesOn) {
  const SpecialCase& c = GetParam();
  TempDir dir;
  const std::string bmp = SmallBmp();
  if (c.untovix) {
    WriteFile(dir / "a.bmp", bmp);
    ASSERT_EQ(RunTovix({"-e", "-oA.PIC", "a.bmp"}, dir.path()).exitCode, 0);
  } else {
    WriteFile(dir / "A.BMP", bmp);
    WriteFile(dir / "B.BMP", bmp);
  }
  if (c.fifo) {
    ASSERT_EQ(mkfifo((dir / c.target).c_str(), 0644), 0);
  } else {
    std::filesystem::create_directory(dir / c.target);
  }

  // Killed after 20 seconds: a FIFO opened for writing would wait for a reader.
  RunResult r = RunProgramLimited(c.untovix ? UNTOVIX_BIN : TOVIX_BIN, c.args, dir.path(), {}, 20);
  EXPECT_NE(r.exitCode, -1) << "stalled";
  // What is no file, and no directory, is a name taken.
  EXPECT_THAT(r.out, HasSubstr(OpenFailed(c.target, c.fifo ? "File exists" : "Is a directory")));
  if (c.converted.empty()) {
    EXPECT_EQ(r.exitCode, 1);
  } else {
    EXPECT_EQ(ReadFile(dir / c.converted), Reference(bmp, {"-e"}));
  }
  const mode_t mode = ModeOf(dir / c.target);
  EXPECT_TRUE(c.fifo ? S_ISFIFO(mode) : S_ISDIR(mode));
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialTarget,
    ::testing::Values(SpecialCase{"fifo_in_a_run", false, true, {"-e", "*.BMP"}, "A.PIC", "B.PIC"},
                      SpecialCase{"directory_in_a_run", false, false, {"-e", "*.BMP"}, "A.PIC", "B.PIC"},
                      SpecialCase{"fifo_after_pic_added", false, true, {"-e", "-oOUT", "A.BMP"}, "OUT.PIC", ""},
                      SpecialCase{"untovix_fifo", true, true, {"-f", "A.PIC"}, "A.BMP", ""}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Devices and FIFOs named by -o ----

TEST(DeviceTarget, IsWrittenAsItIs) {
  TempDir dir;
  const std::string bmp = SmallBmp();
  WriteFile(dir / "a.bmp", bmp);
  const std::string reference = Reference(bmp, {"-e"});

  RunResult r = RunTovix({"-e", "-o/dev/null", "a.bmp"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(FileExists("/dev/null.PIC"));

  r = RunTovix({"-e", "-o/dev/full", "a.bmp"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, ::testing::EndsWith(kWriteError));

  r = RunTovix({"-e", "-o/dev/stdout", "a.bmp"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr(reference));
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.bmp"});
}

TEST(DeviceTarget, AFifoIsWrittenWhenItsReaderComes) {
  TempDir dir;
  const std::string bmp = SmallBmp();
  WriteFile(dir / "a.bmp", bmp);
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string got;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    close(fd);
  });
  RunResult r = RunTovixWithin(20, {"-e", "-opipe", "a.bmp"}, dir.path());
  // A reader still waiting for a writer is let go.
  const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (release >= 0) close(release);
  reader.join();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(got, Reference(bmp, {"-e"}));
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.bmp", "pipe"}));
}

// ---- untovix: long names ----

TEST(WholeOutput, UntovixWritesBmpNamesAsLongAsTheSystemAllows) {
  TempDir dir;
  WriteFile(dir / "a.bmp", SmallBmp());
  const std::string stem(251, 'n');  // 255 bytes with ".PIC"
  ASSERT_EQ(RunTovix({"-e", "-oA.PIC", "a.bmp"}, dir.path()).exitCode, 0);
  std::filesystem::rename(dir / "A.PIC", dir / (stem + ".PIC"));
  WriteFile(dir / (stem + ".BMP"), "an older picture");
  RunResult r = RunProgram(UNTOVIX_BIN, {"-f", stem + ".PIC"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string out = ReadFile(dir / (stem + ".BMP"));
  EXPECT_EQ(out.substr(0, 2), "BM");
  EXPECT_EQ(out.size(), 54u + 120u * 30u);
  EXPECT_THAT(ListDir(dir.path()), ::testing::ElementsAre("a.bmp", stem + ".BMP", stem + ".PIC"));
}

}  // namespace
}  // namespace tovix::test
