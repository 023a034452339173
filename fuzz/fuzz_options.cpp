// The command line on arbitrary argument lists (input: the arguments, each
// ended by a 00 byte). The first pass must end with exit code 0 (usage or
// version) or 1 (an error) or leave settings that the later stages can take;
// after "--" nothing is an option. The second pass then runs in a directory
// of a few files, with a conversion that only
// records its arguments: every input it is handed must be one of those files,
// every output name that file's name with the extension PIC (or the -o name,
// kept whole), -o must convert at most one file, and the exit code must be 1
// exactly when a file was not converted or an argument matched nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/print.h"
#include "app/texts.h"
#include "common/names.h"
#include "fuzz_support.h"
#include "platform/dir.h"
#include "readers/formats.h"

using namespace tovix;

namespace {

constexpr std::size_t kMaxArgs = 24;

// The files of the directory the second pass runs in.
const char* const kFiles[] = {"A.BMP", "b.bmp", "C.Q0",  "c.FAL", "x[1].pmt", "README",
                              "two.dots.djp", "\x83\x5C.BMP", "\xE3\x81\x82.rgb", "-e.bmp"};

std::vector<std::string> g_inputs;
std::vector<std::string> g_outputs;
std::vector<int> g_results;

// What the conversion answers: kNotAFormat where ConvertFile would (an
// extension that names no format, without a selector), else 1 and 0 by turns.
int Answer(const std::string& inName, FormatChoice selector) {
  const std::size_t dot = inName.rfind('.');
  if (!selector && dot != std::string::npos && !FindFormat(inName.substr(dot + 1))) return kNotAFormat;
  return int(g_inputs.size() & 1);
}

int Record(const FileJob& job) {
  const std::string& inName = job.in.path;
  const std::string& outName = job.out.path;
  const RunSettings& settings = job.settings;
  const FormatChoice format = settings.format;
  const int16_t forceDepth = settings.forceDepth;
  const int16_t palBits = settings.palBits, aspectX = settings.aspectX, aspectY = settings.aspectY;
  fuzz::Check(!format || (format.row >= FormatTable.data() + 1 && format.row < FormatTable.data() + FormatTable.size() &&
                          format.name && (format.name == format.row->names[0] || format.name == format.row->names[1])),
              "a selector's format that is no row's, or a name not its row's");
  fuzz::Check(format.row || !format.name, "a selector's name without a row");
  fuzz::Check(forceDepth == 0 || forceDepth == 12 || forceDepth == 15 || forceDepth == 16 ||
                  forceDepth == 24,
              "a forced depth that -c does not accept");
  fuzz::Check(palBits >= 0 && palBits <= 8, "palette width outside 0 to 8");
  fuzz::Check(aspectX >= 0 && aspectX <= 255 && aspectY >= 0 && aspectY <= 255,
              "an aspect term outside 0 to 255");
  g_inputs.push_back(inName);
  g_outputs.push_back(outName);
  g_results.push_back(Answer(inName, format));
  return g_results.back();
}

void MakeFiles() {
  static bool made = false;
  if (made) return;
  made = true;
  for (const char* f : kFiles) fuzz::WriteBytes(fuzz::ScratchPath(f), nullptr, 0);
}

// Runs fn in the scratch directory and comes back (libFuzzer's own paths may
// be relative).
class InScratchDir {
 public:
  InScratchDir() : back_(open(".", O_RDONLY | O_DIRECTORY)) {
    if (back_ < 0 || chdir(fuzz::ScratchDir()) != 0) fuzz::Fail("cannot enter the scratch directory");
  }
  ~InScratchDir() {
    if (fchdir(back_) != 0) fuzz::Fail("cannot return from the scratch directory");
    close(back_);
  }
  InScratchDir(const InScratchDir&) = delete;
  InScratchDir& operator=(const InScratchDir&) = delete;

 private:
  int back_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MakeFiles();
  std::vector<std::string> args = {"tovix"};
  for (std::size_t pos = 0; pos < size && args.size() <= kMaxArgs;) {
    const char* arg = reinterpret_cast<const char*>(data) + pos;
    const std::size_t len = strnlen(arg, size - pos);
    args.emplace_back(arg, len);
    pos += len + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  const int argc = int(argv.size());

  RunSettings s;
  int code = fuzz::RunGuarded([&] { ReadOptions(argc, argv.data(), s); });
  fuzz::Check(code == -1 || code == 0 || code == 1, "the options ended with another exit code");
  if (code != -1) return 0;
  fuzz::Check(argc >= 2, "no arguments and no usage text");
  fuzz::Check(s.debugLevel >= 0 && s.debugLevel <= 9, "the debug level outside 0 to 9");
  fuzz::Check(s.singleOut == !s.outName.empty(), "-o without its name, or a name without -o");
  if (s.singleOut) {
    // The last -o name before the first "--", whole.
    std::string given;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
      if (argv[i][0] == '-' && (argv[i][1] == 'o' || argv[i][1] == 'O')) given = argv[i] + 2;
    fuzz::Check(s.outName == given, "the -o name is not the one given");
  }

  // Only names in this directory: a path could list any directory there is.
  for (int i = 1; i < argc; ++i)
    if (std::strpbrk(argv[i], "/\\")) return 0;
  // Standard output is written under the name given, as a device is.
  std::string named = s.outName;
  if (!NamesStandardOutput(s.outName.c_str())) DefaultExt(named, "PIC");
  g_inputs.clear();
  g_outputs.clear();
  g_results.clear();
  int result = -2;
  std::string text;
  {
    InScratchDir here;
    fuzz::MessageCapture messages;
    code = fuzz::RunGuarded([&] { result = ConvertArgs(argc, argv.data(), s, Record); });
    text = messages.Text();
  }
  fuzz::Check(code == -1, "the second pass ended the program");
  // The arguments are in the messages too, so the messages are only judged
  // where no argument can imitate them: a run that ends with 0 printed
  // nothing, one that ends with 1 without a failed file printed why, and
  // without -o (which may stop first) a file named exactly (no wildcard)
  // that no format takes is named.
  const bool failed = std::find(g_results.begin(), g_results.end(), 1) != g_results.end();
  fuzz::Check(result == 0 || result == 1, "an exit code other than 0 and 1");
  if (failed) fuzz::Check(result == 1, "a file not converted, and the exit code 0");
  if (result == 0) fuzz::Check(text.empty(), "messages from a run that ended with 0");
  if (result == 1 && !failed) fuzz::Check(!text.empty(), "exit code 1 without a message");
  for (std::size_t i = 0; i < g_inputs.size() && !s.singleOut; ++i) {
    if (g_results[i] != kNotAFormat) continue;
    for (int a = 1; a < argc; ++a) {
      if (g_inputs[i] != argv[a] || std::strpbrk(argv[a], "*?[")) continue;
      fuzz::Check(result == 1, "a file named on its own of no format, and the exit code 0");
      fuzz::Check(text.find(g_inputs[i] + ": " + kNotConvertible) != std::string::npos,
                  "a file named on its own of no format, not named as such");
    }
  }
  if (s.singleOut) {
    // Files a wildcard found that no format takes are passed over.
    for (std::size_t i = 0; i + 1 < g_results.size(); ++i)
      fuzz::Check(g_results[i] == kNotAFormat, "-o converted more than one file");
  }
  for (std::size_t i = 0; i < g_inputs.size(); ++i) {
    const std::string& in = g_inputs[i];
    fuzz::Check(std::find_if(std::begin(kFiles), std::end(kFiles), [&](const char* f) { return in == f; }) !=
                    std::end(kFiles),
                "handed a name that is not a file of the directory");
    std::string want = s.singleOut ? named : in;
    if (!s.singleOut) ReplaceExt(want, "PIC");
    // --output-dir: the same name in that directory, as it was given.
    if (!s.singleOut && !s.outDir.empty()) want = s.outDir + (s.outDir.back() == '/' ? "" : "/") + want;
    fuzz::Check(g_outputs[i] == want, "the output name is not the one the rules give");
  }
  return 0;
}
