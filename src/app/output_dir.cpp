#include "app/output_dir.h"

#include <cerrno>
#include <cstring>

#include "app/print.h"
#include "app/texts.h"
#include "app/shown.h"
#include "platform/dir.h"

namespace tovix {

const char* OutputDirValue(const char* arg) {
  const std::size_t n = std::strlen(kOutputDirOption);
  if (std::strncmp(arg, kOutputDirOption, n) != 0) return nullptr;
  if (arg[n] == '\0') return arg + n;
  return arg[n] == '=' ? arg + n + 1 : nullptr;
}

bool IsOutputDirValue(const char* const* argv, int i, int end) {
  if (i >= end) return false;
  // Of a run of "--output-dir" words, every second one is the value of the
  // one before it.
  int before = 0;
  for (int k = i - 1; k >= 1 && std::strcmp(argv[k], kOutputDirOption) == 0; --k) ++before;
  return before % 2 == 1;
}

PathAt OutputDir::Place(const PathAt& beside) const {
  const std::string name = beside.path.substr(beside.nameStart);
  return PathAt(dir, prefix + name, prefix.size());
}

bool OpenOutputDir(const std::string& path, OutputDir& out) {
  out = OutputDir{};
  MessageSubject about(path.c_str());
  const int err = platform::OpenDirectory(path, out.dir);
  if (err == ENOENT) {
    PrintAbout("%s", InLocale(kOutDirMissing));
    return false;
  }
  if (err == ENOTDIR) {
    // Something other than a directory there, or on the way there.
    PrintAbout("%s", InLocale(kOutDirNotDir));
    return false;
  }
  if (err != 0) {
    PrintWhy(err, kFileOpenFailed, Shown(path).c_str());
    return false;
  }
  out.prefix = path;
  if (out.prefix.back() != '/') out.prefix += '/';
  out.given = true;
  return true;
}

}  // namespace tovix
