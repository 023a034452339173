// Conversion of one input file into one PIC file: the reader by format, the
// output depth and aspect ratio, the summary lines and the date copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/settings.h"
#include "common/file_open.h"
#include "common/mem.h"
#include "common/path_at.h"
#include "pic/pic_writer.h"
#include "platform/output_file.h"

namespace tovix {

// One file to convert, the run's settings and how its output is written.
struct FileJob {
  PathAt in;   // below the directory of its argument
  PathAt out;  // below the same directory, or -o's, or the output directory
  RunSettings settings{};
  // kReplace: under a temporary name that takes out's when whole; -o's
  // device or FIFO as it is (kAsItIs), or standard output.
  platform::OutputWay way = platform::OutputWay::kReplace;
};

// Converts job.in into the PIC file job.out with the run's settings, in the
// format settings.format chose, or when none was chosen in the format its
// extension names. Returns 0 when the file was converted;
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
int ConvertFile(const FileJob& job);

// ---- A conversion in two steps ----
// ConvertFile is PrepareFile and then FinishFile. A run that converts several
// files at once (app/batch.h) takes the first step on a worker thread and the
// second on the main thread, in the order of the files, so that the outputs
// take their names in that order.

// What PrepareFile leaves: the result so far and the output that waits for
// its name. Going without FinishFile, it removes that output.
struct PreparedFile {
  int result = 0;        // as ConvertFile returns it, for what has been done
  bool endsRun = false;  // a failure that every later file would meet too, printed
  std::unique_ptr<platform::OutputFile> out;  // set while an output waits for its commit
  FilePtr stream;        // the output's stream, every byte written
  bool stamped = false;  // the output gets the date in stamp
  platform::FileStamp stamp;
  int32_t shortRows = 0;  // rows the file did not hold
};

// The format inName is read in: the selector's where it chose one, else the
// one the text after the last "." of inName (anywhere in it) names:
// NoExtensionFormat() without a dot, none when the text names no format.
FormatChoice FormatOf(const std::string& inName, FormatChoice selector);

// Whether ConvertFile would convert inName at all: false where it would
// return kNotAFormat (nothing printed, nothing opened).
bool NamesAFormat(const std::string& inName, FormatChoice selector);

// Everything ConvertFile does up to the moment the output would take its
// name, its messages printed about the current file (the caller's
// MessageSubject): the reader, the checks, the output under its temporary
// name, the summary and the encoding. A failure is printed and leaves
// result 1, the output removed; one that ends the run sets endsRun and
// ends nothing itself. The reader and the writer are closed before it
// returns. For a name that NamesAFormat refuses, result is kNotAFormat.
void PrepareFile(const FileJob& job, PreparedFile& file);

// The rest: the output takes its name with its date, then a file whose rows
// ended early is said to be short. Returns the result of ConvertFile. A
// commit that fails prints the write error and sets endsRun; with
// retryShortage, a failure for want of room or descriptors prints nothing
// and returns kRetryAlone instead (the output is gone either way).
inline constexpr int kRetryAlone = 3;
int FinishFile(PreparedFile& file, bool retryShortage = false);

// What -z at level (RunSettings::debugLevel) tells the writer: 4- and
// 12-bit images as TYPE 15 at any level but 0, the traces at 2 alone.
void SetDebugLevel(pic::Options& options, int level);

// The pixel aspect ratio m:n of the horizontal and vertical pixel densities
// a and b; 1:1 when either is 0. Each term is at most 255.
void ReduceAspect(int32_t a, int32_t b, int16_t& m, int16_t& n);

// Prints the two summary lines of a conversion from the writer's fields as
// pic::Open left them: the name that chose the format (FormatChoice::name),
// names, size, depth, aspect, mode, corners.
void PrintSummary(const pic::Writer& w, const char* formatName, const std::string& inName,
                  const std::string& outName);

}  // namespace tovix
