// The host's stop signals on a Windows host: the console's control events, which Windows delivers
// to a handler (SetConsoleCtrlHandler) on a thread of its own. Ctrl-C and Ctrl-Break are a break,
// as SIGINT is on POSIX; closing the console and shutting the system down end the call in order,
// as SIGTERM does, and the handler holds the process until the program has ended (Windows ends
// the process when the handler returns) or Windows' own time for it is nearly up.
#pragma once

#include <windows.h>

namespace pc::host::windows {

// The handler as Windows calls it.
BOOL WINAPI on_console_control(DWORD event);

// How long a close or a shutdown waits for the program's orderly end, at most: Windows ends the
// process 5 seconds after a close (and at a shutdown, after as little as 5 seconds for a
// service), handler or not.
constexpr DWORD orderly_end_wait_ms = 4'500;
// For tests: a shorter wait.
void set_orderly_end_wait_ms(DWORD ms);

// The program has ended in order (it is leaving through exit(), the machine's host given back):
// a handler waiting on a close or a shutdown returns.
void note_orderly_end();

}  // namespace pc::host::windows
