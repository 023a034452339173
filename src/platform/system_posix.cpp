#include "platform/system.h"

#include <climits>
#include <clocale>

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

namespace tovix::platform {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

// PATH_MAX counts the terminator.
std::size_t LongestPath() { return PATH_MAX - 1; }

bool TakeLocaleEncoding() {
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

}  // namespace tovix::platform
