// The virtual PC of a real run, from the environment: the real clock, the lines behind the serial
// ports, and the host bridge (whether the sysop's terminal shows the local screen, the host's
// signals). The host glue (build/) calls this and boots the machine with what it built.
#pragma once

#include <string>

#include "pc/machine.h"

namespace pc {

// Reads QUARVEL_COMn, QUARVEL_CONSOLE and the rest of the environment into a configuration for a
// real run. On a malformed setting returns false with a message for the sysop.
bool config_from_environment(MachineConfig& config, std::string& message);

// Whether a configuration made here has the sysop's terminal show the local screen.
bool shows_console(const MachineConfig& config);

}  // namespace pc
