#include "app/start.h"
#include "app/unpic.h"
#include "app/exit.h"

// Through ExitProgram, so that messages lost on the way (standard output on a
// full disk) show in the exit code.
int main(int argc, char** argv) {
  tovix::StartProgram();
  tovix::ExitProgram(tovix::untovix::Main(argc, argv));
}
