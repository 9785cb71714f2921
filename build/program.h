// What differs between the three programs: the options handed to the restore dialogue.
#pragma once

#include "app/restore.h"

// Boots the virtual PC from the environment, runs the restore dialogue and ends the program.
int run_program(const BuildOptions& options, int argc, char** argv);
