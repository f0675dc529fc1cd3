// radfleet on Linux.
#include "fleet/radfleet_main.h"

int main(int argc, char** argv) { return radfleet_main(argc, argv); }
