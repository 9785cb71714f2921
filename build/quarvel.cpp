// quarvel: hands the first 3 command-line argument(s) to door start-up and looks the caller up in the USERS
// file.
#include "build/program.h"

int main(int argc, char** argv) {
    BuildOptions options;
    options.arguments_passed = 3;
    options.use_users_file = true;
    return run_program("quarvel", options, argc, argv);
}
