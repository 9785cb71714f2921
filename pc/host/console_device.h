// The sysop's terminal as the rest of the machine reaches it.
#pragma once

#include "pc/host/console.h"

namespace pc::host {

// The sysop's terminal for the running machine, when `console_tty` says it shows the local screen
// (and /dev/tty can be made raw); shutdown puts the terminal back.
void boot_console(bool console_tty);
void shutdown_console();

// The console of the running machine, nullptr when it has none.
HostConsole* active_console();
// The terminal's size or contents changed behind our back: draw every cell again.
void redraw_console();
// Async-signal-safe: leaves raw mode and the alternate screen, for a program about to die or stop.
void restore_console_from_signal();
// The program goes on after a stop: raw mode and the alternate screen again, every cell drawn
// (the sysop's shell had the terminal meanwhile).
void resume_console();

}  // namespace pc::host
