#include "app/convert.h"

namespace tovix {

// No reader or writer is wired in yet: nothing is converted, nothing is
// printed, and the file counts as not converted.
int ConvertFile(const std::string& /*inName*/, const std::string& /*outName*/, int16_t /*formatIndex*/,
                int16_t /*type0*/, int16_t /*forceDepth*/, int16_t /*palBits*/, int16_t /*aspectX*/,
                int16_t /*aspectY*/) {
  return 1;
}

}  // namespace tovix
