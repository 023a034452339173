// What both programs do before anything else.
#pragma once

#include <string>

#include "common/path_at.h"

namespace tovix {

// Readies the process (platform::PrepareProcess: the standard descriptors,
// the umask, the signals that remove an unfinished output) and makes the
// messages line-buffered, so that each line is written when it is complete:
// a closed pipe on standard output then ends the run at the message, while
// the file being written is still under its temporary name. Messages are
// then written in the encoding of the user's locale: UTF-8 in a UTF-8
// locale, otherwise the Shift-JIS bytes.
void StartProgram();

// Before an output is made under a temporary name for target: the first
// time in the run for target's directory, the temporary files there that
// no process holds any more (left by a run killed outright) are removed
// (platform/stale_temps.h). Safe on any thread.
void SweepBeforeOutput(const PathAt& target);

}  // namespace tovix
