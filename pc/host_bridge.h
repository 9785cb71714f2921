// The host around the machine that is not a serial line: the sysop's terminal and the host's
// signals. The machine declares what it needs of them; pc/host/ builds the one a real run has and
// the host glue hands it over in MachineConfig. The machine boots it after its own devices (it
// attaches devices of its own) and shuts it down with them, in that order.
#pragma once

namespace pc {

struct MachineConfig;
class HostChild;

class HostBridge {
  public:
    virtual ~HostBridge() = default;

    virtual void boot(const MachineConfig& config) = 0;
    // Puts the host back as it was found (the terminal's modes, the signal handlers).
    virtual void shutdown() = 0;

    // The terminal a child program (DOS 4Bh) runs on: whether the sysop has a keyboard it can
    // read, and while it runs the sysop's keys go raw to the child's terminal (nullptr gives them
    // back to the BIOS keyboard buffer).
    virtual bool has_keyboard() const = 0;
    virtual void set_child_input(HostChild* child) = 0;
    // While a child runs, the host's interrupt and termination signals also go to it, as
    // Ctrl-Break on DOS reached the program in the foreground; nullptr when none runs.
    virtual void set_running_child(HostChild* child) = 0;
};

}  // namespace pc
