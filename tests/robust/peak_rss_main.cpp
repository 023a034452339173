// tovix_peak_rss REPORT PROGRAM ARGS...: runs the program with the given
// arguments and writes its peak resident memory in kilobytes to the file
// REPORT; exits with the program's exit code (255 when it did not exit).
// A process forked from the test binary would count the test's own memory
// as its peak; forked from this small program, the count is the program's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 254;
  pid_t pid = fork();
  if (pid < 0) return 254;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (std::FILE* f = std::fopen(argv[1], "w")) {
    std::fprintf(f, "%ld\n", usage.ru_maxrss);
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}
