// The command line: the run settings, the two passes over the arguments and
// the usage text.
#pragma once

#include <cstdint>
#include <string>

#include "app/convert.h"
#include "app/output_dir.h"
#include "app/settings.h"
#include "common/path_at.h"

namespace tovix {

// Whether an -o name means standard output: "-", and the names that reach
// it on Linux ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"), which are not
// files of their own even where descriptor 1 is a redirected file.
bool NamesStandardOutput(const char* name);


// What a conversion returns for a file whose extension names no format
// (nothing printed): the main loop passes over it when a wildcard found it,
// and names it as not convertible when it was named on its own.
inline constexpr int kNotAFormat = 2;

// What the main loop hands every (input, output, settings) to: ConvertFile
// in the program, a recording function in tests. Returns 0 when the file
// was converted, kNotAFormat, or 1 when it was not converted.
using ConvertFn = int (*)(const FileJob& job);

// Prints the usage text, which ends with an empty line, and ends the
// program with exit code status (1 where options came without a file).
[[noreturn]] void ShowUsage(int status = 0);

// Prints the program's name and the project's version on one line, and ends
// the program with exit code 0. The version of the usage text's first line
// is that text's own and is not repeated.
[[noreturn]] void ShowVersion(const char* program);

// "--help", "-h" or "-H": asks for the usage text, as "-?" does.
bool IsHelpOption(const char* arg);

// "--version".
bool IsVersionOption(const char* arg);

// Where the options end: the index of the first argument that is exactly
// "--" and not the value of a "--output-dir", or argc. Every argument after
// it is a file argument, whatever its first character; "--" itself is
// neither.
int OptionsEnd(int argc, const char* const* argv);

// An argument whose first character is "." and whose second is none of
// ".", "/" and "\" (the end of the text included).
bool IsFormatSelector(const char* arg);

// Start-up and the first pass over argv[1] .. argv[argc - 1]: gives settings
// their start values (the counter shown where the messages go to a terminal), and
// reads every option and format selector before "--". Shows the usage text
// for no arguments, "-", "-?", "--help", "-h" and "-H", the version for
// "--version". Every error prints its message and ends the program with
// exit code 1 at the first bad argument. Then a file argument
// longer than the system takes with its default extension (a -o name with
// ".PIC" is judged where it stands) prints kBadOption with the argument as
// typed and ends the program the same way: a name is never cut. kBadOption
// has no line break of its own; on a terminal one follows it. Then, in this
// order, each of these ends the program the same way: -o with
// --output-dir (kSingleOutWithDir); -o naming standard output while it is a
// terminal (kStdoutIsTerminal); -o with more than one file argument
// (kSingleOutArgs); an output directory that cannot be opened
// (OpenOutputDir). Where the last -o names standard output, every message
// goes to standard error from the start (MsgOut was standard output).
// Returns the number of file arguments.
int ReadOptions(int argc, const char* const* argv, RunSettings& settings);

// The second pass: expands every file argument (every argument after "--",
// and before it those that are neither options nor selectors) and hands each
// match with its output name to convert, both below the argument's
// directory as FindFile opened it (with --output-dir the output under its
// name in OutDir). An argument that matches nothing prints its text (with
// the default extension) and kNothingFound, or kListFailed with the
// system's reason where its directory could not be listed; a file that the
// argument named and whose extension names no format prints
// kNotConvertible; a wildcard whose matches are all of no format prints
// the argument and kNoneConvertible. Returns the exit code: 0 when every
// file taken up was converted and every argument matched a file taken up,
// else 1. In single-output mode the one argument is expanded whole first:
// the file it finds to convert is converted; where it finds several, it is
// named with kSingleOutMatches and their number, and none is converted.
int ConvertArgs(int argc, const char* const* argv, const RunSettings& settings, ConvertFn convert);

// Says why FindFile found nothing for pattern (its result found, and the
// search's listError): that the directory could not be listed, with the
// system's reason, or that nothing matched. A message about the pattern.
void PrintFindFailure(const std::string& pattern, int16_t found, int listError);

// How the files of a run may be converted.
enum class FilesAtOnce : uint8_t {
  kOne,      // one after the other through convert
  kAsAsked,  // several at once as -j asks (one per processor without it),
             // through ConvertFile's two steps (app/batch.h), where the run
             // has more than one file to convert, no -o and no -z2 traces
};

// The second pass with files converted several at once (FilesAtOnce::kAsAsked):
// every output, message, commit and exit code as ConvertArgs with ConvertFile
// gives them.
int ConvertArgsAtOnce(int argc, const char* const* argv, const RunSettings& settings);

// The whole run: ReadOptions, then ConvertArgs (or ConvertArgsAtOnce).
// Returns the exit code.
int TovixMain(int argc, char** argv, ConvertFn convert, FilesAtOnce atOnce = FilesAtOnce::kOne);

}  // namespace tovix
