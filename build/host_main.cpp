// The host side of the three programs: boot the virtual PC from the environment, run the door.
#include <cstdio>
#include <string>

#include "build/board_handover.h"
#include "build/program.h"
#include "pc/machine.h"
#include "pc/pc.h"

int run_program(const BuildOptions& options, int argc, char** argv) {
    pc::MachineConfig config;
    std::string message;
    // A board that hands the caller's connection over in its drop file has COM1 wired to it
    // before the machine starts (build/board_handover.h).
    const pc::BoardHandover board = board_handover_from_drop_file(argc > 1 ? argv[1] : nullptr);
    if (!pc::config_from_environment(config, message, board)) {
        // Nothing of the machine is running yet: the sysop reads this on the terminal.
        std::fprintf(stderr, "QUARVEL: %s\n", message.c_str());
        return 1;
    }
    pc::Machine::boot(std::move(config));
    pc::end_program(restore_dialogue(options, argc, argv));
}
