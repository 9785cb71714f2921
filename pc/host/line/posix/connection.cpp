// The caller's connections on a POSIX host: descriptors, sockets through the BSD socket calls.
#include "pc/host/line/connection.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "pc/host/line/posix/fd_io.h"
#include "pc/host/posix/waiter.h"

namespace pc {

namespace {

constexpr int connect_timeout_ms = 10'000;
// What the kernel may hold of our output for a connection of ours: a caller who stops reading
// must show as CTS low within seconds, as with a modem's small buffer, and a Ctrl-K or XOFF must
// not find megabytes already on their way. (Left to itself the kernel grows the buffer to several
// megabytes: minutes of output at 115200 baud.)
constexpr int connection_send_buffer_bytes = 16384;
constexpr int listen_backlog = 4;

// "203.0.113.7:51234" or "[2001:db8::1]:51234" for an internet socket's peer; empty otherwise.
std::string peer_of(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return {};
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    if (peer.ss_family == AF_INET6) return std::string("[") + host + "]:" + service;
    return std::string(host) + ":" + service;
}

void wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    poll(&p, 1, timeout_ms);
}

class DescriptorConnection final : public Connection {
  public:
    DescriptorConnection(int in_fd, int out_fd, bool owns)
        : in_fd_(in_fd),
          out_fd_(out_fd),
          owns_(owns),
          in_is_socket_(pc::is_socket(in_fd)),
          out_is_socket_(out_fd == in_fd ? in_is_socket_ : pc::is_socket(out_fd)) {}

    ~DescriptorConnection() override {
        if (!owns_) return;
        if (in_is_socket_) discard_queued_input();
        close(in_fd_);
        if (out_fd_ != in_fd_) close(out_fd_);
    }

    IoResult read_now(void* buffer, std::size_t size, std::size_t& got) override {
        return pc::read_now(in_fd_, in_is_socket_, buffer, size, got);
    }
    IoResult write_now(const void* buffer, std::size_t size, std::size_t& sent) override {
        return pc::write_now(out_fd_, out_is_socket_, buffer, size, sent);
    }
    void wait_readable(int timeout_ms) override { wait_for(in_fd_, POLLIN, timeout_ms); }
    void wait_writable(int timeout_ms) override { wait_for(out_fd_, POLLOUT, timeout_ms); }
    void shut_down() override {
        if (in_is_socket_) shutdown(in_fd_, SHUT_RDWR);
    }
    void discard_queued_input() override {
        if (!in_is_socket_) return;
        uint8_t buffer[4096];
        std::size_t got = 0;
        for (int reads = 0;
             reads < 64 && pc::read_now(in_fd_, true, buffer, sizeof buffer, got) == IoResult::done;
             ++reads) {
        }
    }
    bool is_socket() const override { return in_is_socket_; }
    bool owns_streams() const override { return owns_; }
    std::string peer_address() const override { return in_is_socket_ ? peer_of(in_fd_) : std::string(); }
    void tune_for_a_caller() override {
        if (!out_is_socket_) return;
        int bytes = connection_send_buffer_bytes;
        setsockopt(out_fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        // characters go out one by one as the UART sends them: an echo must not wait for the
        // acknowledgement of the character before it
        int on = 1;
        setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    WaitSource wait_source() const override { return source_.follow(in_fd_); }
    HostStream input_stream() const override { return in_fd_; }

  private:
    int in_fd_;
    int out_fd_;
    bool owns_;
    bool in_is_socket_;
    bool out_is_socket_;
    mutable host::posix::DescriptorSource source_;
};

class SocketListener final : public Listener {
  public:
    SocketListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
    ~SocketListener() override { close(fd_); }

    std::unique_ptr<Connection> accept_now() override {
        int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::make_unique<DescriptorConnection>(fd, fd, true);
    }
    uint16_t port() const override { return port_; }
    WaitSource wait_source() const override { return source_.follow(fd_); }
    HostStream stream() const override { return fd_; }

  private:
    int fd_;
    uint16_t port_;
    mutable host::posix::DescriptorSource source_;
};

}  // namespace

std::unique_ptr<Connection> adopt_streams(HostStream input, HostStream output, bool owns) {
    return std::make_unique<DescriptorConnection>(static_cast<int>(input), static_cast<int>(output), owns);
}

std::unique_ptr<Connection> adopt_socket(HostStream socket, std::string& error) {
    if (socket < 0 || socket > INT32_MAX || !is_open_descriptor(static_cast<int>(socket))) {
        error = "descriptor " + std::to_string(socket) + " is not open";
        return nullptr;
    }
    return adopt_streams(socket, socket, false);
}

std::unique_ptr<Connection> connect_out(const std::string& address, uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + address + ": " + gai_strerror(rc);
        return nullptr;
    }
    std::string last_error = "no address";
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last_error = std::strerror(errno);
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int n;
            do n = poll(&p, 1, connect_timeout_ms);
            while (n < 0 && errno == EINTR);
            int so_error = n > 0 ? 0 : ETIMEDOUT;
            socklen_t len = sizeof so_error;
            if (n > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
            rc = so_error == 0 ? 0 : -1;
            errno = so_error;
        }
        if (rc != 0) {
            last_error = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        error = "cannot connect to " + address + ":" + service + ": " + last_error;
        return nullptr;
    }
    return std::make_unique<DescriptorConnection>(fd, fd, true);
}

std::unique_ptr<Listener> listen_at(const std::string& address, uint16_t port, std::string& error) {
    std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + address + ": " + gai_strerror(rc);
        return nullptr;
    }
    std::string last_error = "no address";
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last_error = std::strerror(errno);
            continue;
        }
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, listen_backlog) != 0) {
            last_error = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        error = "cannot listen on " + address + ":" + service + ": " + last_error;
        return nullptr;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    uint16_t bound_port = bound.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return std::make_unique<SocketListener>(fd, bound_port);
}

HostStream standard_input() {
    return STDIN_FILENO;
}
HostStream standard_output() {
    return STDOUT_FILENO;
}

const char* host_stream_noun() {
    return "descriptor";
}

bool is_terminal(HostStream stream) {
    return stream >= 0 && stream <= INT32_MAX && isatty(static_cast<int>(stream));
}

}  // namespace pc
