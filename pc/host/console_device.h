// The sysop's terminal as the rest of the machine reaches it.
#pragma once

#include "pc/host/console.h"

namespace pc::host {

// The console of the running machine, nullptr when it has none.
HostConsole* active_console();
// The terminal's size or contents changed behind our back: draw every cell again.
void redraw_console();
// Async-signal-safe: leaves raw mode and the alternate screen, for a program about to die.
void restore_console_from_signal();

}  // namespace pc::host
