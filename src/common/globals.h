// Run-wide switches set by the command line and read by the other layers.
#pragma once

#include <cstdint>

namespace tovix {

// Nonzero when the writer prints its row counter: the front end turns it off
// at start unless standard output is a terminal. On until then, so that the
// layers below it show the counter when used on their own.
extern uint16_t ShowCounter;

}  // namespace tovix
