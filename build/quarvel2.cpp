// quarvel2: hands the first 2 command-line argument(s) to door start-up.
#include "build/program.h"

int main(int argc, char** argv) {
    BuildOptions options;
    options.arguments_passed = 2;
    options.use_users_file = false;
    return run_program("quarvel2", options, argc, argv);
}
