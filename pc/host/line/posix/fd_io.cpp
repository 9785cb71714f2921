#include "pc/host/line/posix/fd_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace pc {

namespace {

// A pipe or a terminal that polls writable takes at least this much without blocking.
constexpr std::size_t safe_write_size = 512;

bool ready(int fd, short events) {
    pollfd p{fd, events, 0};
    int n;
    do n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

IoResult failed_with(int error) {
    return (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) ? IoResult::nothing_now
                                                                       : IoResult::ended;
}

// Writes to a pipe or terminal with SIGPIPE held back, so a vanished reader is an error return and
// not the end of the program; a SIGPIPE we caused is taken off again.
ssize_t write_without_sigpipe(int fd, const void* buffer, std::size_t size) {
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    ssize_t n = write(fd, buffer, size);
    int error = errno;
    if (n < 0 && error == EPIPE && !was_pending) {
        timespec no_wait{0, 0};
        sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

struct SavedMode {
    std::atomic<int> fd{-1};
    termios mode{};
};
SavedMode saved_modes[8];

}  // namespace

IoResult read_now(int fd, bool socket, void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    ssize_t n;
    if (socket) {
        n = recv(fd, buffer, size, MSG_DONTWAIT);
    } else {
        if (!ready(fd, POLLIN)) return IoResult::nothing_now;
        n = read(fd, buffer, size);
    }
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return IoResult::done;
    }
    if (n == 0) return IoResult::ended;
    return failed_with(errno);
}

IoResult write_now(int fd, bool socket, const void* buffer, std::size_t size, std::size_t& sent) {
    sent = 0;
    ssize_t n;
    if (socket) {
        n = send(fd, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        if (!ready(fd, POLLOUT)) return IoResult::nothing_now;
        n = write_without_sigpipe(fd, buffer, std::min(size, safe_write_size));
    }
    if (n >= 0) {
        sent = static_cast<std::size_t>(n);
        return IoResult::done;
    }
    return failed_with(errno);
}

bool is_socket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool is_open_descriptor(int fd) {
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

bool RawTerminalMode::enter(HostStream stream, void (*adjust)(void*, void*), void* context) {
    restore();
    const int fd = static_cast<int>(stream);
    termios original{};
    if (tcgetattr(fd, &original) != 0) return false;
    int slot = -1;
    for (int i = 0; i < static_cast<int>(std::size(saved_modes)); ++i) {
        if (saved_modes[i].fd.load() == -1) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return false;
    termios raw = original;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (adjust) adjust(&raw, context);
    saved_modes[slot].mode = original;
    saved_modes[slot].fd.store(fd);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        saved_modes[slot].fd.store(-1);
        return false;
    }
    slot_ = slot;
    return true;
}

void RawTerminalMode::restore() {
    if (slot_ < 0) return;
    int fd = saved_modes[slot_].fd.exchange(-1);
    if (fd >= 0) tcsetattr(fd, TCSANOW, &saved_modes[slot_].mode);
    slot_ = -1;
}

void restore_terminal_modes() {
    for (SavedMode& saved : saved_modes) {
        int fd = saved.fd.load();
        // left in the table: the guard that owns the slot puts it back once more, harmlessly
        if (fd >= 0) tcsetattr(fd, TCSANOW, &saved.mode);
    }
}

}  // namespace pc
