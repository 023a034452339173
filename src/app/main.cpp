#include "app/convert.h"
#include "app/options.h"
#include "app/start.h"
#include "app/exit.h"

// Through ExitProgram, so that messages lost on the way (standard output on a
// full disk) show in the exit code.
int main(int argc, char** argv) {
  tovix::StartProgram();
  tovix::ExitProgram(tovix::TovixMain(argc, argv, tovix::ConvertFile, tovix::FilesAtOnce::kAsAsked));
}
