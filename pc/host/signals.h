// Signals reaching the program (on POSIX; pc/host/windows/bridge/signals.cpp says what Windows
// sends instead): SIGINT and SIGTERM act as Ctrl-Break, SIGHUP drops the carrier of
// every caller's line, SIGWINCH redraws the sysop's screen, SIGTSTP gives the sysop's terminal
// back before the program stops and SIGCONT takes it again, and a fatal signal puts the sysop's
// terminal back before the program dies. Handlers only note the signal; the machine acts on it
// at its next safe point (a pipe wakes it when it idles).
#pragma once

#include "pc/host_children.h"

namespace pc::host {

// The handlers and the device that acts on what they noted, for the running machine; shutdown
// puts SIGHUP's previous handler back (the others stay for the process).
void boot_signals();
void shutdown_signals();

// While a child program runs, SIGINT and SIGTERM also go to it, as Ctrl-Break on DOS reached the
// program in the foreground; nullptr when none runs.
void set_running_child(HostChild* child);

// The sysop's terminal has hung up (its window closed, its connection gone): a child program that
// the sysop was using hangs up with it, and the program is asked to end in order, as by
// Ctrl-Break, rather than go on with nobody at the screen and a shell waiting for keys that never
// come.
void sysop_terminal_lost();

// Fatal signals restore the sysop's terminal first (installed while the console is raw).
void install_fatal_signal_restore();

}  // namespace pc::host
