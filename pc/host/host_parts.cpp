#include "pc/host/host_parts.h"

#include "pc/host/console_device.h"
#include "pc/host/line/connection.h"
#include "pc/host/signals.h"

namespace pc::host {

void HostParts::boot(const MachineConfig&) {
    boot_console(console_tty_);
    boot_signals();
}

void HostParts::shutdown() {
    shutdown_console();
    shutdown_signals();
    restore_terminal_modes();
}

bool HostParts::has_keyboard() const {
    return active_console() != nullptr;
}

void HostParts::set_child_input(HostChild* child) {
    if (HostConsole* console = active_console()) console->set_child_input(child);
}

void HostParts::set_running_child(HostChild* child) {
    host::set_running_child(child);
}

}  // namespace pc::host
