// Helpers the decoder and untovix tests share: a message as the programs
// format it, and a run of untovix.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tovix::test {

// format filled in with args, as the programs print it (up to 511 bytes).
template <class... A>
std::string Msg(const char* format, A... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Msg with the system's reason (as the C locale words it) before its line
// break, as the programs print an open or write that failed.
template <class... A>
std::string MsgWhy(const char* reason, const char* format, A... args) {
  std::string text = Msg(format, args...);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text + ": " + reason + "\n";
}

inline RunResult RunUntovix(const std::vector<std::string>& args, const std::string& cwd) {
  return RunProgram(UNTOVIX_BIN, args, cwd);
}

}  // namespace tovix::test
