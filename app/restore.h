// The restore door: the program's entry point and the whole dialogue with the caller.
#pragma once

struct BuildOptions {
    int arguments_passed = 1;  // how many command-line arguments reach door start-up (1..3)
    bool use_users_file = false;
};

// Exit codes returned to the board. Start-up failures end the program with 1 from inside the
// door kit.
namespace exit_code {
constexpr int normal_end = 0;        // the caller is done (after a successful restore)
constexpr int caller_quit = 1;       // Q at the file-name or volume prompt
constexpr int no_volume_list = 2;    // QUARVEL.VOL cannot be read for the volume check
constexpr int no_configuration = 3;  // quarvel.cfg or the volume's index file cannot be read
constexpr int not_listed = 4;        // the file is not in the volume and the caller left
constexpr int exit_requested = 5;    // carrier loss, time, the sysop, Ctrl-Break
constexpr int restore_failed = 6;    // the tape program could not be started or failed
}  // namespace exit_code

// Runs the call and returns the program's exit code (the program then ends with it). Door
// shut-down has been done on every way out.
int restore_dialogue(const BuildOptions& options, int argc, char** argv);
