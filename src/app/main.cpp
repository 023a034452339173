#include <cstdio>

#include "common/messages.h"

// Placeholder until the command line lands: shows the usage text.
int main() {
  std::fputs(tovix::kUsage, stdout);
  return 0;
}
