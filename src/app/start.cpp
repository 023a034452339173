/*
 * Sets the process-wide state that later output relies on.
 */
#include "app/start.h"

#include <cstdio>

#include "common/messages.h"
#include "platform/output_file.h"
#include "platform/system.h"

namespace tovix {

void StartProgram() {
  platform::PrepareProcess();
  // setvbuf has to come before any other operation on stdout.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  SetMessagesUtf8(platform::TakeLocaleEncoding());
}

}  // namespace tovix
