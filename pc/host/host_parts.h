// The host bridge of a real run: the sysop's terminal (when it shows the local screen) and the
// host's signals. The host glue builds it with the lines and the real clock
// (config_from_environment) and hands all of them to the machine at boot; tests that want the
// host's signals or the sysop's terminal on a machine of their own wire it the same way.
#pragma once

#include "pc/host_bridge.h"

namespace pc::host {

class HostParts final : public HostBridge {
  public:
    explicit HostParts(bool console_tty) : console_tty_(console_tty) {}
    // The sysop's terminal is to show the local screen and be the local keyboard.
    bool console_tty() const { return console_tty_; }

    // HostBridge: the console first, then the signals; shut down in the same order, and then
    // every terminal a line made raw is put back.
    void boot(const MachineConfig& config) override;
    void shutdown() override;
    bool has_keyboard() const override;
    void set_child_input(HostChild* child) override;
    void set_running_child(HostChild* child) override;

  private:
    bool console_tty_;
};

}  // namespace pc::host
