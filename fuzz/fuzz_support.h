// What every fuzz target shares: the program's exits become an unwinding
// return, and messages go nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tovix::fuzz {

// Runs fn with ExitProgram turned into an exception that is caught here.
// Returns the exit code, or -1 when fn returned normally.
int RunGuarded(const std::function<void()>& fn);

// A private directory for files a target needs (made once per process).
const char* ScratchDir();

}  // namespace tovix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
