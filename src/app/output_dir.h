// --output-dir: one directory that every output of a run is written in,
// under the input's own name, instead of beside each input. Both programs
// take it; it is opened once, before anything is converted, and every output
// is looked up below that one descriptor.
#pragma once

#include <string>

#include "common/path_at.h"

namespace tovix {

// The option's name, as both programs spell it: "--output-dir=DIR" or
// "--output-dir" followed by DIR as the next argument.
inline constexpr const char* kOutputDirOption = "--output-dir";

// For the argument arg: its value when it is "--output-dir=DIR" (DIR may be
// empty), "" when it is "--output-dir" alone (the value is the next
// argument), null when it is neither.
const char* OutputDirValue(const char* arg);

// Whether argv[i] is the value of a "--output-dir" before it, among the
// options before end (OptionsEnd): such an argument is neither a file nor an
// option, whatever it looks like.
bool IsOutputDirValue(const char* const* argv, int i, int end);

// The run's output directory, once opened.
struct OutputDir {
  DirRef dir;          // the directory as it was when the run began
  std::string prefix;  // the directory as given, ending in "/": what messages show before a name
  bool given = false;

  // The output that would lie beside its input (a PathAt::Sibling of the
  // input's, whose part below its directory is a name alone) under that
  // name in this directory.
  PathAt Place(const PathAt& beside) const;

  // The same directory as the user gave it (the descriptors are not compared).
  bool operator==(const OutputDir& o) const { return given == o.given && prefix == o.prefix; }
};

// Opens path, as the user gave it (links followed), as the run's output
// directory; path is not empty. False after the message: path, then
// kOutDirMissing where nothing is there, kOutDirNotDir where something other
// than a directory is (there or on the way), or kFileOpenFailed for any
// other failure (a directory that may not be searched).
bool OpenOutputDir(const std::string& path, OutputDir& out);

}  // namespace tovix
