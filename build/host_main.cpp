// The host side of the three programs: boot the virtual PC from the environment, run the door.
#include <cstdio>
#include <string>

#include "build/program.h"
#include "pc/machine.h"
#include "pc/pc.h"

int run_program(const BuildOptions& options, int argc, char** argv) {
    pc::MachineConfig config;
    std::string message;
    if (!pc::config_from_environment(config, message)) {
        // Nothing of the machine is running yet: the sysop reads this on the terminal.
        std::fprintf(stderr, "QUARVEL: %s\n", message.c_str());
        return 1;
    }
    pc::Machine::boot(std::move(config));
    pc::end_program(restore_dialogue(options, argc, argv));
}
