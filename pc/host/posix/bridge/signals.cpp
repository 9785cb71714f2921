// The host's signals on a POSIX host: handlers that note them (pc/host/signal_notes.h) and wake
// the machine through a pipe, and the device that acts on them.
#include "pc/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "pc/host/console_device.h"
#include "pc/host/posix/children.h"
#include "pc/host/posix/waiter.h"
#include "pc/host/signal_notes.h"
#include "pc/internal.h"

namespace pc::host {
namespace {

struct sigaction previous_sighup {};
bool sighup_installed = false;
// Set after a byte went into the wake pipe, so the pipe is read only when there is something in it
// (host input is read at every idle wake; a read that finds nothing is a system call for nothing).
volatile sig_atomic_t wake_pending = 0;
std::atomic<pid_t> running_child{-1};  // for the handlers
int wake_pipe[2] = {-1, -1};

static_assert(std::atomic<pid_t>::is_always_lock_free);

void wake() {
    if (wake_pipe[1] >= 0) {
        const char byte = 0;
        const int saved = errno;
        (void)!::write(wake_pipe[1], &byte, 1);
        wake_pending = 1;
        errno = saved;
    }
}

void on_break_signal(int sig) {
    signal_notes().breaks.fetch_add(1);
    const pid_t child = running_child.load();
    if (child > 0) kill(-child, sig);
    wake();
}

void on_resize_signal(int) {
    signal_notes().resizes.fetch_add(1);
    wake();
}

// Stopped from outside (the terminal's own Ctrl-Z is a key in raw mode): the sysop's shell gets
// the terminal in its own mode, not in ours with the door's screen on it.
void on_stop_signal(int) {
    const int saved = errno;
    restore_console_from_signal();
    raise(SIGSTOP);
    errno = saved;
}

void on_continue_signal(int) {
    signal_notes().continues.fetch_add(1);
    wake();
}

// SIGHUP: the caller's carrier is gone for good. The handler only notes it; the next host poll
// hangs the lines up.
void on_sighup(int) {
    signal_notes().hang_ups.fetch_add(1);
}

void install_sighup() {
    if (sighup_installed) return;
    struct sigaction action {};
    action.sa_handler = on_sighup;
    sigemptyset(&action.sa_mask);
    // no SA_RESTART: an idle poll(2) returns at once and the hang-up is seen
    sigaction(SIGHUP, &action, &previous_sighup);
    sighup_installed = true;
}

void on_fatal_signal(int sig) {
    restore_console_from_signal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// Turns the noted signals into what they mean for the machine, at a safe point.
class SignalDevice : public internal::Device {
  public:
    void advance(int64_t) override {}
    int64_t due_ns() const override { return never_ns; }
    void poll_host() override {
        if (wake_pending && wake_pipe[0] >= 0) {
            // cleared first: a signal that comes while we drain marks the pipe again
            wake_pending = 0;
            char drain[64];
            while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        actions_.act();
    }
    WaitSource wait_source() const override { return source_.follow(wake_pipe[0]); }
    void catch_up() { actions_.catch_up(); }

  private:
    SignalActions actions_;
    mutable posix::DescriptorSource source_;
};

SignalDevice* device = nullptr;

}  // namespace

void boot_signals() {
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    static bool installed = false;
    if (!installed) {
        install(SIGINT, on_break_signal);
        install(SIGTERM, on_break_signal);
        install(SIGWINCH, on_resize_signal);
        install(SIGTSTP, on_stop_signal);
        install(SIGCONT, on_continue_signal);
        // A caller who vanishes shows as a failed write, not as the end of the program.
        signal(SIGPIPE, SIG_IGN);
        installed = true;
    }
    running_child = -1;
    running_child_program() = nullptr;
    static SignalDevice the_device;
    the_device.catch_up();
    device = &the_device;
    internal::attach_device(device);
    install_sighup();
}

void shutdown_signals() {
    if (device != nullptr) internal::detach_device(device);
    device = nullptr;
    if (sighup_installed) {
        sigaction(SIGHUP, &previous_sighup, nullptr);
        sighup_installed = false;
    }
}

void set_running_child(HostChild* child) {
    running_child_program() = child;
    running_child = child != nullptr ? posix::process_of(*child) : -1;
}

void install_fatal_signal_restore() {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace pc::host
