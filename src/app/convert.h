// Conversion of one input file into one PIC file: the reader by format, the
// output depth and aspect ratio, the summary lines and the date copy.
#pragma once

#include <cstdint>
#include <string>

#include "pic/pic_writer.h"

namespace tovix {

// The packed DOS date and time carried from an input file to its output
// file. They keep their values from one file to the next.
extern uint16_t FileDate;
extern uint16_t FileTime;

// Converts inName into the PIC file outName with the run's settings, in the
// format of the name numbered formatIndex (FindFormat), or when it is 0 in
// the format its extension names. Returns 0 when the file was converted;
// kNotAFormat, silently, for an extension that names no format; 1 when the
// file was not converted, after its message (a format that is not
// converted: no extension, TIF; an output name that reaches the input file
// itself; what the reader or the writer reported), and when it was
// converted but its pixel data ended early (the missing rows as zeros,
// after a message giving the rows missing). Every message about the file
// starts on its own line with the input name (MessageSubject). A failure
// that every later file would meet too (an output write error, memory
// exhausted) ends the program with exit code 1; the output being written
// is removed, and what was at its name before stays.
int ConvertFile(const std::string& inName, const std::string& outName, int16_t formatIndex,
                int16_t type0, int16_t forceDepth, int16_t palBits, int16_t aspectX,
                int16_t aspectY);

// The pixel aspect ratio m:n of the horizontal and vertical pixel densities
// a and b; 1:1 when either is 0. Each term is at most 255.
void ReduceAspect(int32_t a, int32_t b, int16_t& m, int16_t& n);

// Prints the two summary lines of a conversion from the writer's fields as
// PIC_Open left them: the format name numbered formatIndex, names, size,
// depth, aspect, mode, corners.
void PrintSummary(const PIC_Writer& w, int16_t formatIndex, const std::string& inName,
                  const std::string& outName);

}  // namespace tovix
