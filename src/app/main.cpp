#include "app/convert.h"
#include "app/options.h"

int main(int argc, char** argv) { return tovix::TovixMain(argc, argv, tovix::ConvertFile); }
