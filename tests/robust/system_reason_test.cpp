// The system's reason after a message of an open or a write that failed,
// for real: a directory that the user may not write in, a file system that
// fills up, an input that is gone when its turn comes. Each kind for both
// programs; then the reason in the user's language and encoding.
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "robust/robust_util.h"
#include "support/test_support.h"

namespace tovix::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A directory the unprivileged user may enter and read.
struct OpenTempDir : TempDir {
  OpenTempDir() { fs::permissions(path(), fs::perms(0755)); }
};

std::string SmallBmp() {
  BmpSpec s;
  s.width = 16;
  s.height = 8;
  return BmpFile(s, [](int x, int y) { return PatternIndex(x, y, 8); });
}

// 256 × 200 in full colour: as PIC (with -e) and as BMP each well over
// 16 KiB.
std::string LargeBmp() {
  BmpSpec s;
  s.width = 256;
  s.height = 200;
  s.depth = 24;
  return BmpFile(s, PatternRgb);
}

// The PIC that tovix makes of bmp.
std::string PicOf(const std::string& bmp) {
  TempDir dir;
  WriteFile(dir / "in.bmp", bmp);
  const RunResult r = RunTovix({"-e", "-oout.pic", "in.bmp"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return ReadFile(dir / "out.pic");
}

// One program's run of the failure: its arguments, the input it is given
// (at `input`, from `bytes`), and the line that ends it.
struct Row {
  const char* label;
  const char* exe;
  Args args;
  std::string input;
  std::string bytes;
  std::string line;  // in UTF-8; Shift-JIS bytes where the messages are
  bool summaryFirst;  // the conversion's summary comes before the line
  const char* outDir = nullptr;  // --output-dir's, made beside the input
};

// What the same run prints where nothing fails: input at the same name, in
// a directory of its own that everyone may write in.
std::string Unfailed(const Row& row) {
  OpenTempDir dir;
  fs::create_directories(fs::path(dir / row.input).parent_path());
  fs::permissions(fs::path(dir / row.input).parent_path(), fs::perms(0777));
  WriteFile(dir / row.input, row.bytes);
  if (row.outDir) {
    fs::create_directory(dir / row.outDir);
    fs::permissions(dir / row.outDir, fs::perms(0777));
  }
  const RunResult r = RunProgram(row.exe, row.args, dir.path(), AsUnprivileged);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return r.out;
}

std::string Expected(const Row& row, bool sjis) {
  return (row.summaryFirst ? Unfailed(row) : std::string()) + (sjis ? Sjis(row.line) : row.line);
}

// ---- A directory that may not be written in ----

// The lines in Japanese, or with english in English.
std::vector<Row> ReadOnlyRows(const std::string& reason, bool english = false) {
  const std::string bmp = SmallBmp();
  return {
      {"tovix", TOVIX_BIN, {"ro/A.BMP"}, "ro/A.BMP", bmp,
       english ? "ro/A.BMP: cannot open ro/A.PIC: " + reason + "\n"
               : "ro/A.BMP: ro/A.PIC をオープンできないよお(T^T): " + reason + "\n",
       false},
      {"untovix", UNTOVIX_BIN, {"ro/A"}, "ro/A.PIC", PicOf(bmp),
       english ? "cannot open ro/A.BMP: " + reason + "\n" : "ro/A.BMP をオープンできないよお(T^T): " + reason + "\n",
       true},
  };
}

// Runs row in a fresh directory whose ro/ holds the input and is 0555, as a
// user whom that binds.
RunResult RunReadOnly(const Row& row) {
  OpenTempDir dir;
  fs::create_directory(dir / "ro");
  WriteFile(dir / row.input, row.bytes);
  fs::permissions(dir / "ro", fs::perms(0555));
  RunResult r = RunProgram(row.exe, row.args, dir.path(), AsUnprivileged);
  EXPECT_EQ(ListDir(dir / "ro"), std::vector<std::string>{fs::path(row.input).filename().string()})
      << "nothing is left in the directory";
  return r;
}

TEST(SystemReasons, ADirectoryThatMayNotBeWrittenInIsPermissionDenied) {
  for (const Row& row : ReadOnlyRows("Permission denied")) {
    SCOPED_TRACE(row.label);
    const RunResult r = RunReadOnly(row);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Expected(row, true));
  }
}

// ---- A file system that fills up ----

TEST(SystemReasons, AFullFileSystemIsNoSpaceLeftOnDevice) {
  if (!TinyFilesystemsAvailable()) GTEST_SKIP() << "no mount namespace for a small file system here";
  constexpr long kRoom = 16384;
  const std::string bmp = LargeBmp();
  const std::string pic = PicOf(bmp);
  ASSERT_GT(pic.size(), std::size_t(2 * kRoom));
  ASSERT_GT(bmp.size(), std::size_t(2 * kRoom));  // the BMP that untovix makes is this one's size
  const Row rows[] = {
      {"tovix", TOVIX_BIN, {"-e", "--output-dir=small", "A.BMP"}, "A.BMP", bmp,
       "A.BMP: PIC出力で書込みエラー: No space left on device\n", true, "small"},
      {"untovix", UNTOVIX_BIN, {"--output-dir=small", "A"}, "A.PIC", pic,
       "small/A.BMP に書き込めません: No space left on device\n", true, "small"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    OpenTempDir dir;
    fs::create_directory(dir / "small");
    WriteFile(dir / row.input, row.bytes);
    RunLimits limits;
    limits.tinyFsDir = dir / "small";
    limits.tinyFsBytes = kRoom;
    const RunResult r = RunProgramLimited(row.exe, row.args, dir.path(), limits);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Expected(row, true));
  }
}

// ---- An input that is gone when its turn comes ----

// Runs exe with its standard output on a pipe that is full from the start,
// so that the program waits at its first line (the first file's summary,
// every file listed by then and the first one open); meanwhile runs then,
// and the pipe is read to its end. The output is what the program wrote.
RunResult RunHeldAtFirstLine(const std::string& exe, const Args& args, const std::string& cwd,
                             const std::function<void()>& meanwhile) {
  RunResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << errno;
    return result;
  }
  const int room = fcntl(fds[1], F_SETPIPE_SZ, 4096);
  EXPECT_GT(room, 0);
  // Filled to the last byte; a write that finds no room waits.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string filler(std::size_t(room > 0 ? room : 4096), 'x');
  long filled = 0;
  for (long n; (n = write(fds[1], filler.data(), filler.size())) > 0;) filled += n;
  fcntl(fds[1], F_SETFL, 0);

  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(fds[1], STDOUT_FILENO) < 0) _exit(127);
    ExecIn(cwd, exe, args);
  }
  close(fds[1]);
  // Until the kernel says the program waits to write.
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  bool waiting = false;
  for (int i = 0; i < 1000 && !waiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waiting = ReadFile(wchan).find("pipe_write") != std::string::npos;
  }
  EXPECT_TRUE(waiting) << "the program never came to write its first line";
  if (waiting) meanwhile();

  std::string all;
  char buf[65536];
  for (long n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) all.append(buf, std::size_t(n));
    else if (errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_EQ(all.substr(0, std::size_t(filled)), filler.substr(0, std::size_t(filled)));
  result.out = all.substr(std::size_t(std::min<long>(filled, long(all.size()))));
  return result;
}

// Two inputs found by one pattern, both removed while the program waits at
// the first one's summary: the first, open already, is converted; the
// other is gone at its open. The listing's order is the directory's; tovix
// takes one file at a time (-j1), else it would have the next open too.
TEST(SystemReasons, AnInputGoneAtItsOpenIsNoSuchFileOrDirectory) {
  const std::string bmp = SmallBmp();
  const std::string pic = PicOf(bmp);
  struct Gone {
    const char* label;
    const char* exe;
    Args args;
    const char* ext;
    std::string bytes;
    const char* head;  // the summary's start, before the input's name
    std::string (*line)(const std::string& name);
  };
  const Gone rows[] = {
      {"tovix", TOVIX_BIN, {"-j1", "*.BMP"}, ".BMP", bmp, "[BMP->PIC] ",
       [](const std::string& n) { return Sjis(n + ": " + n + " をオープンできないよお(T^T): No such file or directory\n"); }},
      {"untovix", UNTOVIX_BIN, {"*"}, ".PIC", pic, "[PIC->BMP] ",
       [](const std::string& n) { return Sjis(n + ": " + n + " をオープンできないよお(T^T): No such file or directory\n"); }},
  };
  for (const Gone& row : rows) {
    SCOPED_TRACE(row.label);
    OpenTempDir dir;
    const std::string a = std::string("A") + row.ext, b = std::string("B") + row.ext;
    WriteFile(dir / a, row.bytes);
    WriteFile(dir / b, row.bytes);
    const RunResult r = RunHeldAtFirstLine(row.exe, row.args, dir.path(), [&] {
      fs::remove(dir / a);
      fs::remove(dir / b);
    });
    EXPECT_EQ(r.exitCode, 1);
    const bool aFirst = r.out.starts_with(std::string(row.head) + a);
    const std::string first = aFirst ? a : b, second = aFirst ? b : a;
    const Row alone{"", row.exe, {first}, first, row.bytes, "", true};
    EXPECT_EQ(r.out, Unfailed(alone) + row.line(second));
  }
}

// ---- The user's language ----

bool SystemHasLocale(const std::string& name) {
  const locale_t l = newlocale(LC_ALL_MASK, name.c_str(), locale_t(0));
  if (l == locale_t(0)) return false;
  freelocale(l);
  return true;
}

// The reason comes from the C library's catalogue for the locale's language,
// in the encoding of the messages: UTF-8 in a UTF-8 locale, Shift-JIS in any
// other (EUC-JP here: the catalogue's text converted to Shift-JIS, not the
// locale's own EUC-JP). In English the message around it is English too.
TEST(SystemReasons, AreInTheUsersLanguageAndEncoding) {
  struct Language {
    const char* locale;
    const char* reason;  // EACCES, UTF-8
    bool sjis;           // the messages' encoding
    bool english;        // the messages' language
  };
  for (const Language& l : {Language{"ja_JP.UTF-8", "許可がありません", false, false},
                            Language{"ja_JP.EUC-JP", "許可がありません", true, false},
                            Language{"en_US.UTF-8", "Permission denied", false, true}}) {
    SCOPED_TRACE(l.locale);
    ASSERT_TRUE(SystemHasLocale(l.locale))
        << "the locale " << l.locale << " is not on this system: tools/install-deps.sh makes it (as root)";
    ChildLocale locale(LocaleVars{{"LC_ALL", l.locale}});
    for (const Row& row : ReadOnlyRows(l.reason, l.english)) {
      SCOPED_TRACE(row.label);
      const RunResult r = RunReadOnly(row);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, Expected(row, l.sjis));
    }
  }
}

}  // namespace
}  // namespace tovix::test
