#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/exit.h"
#include "common/mem.h"
#include "common/messages.h"

namespace tovix::fuzz {

namespace {

struct FuzzExit {
  int code;
};

[[noreturn]] void ThrowingExit(int code) { throw FuzzExit{code}; }

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  SetExitHook(ThrowingExit);
  if (std::FILE* null = std::fopen("/dev/null", "w")) SetMsgOut(null);
}

}  // namespace

int RunGuarded(const std::function<void()>& fn) {
  Setup();
  alloc_seam::Reset();
  try {
    fn();
  } catch (const FuzzExit& e) {
    return e.code;
  }
  return -1;
}

const char* ScratchDir() {
  static std::string dir = [] {
    std::string pattern = "/tmp/tovix-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return dir.c_str();
}

}  // namespace tovix::fuzz
