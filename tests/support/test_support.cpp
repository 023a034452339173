/*
 * Gives the tests their surroundings: temporary directories, file access, CP932 conversion, child
 * processes and captured messages. The Run functions fork through StartProgram, which wires the
 * descriptors and ends in ExecIn; the parent then drains the output before WaitFor collects the
 * exit code. The locale of the children is shared state in g_childLocale, swapped by ChildLocale
 * objects. A listener registered at start-up resets that locale, the exit hook and the other
 * switches before each test, and CatchExit relies on that hook.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/exit.h"
#include "app/report.h"
#include "common/mem.h"
#include "app/print.h"
#include "app/texts.h"

namespace tovix {

std::ostream& operator<<(std::ostream& os, const Message& message) { return os << FormatMessage(message); }

std::ostream& operator<<(std::ostream& os, const Status& status) {
  return os << FormatMessage(status.lead) << FormatMessage(status.message);
}

}  // namespace tovix

namespace tovix::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tovix-test-XXXXXX").string();
  // mkdtemp overwrites the X's in pattern's own buffer, so pattern holds the real name only after
  // this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep a failed clean-up from throwing out of the destructor, which
  // would end the test program.
  std::error_code ec;
  // Tests may leave directories without permissions behind; give them back.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Done before the increment, which is what descends into a directory, so that one without
    // permissions can be entered and emptied.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A failed ASSERT leaves only this function; the caller carries on with the failure recorded.
  ASSERT_TRUE(out) << "cannot write " << path;
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Two states are equal only when inode number, mode and the file's bytes or link's target all
// match, so a file replaced by an identical one under another inode still shows. lstat describes a
// link itself, not what it points to.
std::string EntryState(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "none";
  std::string state = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode);
  if (S_ISREG(st.st_mode)) state += " " + ReadFile(path);
  if (S_ISLNK(st.st_mode)) state += " -> " + std::filesystem::read_symlink(path).string();
  return state;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// text from one encoding into another through iconv; failing names what the
// text was.
std::string Iconv(const char* to, const char* from, std::string_view text, std::size_t growth,
                  const char* whatFails) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) throw std::runtime_error("iconv_open CP932 failed");
  std::string in(text);
  // growth is the most output bytes per input byte: a half-width katakana is one byte in CP932 but
  // three in UTF-8, hence the 3 in Utf8.
  std::string out(in.size() * growth + 16, '\0');
  char* ip = in.data();
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == size_t(-1)) throw std::runtime_error(whatFails + in);
  // iconv lowered ol by what it wrote, so the difference is the length of the result.
  out.resize(out.size() - ol);
  return out;
}

}  // namespace

std::string Sjis(std::string_view utf8) { return Iconv("CP932", "UTF-8", utf8, 2, "text has no CP932 form: "); }

std::string Utf8(std::string_view sjis) { return Iconv("UTF-8", "CP932", sjis, 3, "bytes that are not CP932: "); }

namespace {

const LocaleVars kDefaultChildLocale = {{"LC_ALL", "C"}};
LocaleVars g_childLocale = kDefaultChildLocale;

// LC_ is matched as a prefix to cover every category, while LANG and LANGUAGE need their "=", so
// that a name merely beginning with them is kept.
bool IsLocaleVar(std::string_view entry) {
  return entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=") || entry.starts_with("LC_");
}

}  // namespace

// previous_ takes the old value before the body stores the new one. Nested objects must end in
// reverse order for the right locale to come back.
ChildLocale::ChildLocale(LocaleVars vars) : previous_(std::move(g_childLocale)) { g_childLocale = std::move(vars); }

ChildLocale::~ChildLocale() { g_childLocale = std::move(previous_); }

// Never returns: it becomes exe or leaves with 127. _exit skips the exit handlers and the stdio
// buffers that the child inherited from the test process. As chdir comes first, a relative exe is
// looked up from cwd.
void ExecIn(const std::string& cwd, const std::string& exe, const std::vector<std::string>& args) {
  if (chdir(cwd.c_str()) != 0) _exit(127);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> locale;
  for (const auto& [name, value] : g_childLocale) locale.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    if (!IsLocaleVar(*e)) envp.push_back(*e);
  }
  // Pointers are taken only once locale is complete, since a growing vector could move its
  // strings.
  for (auto& v : locale) envp.push_back(v.data());
  envp.push_back(nullptr);
  execve(exe.c_str(), argv.data(), envp.data());
  _exit(127);
}

void AsUnprivileged() {
  if (geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  // The order matters: after setuid the process no longer has the right to change its groups. Code
  // 126 keeps this failure apart from ExecIn's 127.
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
}

namespace {

// Starts exe in cwd with standard output on outFd and standard input on
// /dev/null; closeFd (when not -1) is closed in the child, and so are
// errFd and closeErrFd, errFd (when not -1) becoming standard error. Returns
// the pid.
pid_t StartProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                   const std::function<void()>& inChild, int outFd, int closeFd, int errFd = -1,
                   int closeErrFd = -1) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outFd, 1);
    // Were outFd already 1, dup2 would do nothing and this close would take away standard output.
    if (outFd != 1) close(outFd);
    if (closeFd >= 0) close(closeFd);
    if (errFd >= 0) {
      dup2(errFd, 2);
      close(errFd);
    }
    if (closeErrFd >= 0) close(closeErrFd);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // Runs after the redirections but before ExecIn changes directory, so relative paths in the
    // hook start from the test's own directory.
    if (inChild) inChild();
    ExecIn(cwd, exe, args);
  }
  return pid;
}

// Everything that can be read from fd until its end (or, on a terminal's
// master side, until the other side is closed: EIO).
std::string ReadToEnd(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

// The exit code, or -1 when the program did not exit normally.
int WaitFor(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& cwd, const std::function<void()>& inChild) {
  RunResult result;
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = StartProgram(exe, args, cwd, inChild, pipefd[1], pipefd[0]);
  // The end of a pipe is seen only when every writing descriptor is closed, so with this copy open
  // ReadToEnd would never finish.
  close(pipefd[1]);
  // Read before waiting: a child with more output than the pipe holds would block in its write and
  // never exit.
  result.out = ReadToEnd(pipefd[0]);
  close(pipefd[0]);
  result.exitCode = WaitFor(pid);
  return result;
}

RunResult RunOnTerminal(const std::string& exe, const std::vector<std::string>& args,
                        const std::string& cwd, const std::function<void()>& inChild) {
  RunResult result;
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  const char* slaveName = ptsname(master);
  const int slave = slaveName ? open(slaveName, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  // Bytes pass as written: no "\r" put before each "\n".
  termios mode{};
  if (tcgetattr(slave, &mode) != 0) throw std::runtime_error("tcgetattr failed");
  cfmakeraw(&mode);
  if (tcsetattr(slave, TCSANOW, &mode) != 0) throw std::runtime_error("tcsetattr failed");
  const pid_t pid = StartProgram(exe, args, cwd, inChild, slave, master);
  close(slave);
  result.out = ReadToEnd(master);
  close(master);
  result.exitCode = WaitFor(pid);
  return result;
}

SplitResult RunSplit(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                     StdoutTo to, const std::string& outPath, const std::function<void()>& inChild) {
  SplitResult result;
  int errPipe[2];
  if (pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  int outFd = -1, readFd = -1;  // the child's standard output, and the side read here
  if (to == StdoutTo::kPipe) {
    int outPipe[2];
    if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    readFd = outPipe[0];
    outFd = outPipe[1];
  } else if (to == StdoutTo::kTerminal) {
    readFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (readFd < 0 || grantpt(readFd) != 0 || unlockpt(readFd) != 0) throw std::runtime_error("no pseudo-terminal");
    const char* slaveName = ptsname(readFd);
    outFd = slaveName ? open(slaveName, O_RDWR | O_NOCTTY) : -1;
    termios mode{};
    if (outFd < 0 || tcgetattr(outFd, &mode) != 0) throw std::runtime_error("cannot open the pseudo-terminal");
    cfmakeraw(&mode);
    if (tcsetattr(outFd, TCSANOW, &mode) != 0) throw std::runtime_error("tcsetattr failed");
  } else {
    const int flags = O_WRONLY | O_CREAT | (to == StdoutTo::kAppend ? O_APPEND : O_TRUNC);
    outFd = open(outPath.c_str(), flags, 0644);
    if (outFd < 0) throw std::runtime_error("cannot open " + outPath);
  }
  const pid_t pid = StartProgram(exe, args, cwd, inChild, outFd, readFd, errPipe[1], errPipe[0]);
  close(outFd);
  close(errPipe[1]);
  // Both at once, so that neither side waits for room while the other is read.
  pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {readFd, POLLIN, 0}};
  std::string* into[2] = {&result.err, &result.out};
  for (int open = readFd >= 0 ? 2 : 1; open > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // Any event leads to a read, a bare hang-up too, since it is the read that tells the end
      // from remaining data.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        into[k]->append(buf, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        // The end, or on a terminal's master side EIO once the other side is closed.
        close(fds[k].fd);
        // Takes this entry out of later polls; the loop ends when both streams are through.
        fds[k].fd = -1;
        --open;
      }
    }
  }
  result.exitCode = WaitFor(pid);
  return result;
}

int RunProgramInto(const std::string& outPath, const std::string& exe, const std::vector<std::string>& args,
                   const std::string& cwd) {
  // Without O_CREAT or O_TRUNC the path must exist already, and writing starts at its beginning
  // without emptying it.
  const int out = open(outPath.c_str(), O_WRONLY);
  if (out < 0) throw std::runtime_error("cannot open " + outPath);
  const pid_t pid = StartProgram(exe, args, cwd, {}, out, -1);
  close(out);
  return WaitFor(pid);
}

RunResult RunTovix(const std::vector<std::string>& args, const std::string& cwd) {
  return RunProgram(TOVIX_BIN, args, cwd);
}

// Gives the code when fn ends the program through the throwing hook, and nullopt when fn returns.
// Other exceptions pass through.
std::optional<int> CatchExit(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return std::nullopt;
}

CaptureMessages::CaptureMessages() : file_(std::tmpfile()) {
  if (!file_) throw std::runtime_error("tmpfile failed");
  previous_ = MsgOut() == stdout ? nullptr : MsgOut();
  SetMsgOut(file_);
}

CaptureMessages::~CaptureMessages() {
  // Messages are directed away before the file is closed, so none can reach a closed stream.
  SetMsgOut(previous_);
  std::fclose(file_);
}

std::string CaptureMessages::Text() {
  std::fflush(file_);
  // The position is at the end of what was written, so it gives the length; this is why the
  // function seeks back to the end afterwards. Later messages then append, and another call
  // returns the whole text again.
  long end = std::ftell(file_);
  std::string text(size_t(end), '\0');
  std::rewind(file_);
  size_t got = std::fread(text.data(), 1, text.size(), file_);
  text.resize(got);
  std::fseek(file_, 0, SEEK_END);
  return text;
}

namespace {

[[noreturn]] void ThrowingExit(int code) { throw ProgramExit{code}; }

// Every test starts with the program's start-up state: no planned allocation
// failure, the switches at their defaults, ExitProgram unwinding.
class ResetState : public ::testing::EmptyTestEventListener {
  // gtest calls this before it constructs the fixture, so whatever a fixture or test sets
  // afterwards holds for that test.
  void OnTestStart(const ::testing::TestInfo&) override {
    SetExitHook(ThrowingExit);
    SetMessagesUtf8(false);
    g_childLocale = kDefaultChildLocale;
    alloc_seam::Reset();
  }
};

// Initialising this constant registers the listener, so no main function has to do it. gtest takes
// ownership of the appended object.
const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetState);
  return true;
}();

}  // namespace

std::string StatusText(const Status& status) {
  CaptureMessages capture;
  PrintStatus(status);
  return capture.Text();
}

std::string HowToConvert(const std::string& lead, const std::string& name) {
  CaptureMessages capture;
  MessageSubject about(lead.c_str());
  PrintHowToConvert(name);
  return capture.Text();
}

// The comparison is made on CP932 bytes, so printed must be in that encoding. Only text ending in
// exactly this line, newline included, gets the conversion hint added; anything else comes back
// unchanged.
std::string ThenHowToConvert(const std::string& name, const std::string& printed) {
  const std::string unsupported = Sjis("対応していないヘッダです\n");
  return printed.ends_with(unsupported) ? printed + HowToConvert(name, name) : printed;
}

std::string ToldText(const Message& told) {
  CaptureMessages capture;
  PrintTold(told);
  return capture.Text();
}

}  // namespace tovix::test
