/*
 * Runs StartProgram before UNPIC_Main, whose result becomes the exit code.
 */
#include "app/start.h"
#include "app/unpic.h"

int main(int argc, char** argv) {
  tovix::StartProgram();
  return tovix::UNPIC_Main(argc, argv);
}
