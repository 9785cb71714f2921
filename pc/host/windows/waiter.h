// The waiter on a Windows host: WaitForMultipleObjectsEx over the handles behind the sources, a
// socket's readiness through an event of WSAEventSelect, and an event of its own for wake(). A
// handle or socket is registered once, by whoever owns it (a line, the sysop's console, a child
// program), and follows it when the owner's handle changes.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <cstdint>
#include <vector>

#include "pc/waiter.h"

namespace pc::host::windows {

class WindowsWaiter final : public Waiter {
  public:
    WindowsWaiter();
    ~WindowsWaiter() override;
    WindowsWaiter(const WindowsWaiter&) = delete;
    WindowsWaiter& operator=(const WindowsWaiter&) = delete;

    // A source for a waitable handle that stays signalled while it has something (a manual-reset
    // event, a process, the console's input); nullptr: none yet. Its slot is kept until remove().
    WaitSource add_handle(HANDLE handle);
    // A source for a socket: ready when it has data, a connection to accept, or its end. The
    // socket becomes non-blocking, as WSAEventSelect leaves every socket it watches.
    WaitSource add_socket(SOCKET socket);
    // The owner's handle or socket changed (nullptr or INVALID_SOCKET: none now, never ready).
    void set_handle(WaitSource source, HANDLE handle);
    void set_socket(WaitSource source, SOCKET socket);
    void remove(WaitSource source);

    // Waiter
    bool wait(const WaitSource* sources, std::size_t count, int64_t timeout_ns) override;
    bool ready(WaitSource source) const override;
    void wake() override;
    void set_precise(bool on) override;

    // Sources one wait watches, at most (beside the waiter's own event); well under the
    // system's MAXIMUM_WAIT_OBJECTS.
    static constexpr std::size_t max_sources = 16;

  private:
    struct Slot {
        HANDLE handle = nullptr;  // what is waited on: the owner's handle, or the socket's event
        SOCKET socket = INVALID_SOCKET;
        WSAEVENT socket_event = WSA_INVALID_EVENT;
        bool used = false;
        bool ready = false;
    };
    Slot* slot(WaitSource source);
    const Slot* slot(WaitSource source) const;
    void stop_watching_socket(Slot& slot);
    std::vector<Slot> slots_;
    // Sets the high-resolution timer to fire `timeout_ns` from now; false if it cannot.
    bool arm_timer(int64_t timeout_ns);
    HANDLE wake_event_ = nullptr;
    HANDLE timer_ = nullptr;  // high resolution, made when precise waits are first asked for
    bool precise_ = false;
};

// The process's waiter, as host_waiter() hands it to the machine.
WindowsWaiter& waiter();

}  // namespace pc::host::windows
