#include "pc/host/posix/children.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "pc/host/posix/errors.h"
#include "pc/host/posix/waiter.h"

extern char** environ;

namespace pc::host::posix {

namespace {

class PosixChild final : public HostChild {
  public:
    PosixChild() = default;
    ~PosixChild() override {
        if (output_source_.valid()) waiter().remove(output_source_);
        if (end_source_.valid()) waiter().remove(end_source_);
        if (master_ >= 0) ::close(master_);
        if (pidfd_ >= 0) ::close(pidfd_);
    }
    PosixChild(const PosixChild&) = delete;
    PosixChild& operator=(const PosixChild&) = delete;

    int start(const std::string& program, const char* const* argv, bool with_keyboard);

    int64_t read_output(uint8_t* buffer, std::size_t size) override {
        for (;;) {
            if (master_ < 0 || terminal_closed_) return -1;
            const ssize_t n = ::read(master_, buffer, size);
            if (n > 0) return n;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
            // EIO: the child's side is closed; a closed terminal polls as always ready, so from
            // here on only the child's end is watched
            waiter().set_descriptor(output_source_, -1);
            terminal_closed_ = true;
            return -1;
        }
    }

    void write_input(const uint8_t* bytes, std::size_t size) override {
        while (size > 0 && master_ >= 0) {
            const ssize_t n = ::write(master_, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a child that reads nothing loses the keys, as a full buffer did
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    bool ended(ChildExit& exit) override {
        if (reaped_) {
            exit = exit_;
            return true;
        }
        int status = 0;
        const pid_t w = waitpid(pid_, &status, WNOHANG);
        if (w == 0) end_a_hung_up_child_that_stays();
        if (w == 0 || (w < 0 && errno != ECHILD)) return false;
        // ECHILD: somebody else reaped it; nothing is known of how it ended
        if (w == pid_) {
            if (WIFEXITED(status)) {
                exit_ = {ChildExit::How::exited, WEXITSTATUS(status)};
            } else if (WIFSIGNALED(status)) {
                exit_ = {ChildExit::How::by_signal, WTERMSIG(status)};
            } else {
                exit_ = {ChildExit::How::other, 0};
            }
        }
        reaped_ = true;
        exit = exit_;
        return true;
    }

    void interrupt() override {
        if (!reaped_) kill(-pid_, SIGINT);
    }
    void hang_up() override {
        if (reaped_) return;
        // the terminal's hang-up: the session's processes get SIGHUP (and SIGCONT, should one be
        // stopped), as when the modem of a terminal drops its carrier
        kill(-pid_, SIGHUP);
        kill(-pid_, SIGCONT);
        if (hung_up_at_ns_ < 0) hung_up_at_ns_ = monotonic_ns();
    }

    WaitSource output_source() const override { return terminal_closed_ ? WaitSource{} : output_source_; }
    WaitSource end_source() const override { return end_source_; }

    pid_t pid() const { return pid_; }
    int master() const { return master_; }

  private:
    // A program that ignores the hang-up (a shell told to, a program that traps SIGHUP) would keep
    // the door, and the node, waiting for it for ever: after a grace it is killed.
    static constexpr int64_t hang_up_grace_ns = 5'000'000'000;
    static int64_t monotonic_ns() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    void end_a_hung_up_child_that_stays() {
        if (hung_up_at_ns_ < 0 || killed_ || monotonic_ns() - hung_up_at_ns_ < hang_up_grace_ns) return;
        kill(-pid_, SIGKILL);
        killed_ = true;
    }

    pid_t pid_ = -1;
    int64_t hung_up_at_ns_ = -1;  // when hang_up() was first asked, on the host's monotonic clock
    bool killed_ = false;
    int master_ = -1;
    int pidfd_ = -1;  // readable once the child has ended (-1 on kernels without pidfd_open)
    bool terminal_closed_ = false;
    bool reaped_ = false;
    ChildExit exit_;
    WaitSource output_source_;
    WaitSource end_source_;
};

int PosixChild::start(const std::string& program, const char* const* argv, bool with_keyboard) {
    int slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return errno;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    char slave_name[128] = {};
    if (ptsname_r(master_, slave_name, sizeof slave_name) != 0) {
        const int e = errno;
        ::close(slave);
        return e;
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
        posix_spawn(&pid_, program.c_str(), &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (e != 0) {
        pid_ = -1;
        return e;
    }
#ifdef SYS_pidfd_open
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
#endif
    output_source_ = waiter().add(master_);
    if (pidfd_ >= 0) end_source_ = waiter().add(pidfd_);
    return 0;
}

class PosixChildren final : public HostChildren {
  public:
    std::unique_ptr<HostChild> start(const std::string& program, const char* const* argv, bool with_keyboard,
                                     HostFailure& failure) override {
        auto child = std::make_unique<PosixChild>();
        if (const int e = child->start(program, argv, with_keyboard); e != 0) {
            failure = failure_from_errno(e);
            return nullptr;
        }
        failure = {};
        return child;
    }
};

}  // namespace

pid_t process_of(const HostChild& child) {
    const auto* c = dynamic_cast<const PosixChild*>(&child);
    return c ? c->pid() : -1;
}

int terminal_of(const HostChild& child) {
    const auto* c = dynamic_cast<const PosixChild*>(&child);
    return c ? c->master() : -1;
}

}  // namespace pc::host::posix

namespace pc {

HostChildren& host_children() {
    static host::posix::PosixChildren children;
    return children;
}

}  // namespace pc
