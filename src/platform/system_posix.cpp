/*
 * Asks the C library and the system afresh on each call and turns failed queries into plain
 * fallback values. TakeLocaleEncoding alone changes state: it sets the locale of the whole
 * process.
 */
#include "platform/system.h"

#include <climits>
#include <clocale>

#include <langinfo.h>
#include <sched.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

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

}  // namespace tovix::platform
