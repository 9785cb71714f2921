// quarvel1: hands the first 1 command-line argument(s) to door start-up.
#include "build/program.h"

int main(int argc, char** argv) {
    BuildOptions options;
    options.arguments_passed = 1;
    options.use_users_file = false;
    return run_program("quarvel1", options, argc, argv);
}
