// Helpers for the line tests: these use real descriptors and real time, so they wait on
// conditions (poll(2) on the line, generous deadlines), never for a fixed while.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pc/line.h"

extern char** environ;

namespace pc::line_testing {

constexpr int deadline_ms = 20'000;

// A TCP listener on the loopback address at a port the kernel picks, with the receive buffer its
// accepted connections start with set to `receive_buffer_bytes` when that is not 0. -1 on failure.
inline int listen_on_loopback(uint16_t& port, int receive_buffer_bytes = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer_bytes != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A connection to a port on the loopback address, -1 when nobody answers.
inline int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1'000'000;
}

// Serves the line as the machine would (host polls, woken by its descriptor) until `done`.
template <class Pred>
bool serve_until(Line& line, Pred done, int timeout_ms = deadline_ms) {
    const int64_t give_up = monotonic_ms() + timeout_ms;
    line.poll_host();
    while (!done()) {
        if (monotonic_ms() > give_up) return false;
        host_waiter().wait_for(line.wait_source(), 20'000'000);
        line.poll_host();
    }
    return true;
}

// Everything the line has for the UART now.
inline std::string take_input(Line& line) {
    std::string got;
    uint8_t byte = 0;
    while (line.receive(byte)) got += static_cast<char>(byte);
    return got;
}

// Serves the line until its input holds `count` bytes, and returns them.
inline std::string receive_exactly(Line& line, std::size_t count) {
    std::string got;
    serve_until(line, [&] {
        got += take_input(line);
        return got.size() >= count;
    });
    return got;
}

inline void transmit(Line& line, const std::string& bytes) {
    for (char c : bytes) line.transmit(static_cast<uint8_t>(c));
    line.poll_host();
}

// The peer's side of a descriptor: read until `count` bytes or the deadline.
inline std::string read_exactly(int fd, std::size_t count, int timeout_ms = deadline_ms) {
    std::string got;
    const int64_t give_up = monotonic_ms() + timeout_ms;
    while (got.size() < count && monotonic_ms() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

inline void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

struct SocketPair {
    int ours = -1, peer = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) ours = fds[0], peer = fds[1];
    }
    ~SocketPair() {
        if (ours >= 0) close(ours);
        close_peer();
    }
    void close_peer() {
        if (peer >= 0) close(peer);
        peer = -1;
    }
};

// A child program with its standard output and error captured.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    bool started() const { return pid_ > 0; }
    // Waits for the child to end (reading its output meanwhile); its exit code, or -1.
    int wait(int timeout_ms = deadline_ms) {
        const int64_t give_up = monotonic_ms() + timeout_ms;
        while (pid_ > 0) {
            drain(50);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                drain(0);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (monotonic_ms() > give_up) return -1;
        }
        return -1;
    }
    const std::string& output() {
        drain(0);
        return output_;
    }

  private:
    void drain(int wait_ms) {
        if (out_ < 0) {
            poll(nullptr, 0, wait_ms);  // the output has ended: just pace the caller's loop
            return;
        }
        pollfd p{out_, POLLIN, 0};
        while (poll(&p, 1, wait_ms) > 0) {
            char buffer[4096];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                close(out_);
                out_ = -1;
                return;
            }
            output_.append(buffer, static_cast<std::size_t>(n));
            wait_ms = 0;
        }
    }
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

}  // namespace pc::line_testing
