#include "app/options.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "app/batch.h"
#include "app/convert.h"
#include "app/find_file.h"
#include "common/ascii.h"
#include "app/exit.h"
#include "app/print.h"
#include "app/report.h"
#include "app/texts.h"
#include "common/names.h"
#include "app/shown.h"
#include "platform/output_file.h"
#include "platform/system.h"
#include "readers/formats.h"

namespace tovix {

namespace {

// Far beyond every accepted value; a longer number stays here.
constexpr int64_t kNumberCap = int64_t(1) << 40;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Reads an integer as strtol does: leading white space and a sign, then
// digits of base (0: "0x" or "0X" before a hexadecimal digit means base 16,
// a leading "0" base 8, else base 10). Stops at the first character that
// does not fit; *end is where it stopped, or text itself when there were no
// digits (the value is then 0).
int64_t ReadNumber(const char* text, int base, const char** end) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (base == 0) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
      base = 16;
      p += 2;
    } else {
      base = p[0] == '0' ? 8 : 10;
    }
  }
  const char* digits = p;
  int64_t value = 0;
  for (int d; (d = DigitValue(*p)) < base; ++p) value = value < kNumberCap ? value * base + d : kNumberCap;
  if (p == digits) {
    *end = text;
    return 0;
  }
  *end = p;
  return negative ? -value : value;
}

// A message about a file or an argument that reaches no conversion.
void PrintAboutName(const std::string& name, const char* message) {
  MessageSubject about(name.c_str());
  PrintAbout("%s", InLocale(message));
}

// A file, or a wildcard's files, of no format tovix converts: said, and what
// to do about it (for one file, the command that makes one it reads).
void PrintNotConvertible(const std::string& name, bool oneFile) {
  MessageSubject about(name.c_str());
  PrintAbout("%s", InLocale(oneFile ? kNotConvertible : kNoneConvertible));
  PrintHowToConvert(oneFile ? name : std::string());
}

}  // namespace

void PrintFindFailure(const std::string& pattern, int16_t found, int listError) {
  MessageSubject about(pattern.c_str());
  if (found == platform::kDirAccessDenied || found == platform::kDirFailed) {
    PrintAbout(kListFailed, SystemReason(listError).c_str());
  } else {
    PrintAbout("%s", InLocale(kNothingFound));
  }
}

namespace {

// The extension a file argument without one takes: the selector's name,
// else "*", any.
const char* DefaultInputExt(const RunSettings& s) { return s.format ? s.format.name : "*"; }

[[noreturn]] void Fail(const char* message) {
  Print("%s", InLocale(message));
  ExitProgram(1);
}

// kBadOption for the argument as typed (from after its first "-"). Its text
// ends without a line break, as it always has; where a person reads it, the
// line is ended after it, so that the shell's prompt starts a line of its own.
[[noreturn]] void FailOption(const char* typed) {
  Print(kBadOption, Shown(typed).c_str());
  if (platform::IsTerminal(fileno(MsgOut()))) Print("\n");
  ExitProgram(1);
}

// -a, -aM or -aM?N, where ? is any one character.
void ReadAspect(const char* value, RunSettings& s) {
  if (*value == '\0') {
    s.aspectX = s.aspectY = 1;
    return;
  }
  const char* rest;
  const int64_t x = ReadNumber(value, 0, &rest);
  int64_t y = s.aspectY;
  if (*rest != '\0') y = ReadNumber(rest + 1, 0, &rest);
  // The terms are judged before they are stored in 16 bits, so '-a65537' is
  // too large rather than 1. No writer can store a negative term; those are
  // refused the same way.
  if (x < 0 || x > 255 || y < 0 || y > 255) Fail(kAspectTooLarge);
  s.aspectX = int16_t(x);
  s.aspectY = int16_t(y);
}

// Before the end of the options, an argument that is neither an option nor
// a selector; after it, every argument.
bool IsFileArgument(const char* const* argv, int i, int end) {
  return i > end ||
         (i < end && argv[i][0] != '-' && !IsFormatSelector(argv[i]) && !IsOutputDirValue(argv, i, end));
}

void ReadOption(const char* arg, RunSettings& s) {
  if (IsHelpOption(arg)) ShowUsage();
  if (IsVersionOption(arg)) ShowVersion("tovix");
  const char* typed = arg + 1;  // the option letter as typed
  const char letter = UpperAscii(*typed);
  const char* value = letter == '\0' ? typed : typed + 1;
  const char* end;
  switch (letter) {
    case '\0':
    case '?':
      ShowUsage();
    case '0':
      s.type0 = true;
      return;
    case 'E':
      s.type0 = false;
      return;
    case 'O': {
      if (*value == '\0') break;
      std::string named = value;
      DefaultExt(named, "PIC");
      if (named.size() > platform::LongestPath()) break;
      s.outName = value;
      s.singleOut = true;
      s.toStdout = NamesStandardOutput(value);
      return;
    }
    case 'C': {
      const int64_t n = ReadNumber(value, 10, &end);
      if (n != 12 && n != 15 && n != 16 && n != 24) Fail(kBadDepthOption);
      s.forceDepth = int16_t(n);
      return;
    }
    case 'A':
      ReadAspect(value, s);
      return;
    case 'P': {
      if (*value != 'b' && *value != 'B') return;
      const int64_t n = ReadNumber(value + 1, 10, &end);
      if (n < 1 || n > 8) Fail(kBadPalBitsOption);
      s.palBits = int16_t(n);
      return;
    }
    case 'D':
      s.copyDate = *value != '-';
      return;
    case 'J': {
      // Digits alone: "-j", "-j0", "-jx", "-j-2" and "-j4x" are errors.
      if (*value < '0' || *value > '9') break;
      const int64_t n = ReadNumber(value, 10, &end);
      if (*end != '\0' || n < 1 || n > kMaxJobs) break;
      s.jobs = int16_t(n);
      return;
    }
    case 'Z':
      s.debugLevel = 1;
      if (*value >= '0' && *value <= '9') s.debugLevel = int16_t(*value - '0');
      return;
    default:
      break;
  }
  FailOption(typed);
}

// Whether the last -o before end names standard output: then no message may
// go there, the option errors included.
bool LastOutputIsStdout(int end, const char* const* argv) {
  bool toStdout = false;
  for (int i = 1; i < end; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-' && UpperAscii(arg[1]) == 'O' && arg[2] != '\0' && !IsOutputDirValue(argv, i, end))
      toStdout = NamesStandardOutput(arg + 2);
  }
  return toStdout;
}

}  // namespace

void ShowUsage(int status) {
  Print("%s", InLocale(kUsage));
  ExitProgram(status);
}

void ShowVersion(const char* program) {
  Print("%s %s\n", program, TOVIX_VERSION);
  ExitProgram(0);
}

bool NamesStandardOutput(const char* name) {
  for (const char* stdoutName : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"})
    if (std::strcmp(name, stdoutName) == 0) return true;
  return false;
}

bool IsHelpOption(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-H") == 0;
}

bool IsVersionOption(const char* arg) { return std::strcmp(arg, "--version") == 0; }

int OptionsEnd(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kOutputDirOption) == 0) {
      ++i;  // its value, whatever it is
    } else if (std::strcmp(argv[i], "--") == 0) {
      return i;
    }
  }
  return argc;
}

bool IsFormatSelector(const char* arg) {
  return arg[0] == '.' && arg[1] != '.' && arg[1] != '/' && arg[1] != '\\';
}

int ReadOptions(int argc, const char* const* argv, RunSettings& settings) {
  settings = RunSettings{};
  const int end = OptionsEnd(argc, argv);
  // Standard output carries the PIC; a test's own stream stays as it is.
  if (LastOutputIsStdout(end, argv) && MsgOut() == stdout) SetMsgOut(stderr);
  // A counter rewritten in place is for a person watching; in a file or a
  // pipe it would only be noise between the messages.
  settings.showCounter = platform::IsTerminal(fileno(MsgOut()));
  if (argc < 2) ShowUsage();

  for (int i = 1; i < end; ++i) {
    const char* arg = argv[i];
    if (const char* dir = OutputDirValue(arg)) {
      // "--output-dir DIR" or "--output-dir=DIR"; an empty DIR names nothing.
      if (std::strcmp(arg, kOutputDirOption) == 0) dir = i + 1 < argc ? argv[++i] : "";
      if (*dir == '\0') FailOption(arg + 1);
      settings.outDir = dir;
    } else if (IsFormatSelector(arg)) {
      const FormatChoice format = FindFormat(arg + 1);
      if (!format) Fail(kUnknownFormat);
      settings.format = format;
    } else if (arg[0] == '-') {
      ReadOption(arg, settings);
    }
  }
  // Only now is the default extension known.
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!IsFileArgument(argv, i, end)) continue;
    ++files;
    std::string pattern = arg;
    DefaultExt(pattern, DefaultInputExt(settings));
    if (pattern.size() > platform::LongestPath()) FailOption(arg);
  }
  // Each of these would leave the user's words unanswered: which output,
  // which of the files.
  if (settings.singleOut && !settings.outDir.empty()) Fail(kSingleOutWithDir);
  // A name ending in "/" names a directory, and would make a hidden ".PIC"
  // in it; -o's output is one file.
  if (settings.singleOut && !settings.toStdout && settings.outName.back() == '/') {
    PrintAboutName(settings.outName, kSingleOutIsDir);
    ExitProgram(1);
  }
  if (settings.toStdout && platform::IsTerminal(STDOUT_FILENO)) Fail(kStdoutIsTerminal);
  if (settings.singleOut && files > 1) {
    Print(kSingleOutArgs, files);
    ExitProgram(1);
  }
  // Once, before any file is looked at: a directory that is not there is
  // never made, and no file is converted without its place.
  if (!settings.outDir.empty() && !OpenOutputDir(settings.outDir, settings.outputDir)) ExitProgram(1);
  return files;
}

namespace {

// What the second pass hands each file and each message to.
struct FileSink {
  // The file found and its output name: the result of ConvertFile, or 0
  // where the result comes later (the files converted at once).
  std::function<int(const PathAt& inName, const PathAt& outName, platform::OutputWay way)> convert;
  // A message about a name that reaches no conversion.
  std::function<void(const std::function<void()>& print)> note;
  // Before a file argument (its pattern with the default extension) is expanded.
  std::function<void(const std::string& pattern)> beforeListing;
};

// Where an output goes that is not -o's: beside its input, or under its own
// name in the output directory. outName shares the input's directory prefix.
PathAt OutputFor(const RunSettings& s, const PathAt& in, std::string outName) {
  PathAt beside = in.Sibling(std::move(outName));
  return s.outputDir.given ? s.outputDir.Place(beside) : beside;
}

// -o's one output and how it is written.
struct SingleOutput {
  PathAt out;
  platform::OutputWay way = platform::OutputWay::kReplace;
};

// The -o target, once for the run: a name of dots alone ("-o.") would take
// the extension again at every file passed over. Standard output and a
// device or FIFO are written under their own names. The name's directory is
// opened once too; one that cannot be is left to the output's own open,
// which then says so.
SingleOutput SingleTarget(const RunSettings& s) {
  SingleOutput single;
  if (s.toStdout) {
    single.out.path = s.outName;
    single.way = platform::OutputWay::kStandardOutput;
    return single;
  }
  const std::size_t slash = s.outName.rfind('/');
  if (slash != std::string::npos) {
    DirRef dir;
    if (platform::OpenDirectory(s.outName.substr(0, slash + 1), dir) == 0) single.out = PathAt(dir, {}, slash + 1);
  }
  single.out.path = s.outName;
  if (platform::IsStreamTarget(single.out)) {
    single.way = platform::OutputWay::kAsItIs;
  } else {
    DefaultExt(single.out.path, "PIC");
  }
  return single;
}

// -o's one argument, whose first match search has found (found): the
// whole expansion is looked at before anything is converted, as cp looks at
// its sources before it writes a target that is not a directory. Of a
// wildcard's matches only those of a format count, the others being passed
// over as ever; a name typed out counts whatever it is.
int ConvertSingle(const std::string& pattern, bool named, const RunSettings& s, const SingleOutput& target,
                  FindFileState& search, std::string found, const FileSink& sink) {
  PathAt first;
  int count = 0;
  do {
    PathAt in = FoundAt(search, found);
    if (!named && !NamesAFormat(in.path, s.format)) continue;
    if (count++ == 0) first = std::move(in);
  } while (FindFile(search, found, nullptr) == kFindMatch);
  if (count != 1) {
    sink.note([&] {
      if (count == 0) {
        PrintNotConvertible(pattern, false);
      } else {
        MessageSubject about(pattern.c_str());
        PrintAbout(kSingleOutMatches, count);
      }
    });
    return 1;
  }
  const int result = sink.convert(first, target.out, target.way);
  if (result == kNotAFormat) sink.note([&] { PrintNotConvertible(first.path, true); });
  return result == 0 ? 0 : 1;
}

// The second pass over the arguments: 0 when every argument matched a file
// taken up and every result handed back was 0, else 1.
int WalkArgs(int argc, const char* const* argv, const RunSettings& s, const FileSink& sink) {
  bool allConverted = true;
  const SingleOutput single = s.singleOut ? SingleTarget(s) : SingleOutput();
  const int end = OptionsEnd(argc, argv);
  FindFileState search;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!IsFileArgument(argv, i, end)) continue;
    std::string pattern = arg;
    DefaultExt(pattern, DefaultInputExt(s));
    if (sink.beforeListing) sink.beforeListing(pattern);
    std::string inName;
    if (const int16_t found = FindFile(search, inName, pattern.c_str()); found != kFindMatch) {
      sink.note([&, listError = search.listError] { PrintFindFailure(pattern, found, listError); });
      allConverted = false;
      continue;
    }
    // A wildcard may find files of any kind; a name typed out means that file.
    const bool named = !search.hasWild || search.exactName;
    if (s.singleOut) {
      // The only file argument there is (ReadOptions).
      if (ConvertSingle(pattern, named, s, single, search, inName, sink) != 0) allConverted = false;
      return allConverted ? 0 : 1;
    }
    bool takenUp = false;
    do {
      std::string outName = inName;
      ReplaceExt(outName, "PIC");
      const PathAt in = FoundAt(search, inName);
      const PathAt out = OutputFor(s, in, std::move(outName));
      const int result = sink.convert(in, out, platform::OutputWay::kReplace);
      if (result == kNotAFormat && !named) continue;
      takenUp = true;
      if (result == kNotAFormat) sink.note([&] { PrintNotConvertible(in.path, true); });
      if (result != 0) allConverted = false;
    } while (FindFile(search, inName, nullptr) == kFindMatch);
    // Files there were, but none to convert: said, not passed over in silence.
    if (!takenUp) {
      sink.note([&] { PrintNotConvertible(pattern, false); });
      allConverted = false;
    }
  }
  return allConverted ? 0 : 1;
}

}  // namespace

int ConvertArgs(int argc, const char* const* argv, const RunSettings& s, ConvertFn convert) {
  FileSink sink;
  sink.convert = [&](const PathAt& in, const PathAt& out, platform::OutputWay way) {
    return convert(FileJob{in, out, s, way});
  };
  sink.note = [](const std::function<void()>& print) { print(); };
  return WalkArgs(argc, argv, s, sink);
}

int ConvertArgsAtOnce(int argc, const char* const* argv, const RunSettings& s) {
  BatchLimits limits = LimitsFor(s.jobs);
  limits.counterShown = s.showCounter;
  // One file at a time where one is all there is to convert, or where the
  // traces of -z2 have to come in the order they are made.
  if (s.singleOut || s.debugLevel == 2 || limits.workers < 2) return ConvertArgs(argc, argv, s, ConvertFile);
  Batch batch(limits);
  FileSink sink;
  sink.convert = [&](const PathAt& in, const PathAt& out, platform::OutputWay way) {
    if (!NamesAFormat(in.path, s.format)) return kNotAFormat;
    batch.Add(FileJob{in, out, s, way});
    return 0;
  };
  sink.note = [&](const std::function<void()>& print) { batch.Note(print); };
  sink.beforeListing = [&](const std::string& pattern) { batch.BeforeListing(pattern); };
  const int walked = WalkArgs(argc, argv, s, sink);
  const bool converted = batch.Finish();
  return walked == 0 && converted ? 0 : 1;
}

int TovixMain(int argc, char** argv, ConvertFn convert, FilesAtOnce atOnce) {
  RunSettings settings;
  // Options and no file: nothing would be converted, and a run that said
  // nothing would look like one that converted what was asked.
  if (ReadOptions(argc, argv, settings) == 0) ShowUsage(1);
  if (atOnce == FilesAtOnce::kAsAsked) return ConvertArgsAtOnce(argc, argv, settings);
  return ConvertArgs(argc, argv, settings, convert);
}

}  // namespace tovix
