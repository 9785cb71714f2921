// What the host sends a program to end its call, sent by a test to its own process: the same
// requests on every host that has them. The program's handlers only note them; the machine acts
// at its next safe point.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "pc/host/windows/bridge/control_events.h"
#else
#include <csignal>
#endif

namespace pc::test {

// The host asks the program to end the call in order: SIGTERM on POSIX; on Windows the console's
// Ctrl-Break, which the program takes the same way.
inline void host_asks_to_end() {
#ifdef _WIN32
    pc::host::windows::on_console_control(CTRL_BREAK_EVENT);
#else
    ::raise(SIGTERM);
#endif
}

// Whether the host tells a program that its caller is gone: SIGHUP on POSIX. Windows has no such
// request (a caller's hang-up reaches the door through its line alone).
constexpr bool host_has_hang_up_signal() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

// The host says the caller is gone (where it can: host_has_hang_up_signal()).
inline void host_says_the_caller_hung_up() {
#ifndef _WIN32
    ::raise(SIGHUP);
#endif
}

}  // namespace pc::test
