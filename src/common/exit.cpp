/*
 * Ends the process: buffered messages are flushed first, then a hook, if set, runs before
 * std::exit.
 */
#include "common/exit.h"

#include <cstdio>
#include <cstdlib>

#include "common/messages.h"

namespace tovix {

namespace {
ExitHook g_exitHook = nullptr;
}

void SetExitHook(ExitHook hook) { g_exitHook = hook; }

void ExitProgram(int code) {
  std::fflush(MsgOut());
  if (g_exitHook) g_exitHook(code);
  std::exit(code);
}

}  // namespace tovix
