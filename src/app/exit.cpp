#include "app/exit.h"

#include <cstdio>
#include <cstdlib>

#include "app/print.h"

namespace tovix {

namespace {
ExitHook g_exitHook = nullptr;
}

void SetExitHook(ExitHook hook) { g_exitHook = hook; }

void ExitProgram(int code) {
  // A run whose messages were lost did not go well, whatever it did else.
  if (!FlushMessages() && code == 0) code = 1;
  if (g_exitHook) g_exitHook(code);
  std::exit(code);
}

}  // namespace tovix
