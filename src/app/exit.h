// The one way the program ends from inside a conversion or an option check.
#pragma once

namespace tovix {

// Flushes the messages and ends the program with the given exit code, or
// with 1 instead of 0 when the messages could not all be written. An output
// file not yet complete is removed by the exit handler of the output module
// (platform/output_file.h); nothing else is cleaned up.
[[noreturn]] void ExitProgram(int code);

// Test and fuzz builds install a hook that unwinds (throws) instead of ending
// the process. A hook that returns is ignored and the process ends as usual.
// The product never installs one.
using ExitHook = void (*)(int code);
void SetExitHook(ExitHook hook);

}  // namespace tovix
