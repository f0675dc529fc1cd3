// radread on Linux.
#include "platform/posix/radio_program.h"
#include "read/radread_main.h"

// Starts radread by passing radread_main to run_radio_program, whose result becomes the exit
// status.
int main(int argc, char** argv) { return run_radio_program(argc, argv, radread_main, nullptr); }
