#include "common/messages.h"

#include <cstdarg>

#include "common/globals.h"

namespace tovix {

namespace {
std::FILE* g_msgOut = nullptr;
const char* g_subject = nullptr;  // the file messages are about, or null
bool g_counterOpen = false;       // the counter's line has no line break yet
}  // namespace

std::FILE* MsgOut() { return g_msgOut ? g_msgOut : stdout; }

void SetMsgOut(std::FILE* out) {
  g_msgOut = out;
  g_counterOpen = false;
}

void Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
}

void VPrint(const char* format, std::va_list args) { std::vfprintf(MsgOut(), format, args); }

MessageSubject::MessageSubject(const char* name) : previous_(g_subject) { g_subject = name; }

MessageSubject::~MessageSubject() {
  EndCounterLine();
  g_subject = previous_;
}

void PrintAbout(const char* format, ...) {
  EndCounterLine();
  if (g_subject) Print(kFileLead, g_subject);
  std::va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
}

void PrintProgress(int y) {
  if (!ShowCounter) return;
  Print(kProgress, y);
  g_counterOpen = true;
}

void EndCounterLine() {
  if (!g_counterOpen) return;
  Print("\n");
  g_counterOpen = false;
}

bool FlushMessages() {
  std::FILE* out = MsgOut();
  const bool flushed = std::fflush(out) == 0;
  return flushed && !std::ferror(out);
}

}  // namespace tovix
