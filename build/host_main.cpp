// The host side of the three programs: boot the virtual PC from the environment, run the door.
#include <cstdio>

#include "build/program.h"

int run_program(const BuildOptions& options, int argc, char** argv) {
    (void)options;
    (void)argc;
    (void)argv;
    std::fputs("QUARVEL: the restore dialogue is not built yet.\n", stderr);
    return 1;
}
