#include "app/start.h"

#include <cstdio>

#include "common/messages.h"
#include "platform/output_file.h"
#include "platform/stale_temps.h"
#include "platform/system.h"

namespace tovix {

void StartProgram() {
  platform::PrepareProcess();
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  SetMessagesUtf8(platform::TakeLocaleEncoding());
}

void SweepBeforeOutput(const std::string& target) {
  // The directories swept, for the whole run; never destroyed, since the
  // run may end while a worker is in the middle of an output.
  static platform::StaleTemporarySweep* const swept = new platform::StaleTemporarySweep;
  swept->BeforeOutput(target);
}

}  // namespace tovix
