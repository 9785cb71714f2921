#include "pc/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "pc/host/console_device.h"
#include "pc/host/posix/children.h"
#include "pc/host/posix/waiter.h"
#include "pc/internal.h"
#include "pc/machine.h"

namespace pc::host {
namespace {

volatile sig_atomic_t break_signals = 0;
volatile sig_atomic_t resize_signals = 0;
volatile sig_atomic_t continue_signals = 0;
volatile sig_atomic_t hang_up_signalled = 0;
struct sigaction previous_sighup {};
bool sighup_installed = false;
// Set after a byte went into the wake pipe, so the pipe is read only when there is something in it
// (host input is read at every idle wake; a read that finds nothing is a system call for nothing).
volatile sig_atomic_t wake_pending = 0;
std::atomic<pid_t> running_child{-1};  // for the handlers
HostChild* running_child_object = nullptr;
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
    break_signals = break_signals + 1;
    const pid_t child = running_child.load();
    if (child > 0) kill(-child, sig);
    wake();
}

void on_resize_signal(int) {
    resize_signals = resize_signals + 1;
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
    continue_signals = continue_signals + 1;
    wake();
}

// SIGHUP: the caller's carrier is gone for good. The handler only notes it; the next host poll
// hangs the lines up.
void on_sighup(int) {
    hang_up_signalled = 1;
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

// Every line behind a serial port loses its carrier.
void hang_up_lines() {
    Machine& machine = Machine::current();
    for (int com = 1; com <= 4; ++com)
        if (Line* line = machine.line(com)) line->hang_up();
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
        if (hang_up_signalled) {
            hang_up_signalled = 0;
            hang_up_lines();
        }
        if (wake_pending && wake_pipe[0] >= 0) {
            // cleared first: a signal that comes while we drain marks the pipe again
            wake_pending = 0;
            char drain[64];
            while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (break_signals != seen_break_) {
            seen_break_ = break_signals;
            internal::request_break();
        }
        if (continue_signals != seen_continue_) {
            seen_continue_ = continue_signals;
            resume_console();
        }
        if (resize_signals != seen_resize_) {
            seen_resize_ = resize_signals;
            redraw_console();
        }
    }
    WaitSource wait_source() const override { return source_.follow(wake_pipe[0]); }
    // Signals that came before this machine belong to no one.
    void catch_up() {
        seen_break_ = break_signals;
        seen_resize_ = resize_signals;
        seen_continue_ = continue_signals;
    }

  private:
    sig_atomic_t seen_break_ = 0;
    sig_atomic_t seen_resize_ = 0;
    sig_atomic_t seen_continue_ = 0;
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
    running_child_object = nullptr;
    static SignalDevice the_device;
    the_device.catch_up();
    device = &the_device;
    internal::attach_device(device);
    hang_up_signalled = 0;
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
    running_child_object = child;
    running_child = child != nullptr ? posix::process_of(*child) : -1;
}

void sysop_terminal_lost() {
    if (running_child_object != nullptr) running_child_object->hang_up();
    internal::request_break();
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
