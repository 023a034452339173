#include "common/globals.h"

namespace tovix {

uint16_t ShowCounter = 1;

}  // namespace tovix
