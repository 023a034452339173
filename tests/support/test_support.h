// Helpers shared by the tests: temporary directories, files, running the
// programs, collecting messages and catching the program's exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace tovix {

// A message as the tests' failures show it: its text with its numbers.
std::ostream& operator<<(std::ostream& os, const Message& message);
std::ostream& operator<<(std::ostream& os, const Status& status);

}  // namespace tovix

namespace tovix::test {

// A 32-bit hash in which every bit of x moves every bit of the result: the
// noise of the tests' pictures and palettes, the same on every run.
inline uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  return x ^ (x >> 16);
}

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, std::string_view bytes);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// The whole file; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The entry at path as it stands (a link not followed): inode and mode, and
// the bytes of a file or the target of a link; "none" where there is none.
// Two states are equal only where the entry was left as it was.
std::string EntryState(const std::string& path);
// Names in a directory, sorted, "." entries left out.
std::vector<std::string> ListDir(const std::string& path);

// The CP932 bytes of a UTF-8 text, converted by the C library's iconv, so
// that expectations can be written readably and checked independently.
std::string Sjis(std::string_view utf8);

// The Shift-JIS (CP932) bytes as UTF-8, converted by the C library's iconv.
std::string Utf8(std::string_view sjis);

// Locale variables and their values, for the environment of a child.
using LocaleVars = std::vector<std::pair<std::string, std::string>>;

// The locale the programs that the tests run start in, while the object
// lives: the variables given, and none of LANG, LANGUAGE and the LC_
// variables of the test's own environment. Without one a child has LC_ALL=C
// alone, so that every comparison with the Shift-JIS bytes holds whatever
// the developer's locale.
class ChildLocale {
 public:
  explicit ChildLocale(LocaleVars vars);
  ~ChildLocale();
  ChildLocale(const ChildLocale&) = delete;
  ChildLocale& operator=(const ChildLocale&) = delete;

 private:
  LocaleVars previous_;
};

struct RunResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;    // everything written to standard output, raw bytes
};
// Runs a program in cwd with standard input from /dev/null. inChild, where
// given, runs in the new process before it moves to cwd and starts the
// program (limits, mounts); it ends the process with _exit where it fails.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& cwd, const std::function<void()>& inChild = {});
// In a child process after fork: moves to cwd and replaces the process with
// exe and its arguments, in the locale of the current ChildLocale (LC_ALL=C
// without one); ends it with _exit(127) where either fails.
[[noreturn]] void ExecIn(const std::string& cwd, const std::string& exe, const std::vector<std::string>& args);
// For inChild (or a forked child of a test): where the process is the
// super-user, it becomes the unprivileged user and group 65534 with no
// supplementary groups, so that permissions bind it as they bind a user;
// _exit(126) where that fails. The directories it is to reach must be open
// to others.
void AsUnprivileged();
// Runs the built tovix binary.
RunResult RunTovix(const std::vector<std::string>& args, const std::string& cwd);
// RunProgram with standard output on a pseudo-terminal that passes the bytes
// unchanged (raw mode): what a person at a terminal sees.
RunResult RunOnTerminal(const std::string& exe, const std::vector<std::string>& args,
                        const std::string& cwd, const std::function<void()>& inChild = {});
// Where RunSplit puts a program's standard output.
enum class StdoutTo {
  kPipe,      // a pipe, read to its end
  kTerminal,  // a pseudo-terminal that passes the bytes unchanged
  kFile,      // outPath, made anew (as "> outPath" in a shell)
  kAppend,    // outPath, appended to (as ">> outPath")
};
struct SplitResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;    // standard output's bytes (empty for a file)
  std::string err;    // standard error's bytes
};
// RunProgram with standard output where to says and standard error on a
// pipe of its own, both read as they come.
SplitResult RunSplit(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                     StdoutTo to = StdoutTo::kPipe, const std::string& outPath = {},
                     const std::function<void()>& inChild = {});
// RunProgram with standard output opened on outPath for writing (such as
// /dev/full); returns the exit code, -1 when the program did not exit normally.
int RunProgramInto(const std::string& outPath, const std::string& exe, const std::vector<std::string>& args,
                   const std::string& cwd);

// What an in-process ExitProgram throws in the test binary.
struct ProgramExit {
  int code;
};

// Runs fn and returns the code it passed to ExitProgram, or nullopt when it
// returned normally.
std::optional<int> CatchExit(const std::function<void()>& fn);

// Collects what Print writes while the object lives.
class CaptureMessages {
 public:
  CaptureMessages();
  ~CaptureMessages();
  CaptureMessages(const CaptureMessages&) = delete;
  CaptureMessages& operator=(const CaptureMessages&) = delete;
  // Everything printed so far.
  std::string Text();

 private:
  std::FILE* file_ = nullptr;
  std::FILE* previous_ = nullptr;
};

// What the front end prints for a status (PrintStatus), as the bytes
// printed: "" for success or for a failure that has been printed already.
std::string StatusText(const Status& status);

// What the front end prints after the refusal of a file of a kind tovix does
// not read, about lead: the formats it reads and, for one file name, the
// command that makes one it reads (PrintHowToConvert; name "" for the
// formats alone), in Shift-JIS.
std::string HowToConvert(const std::string& lead, const std::string& name);

// printed (Shift-JIS bytes, the refusal of the file name) and, where it ends
// in "対応していないヘッダです" (a kind the reader does not read), what
// follows it: HowToConvert(name, name).
std::string ThenHowToConvert(const std::string& name, const std::string& printed);

// What the front end prints for an open: what it told (PrintTold), then why
// it failed (PrintStatus).
std::string ToldText(const Message& told);
template <class T>
std::string OpenText(const Opened<T>& opened) {
  return ToldText(opened.told) + StatusText(opened.status);
}

}  // namespace tovix::test
