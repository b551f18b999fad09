// The executable's entry: everything else lives in the host library.
#include "src/main.h"

int main(int argc, char** argv) { return shellMain(argc, argv); }
