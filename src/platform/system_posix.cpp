#include "platform/system.h"

#include <climits>
#include <clocale>

#include <langinfo.h>
#include <libintl.h>
#include <sched.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>


namespace tovix::platform {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

// PATH_MAX counts the terminator.
std::size_t LongestPath() { return PATH_MAX - 1; }

bool TakeLocaleEncoding() {
  // This must come first, since nl_langinfo reports on the locale now in force.
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory of the running program, with its closing slash; empty when
// the system does not tell it.
std::string ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || std::size_t(n) >= sizeof path) return {};
  std::string dir(path, std::size_t(n));
  dir.erase(dir.rfind('/') + 1);
  return dir;
}

}  // namespace

std::string MessageCatalogueDirectory() {
  const std::string programDir = ProgramDirectory();
  if (!programDir.empty()) {
    // The build tree keeps the catalogues beside the programs.
    if (IsDirectory(programDir + "locale")) return programDir + "locale";
    if (IsDirectory(programDir + TOVIX_LOCALEDIR_FROM_BINDIR)) return programDir + TOVIX_LOCALEDIR_FROM_BINDIR;
  }
  return TOVIX_LOCALEDIR;
}

void BindMessageCatalogue(const char* domain, const std::string& dir, bool utf8) {
  bindtextdomain(domain, dir.c_str());
  bind_textdomain_codeset(domain, utf8 ? "UTF-8" : "CP932");
}

void TakeLocaleMessages(const char* domain, bool utf8) {
  std::setlocale(LC_MESSAGES, "");
  // The C library's own texts (strerror) in the messages' encoding, whatever
  // the locale's: its catalogue is converted as it is read.
  bind_textdomain_codeset("libc", utf8 ? "UTF-8" : "CP932");
  BindMessageCatalogue(domain, MessageCatalogueDirectory(), utf8);
}

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the mask cannot be read, the library's count serves instead, and its 0 for unknown becomes
  // 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

namespace {
// 0 stands for both no limit and a failed query.
uint64_t SoftLimit(int resource) {
  rlimit rl{};
  if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  return uint64_t(rl.rlim_cur);
}
}  // namespace

uint64_t OpenFilesLimit() { return SoftLimit(RLIMIT_NOFILE); }

uint64_t AddressSpaceLimit() { return SoftLimit(RLIMIT_AS); }

// ---- The control group's memory limit ----

namespace {

// A small file of the system's whole (those in /proc tell no size); false
// when it cannot be read or is larger than any of these has reason to be.
bool ReadSmallFile(const std::string& path, std::string& text) {
  constexpr std::size_t kMost = std::size_t(4) << 20;
  text.clear();
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < kMost) text.append(buf, got);
  const bool ok = !std::ferror(f) && text.size() < kMost;
  std::fclose(f);
  return ok;
}

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != sep) continue;
    parts.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

bool HasItem(std::string_view commaList, std::string_view item) {
  for (std::string_view part : Split(commaList, ',')) {
    if (part == item) return true;
  }
  return false;
}

// A mount table path: a space, tab, newline or backslash in it is written
// as a backslash and three octal digits.
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

struct CgroupMount {
  std::string root;   // the group the mount shows at its top
  std::string point;  // where it is mounted
  bool v2 = false;
  bool memory = false;  // a version 1 mount of the memory controller
};

// Of /proc/self/mountinfo: "id parent major:minor root point options
// [optional fields] - type source super-options".
std::vector<CgroupMount> CgroupMounts(std::string_view mountInfo) {
  std::vector<CgroupMount> mounts;
  for (std::string_view line : Split(mountInfo, '\n')) {
    const std::vector<std::string_view> f = Split(line, ' ');
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 7 || dash + 1 >= f.size()) continue;
    const std::string_view type = f[dash + 1];
    const std::string_view super = dash + 3 < f.size() ? f[dash + 3] : std::string_view();
    CgroupMount m;
    m.v2 = type == "cgroup2";
    m.memory = type == "cgroup" && HasItem(super, "memory");
    if (!m.v2 && !m.memory) continue;
    m.root = Unescape(f[3]);
    m.point = Unescape(f[4]);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

// The files named file of the group at path and of each group above it,
// on mount m; false when the group is not under the mount's root.
bool AddUpward(const CgroupMount& m, std::string_view path, const char* file, std::vector<std::string>& out) {
  if (path.empty() || path[0] != '/' || m.point.empty()) return false;
  std::string_view rel = path;
  if (m.root != "/") {
    const std::string_view root = m.root;
    if (path.substr(0, root.size()) != root || (path.size() > root.size() && path[root.size()] != '/')) return false;
    rel = path.size() == root.size() ? std::string_view("/") : path.substr(root.size());
  }
  for (std::string_view part : Split(rel, '/')) {
    if (part == "..") return false;
  }
  const std::string point = m.point == "/" ? "" : m.point;
  for (;;) {
    while (rel.size() > 1 && rel.back() == '/') rel.remove_suffix(1);
    const std::string dir = rel == "/" ? (point.empty() ? "/" : point) : point + std::string(rel);
    out.push_back(dir + (dir.back() == '/' ? "" : "/") + file);
    if (rel == "/") return true;
    const std::size_t slash = rel.rfind('/');
    rel = slash == 0 ? std::string_view("/") : rel.substr(0, slash);
  }
}

}  // namespace

std::vector<std::string> MemoryLimitFiles(std::string_view cgroupText, std::string_view mountInfoText) {
  // "hierarchy:controllers:path"; the path may hold ":" itself.
  std::string_view v2Path, v1Path;
  bool v2 = false, v1 = false;
  for (std::string_view line : Split(cgroupText, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      v2Path = path;
      v2 = true;
    } else if (HasItem(controllers, "memory")) {
      v1Path = path;
      v1 = true;
    }
  }
  std::vector<std::string> files;
  bool v2Done = !v2, v1Done = !v1;
  for (const CgroupMount& m : CgroupMounts(mountInfoText)) {
    // The first mount that shows the group; others are the same files.
    if (m.v2 && !v2Done) v2Done = AddUpward(m, v2Path, "memory.max", files);
    if (m.memory && !v1Done) v1Done = AddUpward(m, v1Path, "memory.limit_in_bytes", files);
  }
  return files;
}

uint64_t ParseMemoryLimit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 20) return 0;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = uint64_t(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

uint64_t MemoryLimitFrom(const std::string& cgroupFile, const std::string& mountInfoFile) {
  std::string cgroups, mounts;
  if (!ReadSmallFile(cgroupFile, cgroups) || !ReadSmallFile(mountInfoFile, mounts)) return 0;
  uint64_t smallest = 0;
  std::string text;
  for (const std::string& file : MemoryLimitFiles(cgroups, mounts)) {
    if (!ReadSmallFile(file, text)) continue;
    const uint64_t limit = ParseMemoryLimit(text);
    if (limit != 0 && (smallest == 0 || limit < smallest)) smallest = limit;
  }
  return smallest;
}

uint64_t MemoryLimit() { return MemoryLimitFrom("/proc/self/cgroup", "/proc/self/mountinfo"); }

}  // namespace tovix::platform
