// What differs between the three programs: the options handed to the restore dialogue.
#pragma once

#include "app/restore.h"

// Boots the virtual PC from the environment, runs the restore dialogue and ends the program.
// `name` is the program's own name for its --help and --version.
int run_program(const char* name, const BuildOptions& options, int argc, char** argv);
