// radwrite on Linux.
#include "platform/posix/radio_program.h"
#include "write/radwrite_main.h"

// Runs radwrite_main through run_radio_program, whose result becomes the exit status.
int main(int argc, char** argv) { return run_radio_program(argc, argv, radwrite_main, nullptr); }
