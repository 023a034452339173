// Run-wide switches set by the command line and read by the other layers.
#pragma once

#include <cstdint>

namespace tovix {

// -z: any nonzero value admits 4- and 12-bit TYPE 15 output; 2 turns on traces.
extern int16_t DebugLevel;
// -d / -d-: nonzero when each output file gets its input file's date and time.
extern uint16_t CopyDate;

}  // namespace tovix
