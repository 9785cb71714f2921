/*
 * Passes the machine's host calls on to the console, signal and terminal-mode functions, and keeps
 * nothing itself but the console flag.
 */
#include "pc/host/host_parts.h"

#include "pc/host/console_device.h"
#include "pc/host/line/fd_io.h"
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

void HostParts::set_child_input(int fd) {
    if (HostConsole* console = active_console()) console->set_child_input(fd);
}

void HostParts::set_running_child(pid_t pid) {
    // Without the qualifier the name would find this member again and recurse without end.
    host::set_running_child(pid);
}

}  // namespace pc::host
