// Run-wide switches set by the command line and read by the other layers.
#pragma once

#include <cstdint>

namespace tovix {

// -z: any nonzero value admits 4- and 12-bit TYPE 15 output; 2 turns on traces.
extern int16_t DebugLevel;
// -d / -d-: nonzero when each output file gets its input file's date and time.
extern uint16_t CopyDate;
// Nonzero when the writer prints its row counter: the front end turns it off
// at start unless standard output is a terminal. On until then, so that the
// layers below it show the counter when used on their own.
extern uint16_t ShowCounter;

}  // namespace tovix
