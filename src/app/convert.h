// Conversion of one input file into one PIC file.
#pragma once

#include <cstdint>
#include <string>

namespace tovix {

// Converts inName into the PIC file outName with the run's settings.
// Returns 0 when the file was converted, 1 when it was skipped or failed.
int ConvertFile(const std::string& inName, const std::string& outName, int16_t formatIndex,
                int16_t type0, int16_t forceDepth, int16_t palBits, int16_t aspectX,
                int16_t aspectY);

}  // namespace tovix
