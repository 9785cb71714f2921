// The restore door: the program's entry point and the whole dialogue with the caller.
#pragma once

struct BuildOptions {
    int arguments_passed = 1;   // how many command-line arguments reach door start-up (1..3)
    bool use_users_file = false;
};

// Runs the call and returns the program's exit code (the program then ends with it).
int restore_dialogue(const BuildOptions& options, int argc, char** argv);
