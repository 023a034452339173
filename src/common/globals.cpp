/*
 * Defines the shared switches with their defaults: debugging off, dates and counter on.
 */
#include "common/globals.h"

namespace tovix {

int16_t DebugLevel = 0;
uint16_t CopyDate = 1;
uint16_t ShowCounter = 1;

}  // namespace tovix
