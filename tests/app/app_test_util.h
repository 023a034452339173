// Helpers of the front-end tests: a scoped working directory and a run of
// the whole command line in this process, with ConvertFile replaced by a
// recorder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/options.h"
#include "support/test_support.h"

namespace tovix::test {

// Makes dir the working directory while the object lives.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path previous_;
};

// One call that reached the conversion.
struct ConvertCall {
  std::string inName, outName;
  FormatChoice format;
  bool type0;
  int16_t forceDepth, palBits, aspectX, aspectY;
  int16_t debugLevel = 0;
  bool copyDate = true;
  bool operator==(const ConvertCall&) const = default;
};

inline void PrintTo(const ConvertCall& c, std::ostream* os) {
  *os << "{" << c.inName << " -> " << c.outName << ", fmt " << (c.format ? c.format.name : "by extension") << ", type0 " << c.type0
      << ", c " << c.forceDepth << ", pb " << c.palBits << ", a " << c.aspectX << ":" << c.aspectY << ", z "
      << c.debugLevel << ", d " << c.copyDate << "}";
}

// Records every call; returns RecordedResult().
inline std::vector<ConvertCall>& RecordedCalls() {
  static std::vector<ConvertCall> calls;
  return calls;
}
inline int& RecordedResult() {
  static int result = 0;
  return result;
}
// Results for particular input names, in place of RecordedResult().
inline std::map<std::string, int>& RecordedResultFor() {
  static std::map<std::string, int> results;
  return results;
}
inline int RecordConvert(const FileJob& job) {
  const RunSettings& s = job.settings;
  RecordedCalls().push_back(
      {job.in.path, job.out.path, s.format, s.type0, s.forceDepth, s.palBits, s.aspectX, s.aspectY,
       s.debugLevel, s.copyDate});
  const auto it = RecordedResultFor().find(job.in.path);
  return it != RecordedResultFor().end() ? it->second : RecordedResult();
}

// An argument vector with the program name in front.
class Argv {
 public:
  explicit Argv(const std::vector<std::string>& args) : strings_{"tovix"} {
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (auto& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return int(strings_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

struct MainResult {
  int code;                         // returned or passed to ExitProgram
  bool exited;                      // ended through ExitProgram
  std::vector<ConvertCall> calls;   // what reached the conversion, in order
  std::string out;                  // messages
};

// Runs TovixMain on args in the current directory with the recorder, which
// answers convertResult, or for the names in resultFor what they map to.
inline MainResult RunMain(const std::vector<std::string>& args, int convertResult = 1,
                          const std::map<std::string, int>& resultFor = {}) {
  RecordedCalls().clear();
  RecordedResult() = convertResult;
  RecordedResultFor() = resultFor;
  Argv argv(args);
  MainResult r{};
  CaptureMessages capture;
  std::optional<int> exitCode =
      CatchExit([&] { r.code = TovixMain(argv.argc(), argv.argv(), RecordConvert); });
  if (exitCode) {
    r.code = *exitCode;
    r.exited = true;
  }
  r.calls = RecordedCalls();
  r.out = capture.Text();
  return r;
}

}  // namespace tovix::test
