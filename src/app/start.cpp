#include "app/start.h"

#include <cstdio>

#include "platform/output_file.h"

namespace tovix {

void StartProgram() {
  platform::PrepareProcess();
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

}  // namespace tovix
