// 4Bh load-and-execute and 4Dh the child's exit code.
//
// The child is a host program started with exactly the argument vector given (posix_spawn, no
// shell between). Its standard output and error are a pseudo-terminal (its input too, when the
// sysop has a keyboard), and while it runs the machine goes on: whatever the child writes is
// passed byte by byte through int 21h function 02h, so the program's hooks on 21h and 10h see it
// as DOS console output, interrupts keep being delivered between those calls and during every
// wait, and the sysop's keys go to the child.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "pc/dos.h"
#include "pc/dos_kernel.h"
#include "pc/internal.h"

extern char** environ;

namespace pc {
namespace {

constexpr int invalid_function = 1;
constexpr int insufficient_memory = 8;
constexpr int bad_environment = 10;
constexpr int bad_format = 11;

// Exit type in AH of 4Dh.
constexpr uint8_t ended_normally = 0;
constexpr uint8_t ended_by_break = 1;

struct ExecState {
    bool simulated_time = true;
    uint16_t last_exit = 0;  // AH type, AL code; 4Dh reads it once
};

ExecState& exec_state() {
    static ExecState state;
    return state;
}

int dos_error_from_spawn(int e) {
    switch (e) {
        case ENOENT:
            return dos::error::file_not_found;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return dos::error::path_not_found;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
            return dos::error::access_denied;
        case ENOEXEC:
            return bad_format;
        case E2BIG:
            return bad_environment;
        case ENOMEM:
        case EAGAIN:
            return insufficient_memory;
        case EMFILE:
        case ENFILE:
            return dos::error::too_many_open_files;
        default:
            return invalid_function;
    }
}

int64_t host_monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The descriptors of a running child; closed on every way out.
constexpr std::size_t said_capacity = 2048;

struct ChildRun {
    pid_t pid = -1;
    int master = -1;
    int pidfd = -1;  // readable once the child has ended (-1 on kernels without pidfd_open)
    bool pty_open = true;
    std::string said;  // the end of what the child wrote
    ChildRun() = default;
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;
    ~ChildRun() {
        if (master >= 0) ::close(master);
        if (pidfd >= 0) ::close(pidfd);
    }
};

// Passes what the child has written so far through 02h. Returns false once nothing more can come
// (every holder of the terminal's other side has closed it).
void pass_output(ChildRun& c) {
    uint8_t buffer[512];
    while (c.pty_open) {
        const ssize_t n = ::read(c.master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            c.pty_open = false;  // EIO: the child's side is closed
            return;
        }
        internal::activity();
        for (ssize_t i = 0; i < n; ++i) {
            Regs r;
            r.set_ah(0x02);
            r.set_dl(buffer[i]);
            int86(0x21, r);
        }
        // kept for the board's log, in case the child fails (the last few lines are what say why)
        c.said.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        if (c.said.size() > said_capacity) c.said.erase(0, c.said.size() - said_capacity);
    }
}

// One wait of the parent: until the child writes, ends, or the next event of the machine.
void wait_for_child_or_event(ChildRun& c) {
    if (!exec_state().simulated_time) {
        // The machine's own idle wait watches the child's descriptors (see run_child).
        internal::idle_wait(50'000'000);
        return;
    }
    // Simulated time runs as fast as the host can while the program computes, but a child is a
    // real process: while the parent waits for it, machine time follows the host's clock, so a
    // child that takes a second costs the program a second of its timers, not an hour of them.
    const int64_t until_event_ns = std::max<int64_t>(0, internal::next_event_ns() - internal::now_ns());
    const int timeout_ms = static_cast<int>(std::min<int64_t>(until_event_ns / 1'000'000, 20));
    pollfd fds[2] = {};
    nfds_t count = 0;
    if (c.pty_open) fds[count++] = pollfd{c.master, POLLIN, 0};
    if (c.pidfd >= 0) fds[count++] = pollfd{c.pidfd, POLLIN, 0};
    const int64_t start_ns = host_monotonic_ns();
    ::poll(fds, count, timeout_ms);
    const int64_t waited_ns = std::max<int64_t>(host_monotonic_ns() - start_ns, 1000);
    internal::idle_wait(waited_ns);
}

// After the child has ended: what it wrote last may still be on its way through the terminal.
void pass_remaining_output(ChildRun& c) {
    while (c.pty_open) {
        pollfd fd{c.master, POLLIN, 0};
        // A descendant that keeps the terminal open would hold us forever; a quiet tenth of a
        // second after the child's end is taken as the end of its output.
        if (::poll(&fd, 1, 100) <= 0) return;
        pass_output(c);
    }
}

uint16_t exit_word(int status) {
    if (WIFEXITED(status)) return static_cast<uint16_t>((ended_normally << 8) | (WEXITSTATUS(status) & 0xFF));
    if (WIFSIGNALED(status)) {
        // Never 0: a child killed by a signal has not succeeded.
        return static_cast<uint16_t>((ended_by_break << 8) | ((128 + WTERMSIG(status)) & 0xFF));
    }
    return static_cast<uint16_t>(ended_by_break << 8 | 0xFF);
}

// Starts the child on a new pseudo-terminal; returns 0 or the host's errno.
int start_child(const std::string& program, const char* const* argv, bool with_keyboard, ChildRun& c) {
    int slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&c.master, &slave, nullptr, nullptr, &size) != 0) return errno;
    fcntl(c.master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(c.master, F_SETFL, fcntl(c.master, F_GETFL) | O_NONBLOCK);
    char slave_name[128] = {};
    if (ptsname_r(c.master, slave_name, sizeof slave_name) != 0) {
        ::close(slave);
        return errno;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A session of its own, with the terminal as its controlling terminal (opened after setsid),
    // so that a shell gets job control and the sysop's Ctrl-C reaches the child, not the door.
    posix_spawn_file_actions_addopen(&actions, 1, slave_name, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Its input is the sysop's keyboard when there is one; without one, a child that asks for
    // input reads the end of it at once instead of holding the call forever.
    if (with_keyboard) {
        posix_spawn_file_actions_adddup2(&actions, 1, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // Nothing else of the door's goes with it: a tape program that kept the caller's connection
    // open would keep the caller on the line after the door has ended.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int e =
        posix_spawn(&c.pid, program.c_str(), &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (e != 0) {
        c.pid = -1;
        return e;
    }
#ifdef SYS_pidfd_open
    c.pidfd = static_cast<int>(syscall(SYS_pidfd_open, c.pid, 0));
#endif
    return 0;
}

int run_child(const std::string& program, const char* const* argv, uint16_t& exit) {
    ChildRun c;
    HostBridge* host = internal::host_bridge();
    const bool keyboard = host != nullptr && host->has_keyboard();
    if (int e = start_child(program, argv, keyboard, c); e != 0) return dos_error_from_spawn(e);

    if (keyboard) host->set_child_input(c.master);
    if (host != nullptr) host->set_running_child(c.pid);
    Machine* machine = exec_state().simulated_time ? nullptr : &Machine::current();
    if (machine != nullptr) {
        machine->watch_fd(c.master);
        if (c.pidfd >= 0) machine->watch_fd(c.pidfd);
    }

    // DOS re-enables interrupts while it waits, as the machine's own routines do.
    sti();
    int status = 0;
    bool watching_master = machine != nullptr;
    for (;;) {
        // a safe point between the waits like any other: devices up to date, interrupts taken
        internal::safe_point();
        pass_output(c);
        const pid_t w = waitpid(c.pid, &status, WNOHANG);
        if (w == c.pid || (w < 0 && errno == ECHILD)) break;
        if (watching_master && !c.pty_open) {
            // a closed terminal polls as always ready; from here on only the child's end counts
            machine->unwatch_fd(c.master);
            watching_master = false;
        }
        wait_for_child_or_event(c);
    }
    pass_remaining_output(c);

    if (machine != nullptr) {
        if (watching_master) machine->unwatch_fd(c.master);
        if (c.pidfd >= 0) machine->unwatch_fd(c.pidfd);
    }
    if (host != nullptr) host->set_running_child(-1);
    if (keyboard) host->set_child_input(-1);
    exit = exit_word(status);
    // A child that failed said why on the local screen alone: with no screen, the board's log
    // hears it. A NUL in its output would end the text early; none of a message comes after one.
    if ((exit & 0xFF) != 0 && !c.said.empty()) {
        sysop_notice(c.said.c_str());
        sysop_notice("\n");
    }
    return 0;
}

// 4Bh - load and execute: AL 00h, DS:DX program path, ES:BX parameter block (ExecParams).
void dos_exec(Regs& r) {
    r.carry = true;
    const auto* params = static_cast<const ExecParams*>(r.ptr2);
    if (r.al() != 0x00 || r.ptr == nullptr || params == nullptr || params->argv == nullptr ||
        params->argv[0] == nullptr) {
        r.ax = invalid_function;
        return;
    }
    std::string program;
    const char* default_comspec = dos_default_comspec();
    if (default_comspec != nullptr && std::strcmp(static_cast<const char*>(r.ptr), default_comspec) == 0) {
        // the machine's own COMSPEC names the host's shell where the host has it, whatever drives
        // the sysop mapped
        program = default_comspec;
    } else if (int e = dos_resolve_path(static_cast<const char*>(r.ptr), program); e != 0) {
        r.ax = static_cast<uint16_t>(e);
        return;
    }
    uint16_t exit = 0;
    if (int e = run_child(program, params->argv, exit); e != 0) {
        r.ax = static_cast<uint16_t>(e);
        return;
    }
    exec_state().last_exit = exit;
    r.carry = false;
}

// 4Dh - get the exit code of the last child: AH how it ended, AL its code. DOS hands it out once.
void dos_exit_code(Regs& r) {
    r.ax = exec_state().last_exit;
    exec_state().last_exit = 0;
    r.carry = false;
}

void boot_exec(const MachineConfig& config) {
    exec_state() = ExecState{};
    exec_state().simulated_time = config.simulated_time;
    internal::register_dos_function(0x4B, dos_exec);
    internal::register_dos_function(0x4D, dos_exit_code);
}

void shutdown_exec() {}

}  // namespace

const internal::Module internal::dos_exec_module{"dos exec", boot_exec, shutdown_exec};
}  // namespace pc
