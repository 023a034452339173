#include "common/messages.h"

#include <cstdarg>

namespace tovix {

namespace {
std::FILE* g_msgOut = nullptr;
}

std::FILE* MsgOut() { return g_msgOut ? g_msgOut : stdout; }

void SetMsgOut(std::FILE* out) { g_msgOut = out; }

void Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
}

void VPrint(const char* format, std::va_list args) { std::vfprintf(MsgOut(), format, args); }

}  // namespace tovix
