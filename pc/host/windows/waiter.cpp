#include "pc/host/windows/waiter.h"

#include <algorithm>

// Windows 10 1803 and later; older headers do not name it
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace pc::host::windows {

namespace {

// What a socket's event is set for: data (or urgent data) to read, a connection to accept, its end.
constexpr long socket_events = FD_READ | FD_OOB | FD_ACCEPT | FD_CLOSE;

// Whether `socket` has something now, without waiting: select on a set built on the stack.
bool socket_readable(SOCKET socket) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval none{0, 0};
    return select(0, &readable, nullptr, &failed, &none) > 0;
}

// The wait's timeout in the milliseconds Win32 counts, rounded up: a wait never ends before its
// deadline, so a caller that waits for one never spins on a wait that returned early.
DWORD timeout_ms(int64_t timeout_ns) {
    if (timeout_ns <= 0) return 0;
    const int64_t ms = (timeout_ns + 999'999) / 1'000'000;
    return ms >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

WindowsWaiter::WindowsWaiter() {
    // auto-reset: the wait that sees it takes it, and the next one sleeps again
    wake_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // room for every source a wait may watch, so that registering them later rarely grows it
    slots_.reserve(max_sources);
}

WindowsWaiter::~WindowsWaiter() {
    set_precise(false);
    if (timer_ != nullptr) CloseHandle(timer_);
    for (Slot& s : slots_) stop_watching_socket(s);
    if (wake_event_ != nullptr) CloseHandle(wake_event_);
}

WindowsWaiter::Slot* WindowsWaiter::slot(WaitSource source) {
    if (!source.valid() || static_cast<std::size_t>(source.slot()) >= slots_.size()) return nullptr;
    Slot& s = slots_[source.slot()];
    return s.used ? &s : nullptr;
}

const WindowsWaiter::Slot* WindowsWaiter::slot(WaitSource source) const {
    return const_cast<WindowsWaiter*>(this)->slot(source);
}

WaitSource WindowsWaiter::add_handle(HANDLE handle) {
    std::size_t i = 0;
    while (i < slots_.size() && slots_[i].used) ++i;
    if (i == slots_.size()) slots_.emplace_back();
    slots_[i] = Slot{};
    slots_[i].used = true;
    slots_[i].handle = handle;
    return WaitSource(static_cast<int32_t>(i));
}

WaitSource WindowsWaiter::add_socket(SOCKET socket) {
    const WaitSource source = add_handle(nullptr);
    set_socket(source, socket);
    return source;
}

void WindowsWaiter::stop_watching_socket(Slot& s) {
    if (s.socket != INVALID_SOCKET) WSAEventSelect(s.socket, nullptr, 0);
    if (s.socket_event != WSA_INVALID_EVENT) WSACloseEvent(s.socket_event);
    s.socket = INVALID_SOCKET;
    s.socket_event = WSA_INVALID_EVENT;
}

void WindowsWaiter::set_handle(WaitSource source, HANDLE handle) {
    Slot* s = slot(source);
    if (s == nullptr) return;
    stop_watching_socket(*s);
    s->handle = handle;
    s->ready = false;
}

void WindowsWaiter::set_socket(WaitSource source, SOCKET socket) {
    Slot* s = slot(source);
    if (s == nullptr) return;
    stop_watching_socket(*s);
    s->handle = nullptr;
    s->ready = false;
    if (socket == INVALID_SOCKET) return;
    const WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) return;
    if (WSAEventSelect(socket, event, socket_events) != 0) {
        WSACloseEvent(event);
        return;
    }
    s->socket = socket;
    s->socket_event = event;
    s->handle = event;
}

void WindowsWaiter::remove(WaitSource source) {
    Slot* s = slot(source);
    if (s == nullptr) return;
    stop_watching_socket(*s);
    *s = Slot{};
}

bool WindowsWaiter::wait(const WaitSource* sources, std::size_t count, int64_t timeout_ns) {
    // a source this wait does not name has nothing to report after it
    for (Slot& s : slots_) s.ready = false;
    // built on the stack for every wait: no allocation on the way to sleep
    HANDLE handles[max_sources + 1];
    int32_t slot_of[max_sources + 1];
    DWORD watched = 0;
    bool ready_now = false;
    for (std::size_t i = 0; i < count && watched < max_sources; ++i) {
        Slot* s = slot(sources[i]);
        if (s == nullptr || s->handle == nullptr) continue;
        if (s->socket != INVALID_SOCKET) {
            // A socket's event is set once for what arrives until the owner reads again: cleared
            // here, and the socket asked directly, so that data left unread is never slept over.
            WSAResetEvent(s->socket_event);
            if (socket_readable(s->socket)) {
                s->ready = true;
                ready_now = true;
            }
        }
        handles[watched] = s->handle;
        slot_of[watched++] = sources[i].slot();
    }
    if (wake_event_ != nullptr) {
        handles[watched] = wake_event_;
        slot_of[watched++] = -1;
    }
    DWORD wait_ms = ready_now ? 0 : timeout_ms(timeout_ns);
    // A precise wait ends on the high-resolution timer, to the tenth of a microsecond, rather
    // than at the system's next tick after a whole millisecond.
    const bool timed = precise_ && wait_ms != 0 && wait_ms != INFINITE - 1 && arm_timer(timeout_ns);
    if (timed) {
        handles[watched] = timer_;
        slot_of[watched++] = -2;
        wait_ms = INFINITE;
    }
    if (watched == 0) {
        SleepEx(wait_ms, TRUE);
        return true;
    }
    const DWORD result = WaitForMultipleObjectsEx(watched, handles, FALSE, wait_ms, TRUE);
    if (timed) CancelWaitableTimer(timer_);
    // an asynchronous call queued to this thread cut the sleep short, as a signal does on POSIX
    if (result == WAIT_IO_COMPLETION) return false;
    if (result == WAIT_FAILED) return false;
    if (result == WAIT_TIMEOUT) return true;
    // The wait names the first of those signalled; the others are asked without waiting (the
    // owners' handles stay signalled while they have something, so asking takes nothing away).
    for (DWORD k = 0; k < watched; ++k) {
        if (slot_of[k] < 0) continue;
        if (k == result - WAIT_OBJECT_0 || WaitForSingleObject(handles[k], 0) == WAIT_OBJECT_0)
            slots_[slot_of[k]].ready = true;
    }
    return true;
}

bool WindowsWaiter::ready(WaitSource source) const {
    const Slot* s = slot(source);
    return s != nullptr && s->ready;
}

void WindowsWaiter::wake() {
    // SetEvent is safe from another thread and from a console control handler's thread
    if (wake_event_ != nullptr) SetEvent(wake_event_);
}

void WindowsWaiter::set_precise(bool on) {
    // The system's timer ticks every 15.6 ms, far longer than a character time on a fast line.
    // A high-resolution waitable timer ends a wait on time without changing the whole system's
    // tick (timeBeginPeriod would, and its winmm loads user32, after which a console program is
    // no longer told of a logoff or a shutdown). Without one, waits keep the system's tick.
    if (on && timer_ == nullptr)
        timer_ =
            CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    precise_ = on && timer_ != nullptr;
}

bool WindowsWaiter::arm_timer(int64_t timeout_ns) {
    LARGE_INTEGER due;
    due.QuadPart = -std::max<int64_t>(timeout_ns / 100, 1);  // relative, in 100 ns
    return SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) != 0;
}

WindowsWaiter& waiter() {
    // never destroyed: owners of sources that outlive main's return still remove theirs
    static WindowsWaiter* const the_waiter = new WindowsWaiter;
    return *the_waiter;
}

}  // namespace pc::host::windows

namespace pc {

Waiter& host_waiter() {
    return host::windows::waiter();
}

}  // namespace pc
