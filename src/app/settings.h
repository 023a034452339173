// The settings of one run: what the command line asks, fixed by the first
// pass and handed unchanged to every conversion.
#pragma once

#include <cstdint>
#include <string>

#include "app/output_dir.h"
#include "readers/formats.h"

namespace tovix {

struct RunSettings {
  FormatChoice format{};    // the format selector's (FindFormat); none = each file's by its extension
  bool type0 = true;        // TYPE 0 output (-0), else TYPE 15 (-e)
  int16_t forceDepth = 0;   // -c: 12, 15, 16 or 24; 0 = none
  int16_t palBits = 0;      // -pb: 1 to 8 bits per palette component; 0 = not given
  int16_t aspectX = 0;      // -a M: 0 to 255; 0 = not given
  int16_t aspectY = 0;      // -a N: 0 to 255; 0 = not given
  bool singleOut = false;   // -o named outName: the one file of the one file argument is converted
  std::string outName{};    // -o's name as given
  bool toStdout = false;    // -o named standard output (NamesStandardOutput): the PIC goes there, messages to standard error
  int16_t jobs = 0;         // -j: files converted at once, 1 to kMaxJobs; 0 = one per processor
  std::string outDir{};     // --output-dir as given; empty = each output beside its input
  OutputDir outputDir{};    // outDir, opened by the first pass
  bool copyDate = true;     // -d / -d-: each output gets its input's date and time
  // -z: any value above 0 lets TYPE 15 hold 4- and 12-bit images; 2 also
  // traces the writer (one file at a time, the plain encoding loop).
  int16_t debugLevel = 0;
  // The writer's row counter: where the messages go to a terminal.
  bool showCounter = false;

  bool operator==(const RunSettings&) const = default;
};

// The most files -j lets a run convert at once.
inline constexpr int16_t kMaxJobs = 256;

}  // namespace tovix
