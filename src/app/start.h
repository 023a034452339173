// What both programs do before anything else.
#pragma once

namespace tovix {

// Readies the process (platform::PrepareProcess: the standard descriptors,
// the umask, the signals that remove an unfinished output) and makes the
// messages line-buffered, so that each line is written when it is complete:
// a closed pipe on standard output then ends the run at the message, while
// the file being written is still under its temporary name.
void StartProgram();

}  // namespace tovix
