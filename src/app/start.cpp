#include "app/start.h"

#include <cstdio>

#include "app/print.h"
#include "app/texts.h"
#include "platform/output_file.h"
#include "platform/stale_temps.h"
#include "platform/system.h"

namespace tovix {

void StartProgram() {
  platform::PrepareProcess();
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  const bool utf8 = platform::TakeLocaleEncoding();
  SetMessagesUtf8(utf8);
  platform::TakeLocaleMessages(kMessageDomain, utf8);
}

namespace {

// A value that lives to the end of the process and is never destroyed: the
// run may end (exit, a signal) while a worker is in the middle of an output.
template <class T>
union Kept {
  Kept() : value() {}
  ~Kept() {}
  T value;
};

}  // namespace

void SweepBeforeOutput(const PathAt& target) {
  // The directories swept, for the whole run.
  static Kept<platform::StaleTemporarySweep> swept;
  swept.value.BeforeOutput(target);
}

}  // namespace tovix
