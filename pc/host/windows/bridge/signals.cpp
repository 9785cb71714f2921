// The host's stop signals on a Windows host (pc/host/windows/bridge/control_events.h): the
// handler notes them (pc/host/signal_notes.h) and wakes the machine's waiter; the device acts on
// them at the machine's next safe point.
#include "pc/host/signals.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "pc/host/console_device.h"
#include "pc/host/signal_notes.h"
#include "pc/host/windows/bridge/control_events.h"
#include "pc/host/windows/waiter.h"
#include "pc/internal.h"

namespace pc::host::windows {
namespace {

std::atomic<DWORD> end_wait_ms{orderly_end_wait_ms};
// Set as the program leaves through exit(); a new machine starts it unset.
HANDLE ended_in_order = nullptr;

// Ctrl-Break for the machine, and for the child program running now (the device passes it on).
void note_break() {
    signal_notes().breaks.fetch_add(1);
    waiter().wake();
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS*) {
    restore_console_from_signal();
    return EXCEPTION_CONTINUE_SEARCH;
}

void at_exit() {
    note_orderly_end();
}

// Acts on what the handler noted, at a safe point: the handler wakes the waiter, and the machine
// reads its host's devices after every wake.
class SignalDevice : public internal::Device {
  public:
    void advance(int64_t) override {}
    int64_t due_ns() const override { return never_ns; }
    void poll_host() override {
        // The child runs in a process group of its own, which the console's Ctrl-C does not
        // reach: a break reaches it from here, through the host children's interrupt (which
        // ends it where no console can carry the event).
        const uint32_t breaks = signal_notes().breaks.load();
        if (breaks != child_breaks_seen_) {
            child_breaks_seen_ = breaks;
            if (HostChild* child = running_child_program()) child->interrupt();
        }
        actions_.act();
    }
    void catch_up() {
        actions_.catch_up();
        child_breaks_seen_ = signal_notes().breaks.load();
    }

  private:
    SignalActions actions_;
    uint32_t child_breaks_seen_ = 0;
};

SignalDevice* device = nullptr;

}  // namespace

BOOL WINAPI on_console_control(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            note_break();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The call ends as after Ctrl-Break; the process ends as this returns.
            note_break();
            if (ended_in_order != nullptr) WaitForSingleObject(ended_in_order, end_wait_ms.load());
            return TRUE;
        case CTRL_LOGOFF_EVENT:
            // Only a service gets it, and for any user's logoff, not the one the call is for:
            // the call goes on. (An interactive program is ended at its own user's logoff and
            // never sees it.)
            return TRUE;
        default:
            return FALSE;
    }
}

void set_orderly_end_wait_ms(DWORD ms) {
    end_wait_ms = ms;
}

void note_orderly_end() {
    if (ended_in_order != nullptr) SetEvent(ended_in_order);
}

}  // namespace pc::host::windows

namespace pc::host {

void boot_signals() {
    static bool installed = false;
    if (!installed) {
        windows::ended_in_order = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(windows::on_console_control, TRUE);
        std::atexit(windows::at_exit);
        installed = true;
    }
    if (windows::ended_in_order != nullptr) ResetEvent(windows::ended_in_order);
    running_child_program() = nullptr;
    static windows::SignalDevice the_device;
    the_device.catch_up();
    windows::device = &the_device;
    internal::attach_device(windows::device);
}

void shutdown_signals() {
    if (windows::device != nullptr) internal::detach_device(windows::device);
    windows::device = nullptr;
}

void set_running_child(HostChild* child) {
    running_child_program() = child;
}

void install_fatal_signal_restore() {
    SetUnhandledExceptionFilter(windows::on_unhandled_exception);
}

}  // namespace pc::host
