#include "app/unpic.h"

int main(int argc, char** argv) { return tovix::UNPIC_Main(argc, argv); }
