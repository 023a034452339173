#include "app/convert.h"
#include "app/options.h"
#include "app/start.h"

int main(int argc, char** argv) {
  tovix::StartProgram();
  return tovix::TovixMain(argc, argv, tovix::ConvertFile);
}
