#include "pc/host/line/telnet_line.h"

#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace pc {

namespace {
constexpr char default_address[] = "127.0.0.1";
constexpr int64_t default_wait_step_ns = 100'000'000;
}  // namespace

std::unique_ptr<TelnetLine> TelnetLine::listen_on(const std::string& address, uint16_t port,
                                                  const StreamOptions& options, std::string& error) {
    std::string host = address.empty() ? default_address : address;
    std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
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
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 4) != 0) {
            last_error = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        error = "cannot listen on " + host + ":" + service + ": " + last_error;
        return nullptr;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    uint16_t bound_port = bound.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return std::unique_ptr<TelnetLine>(new TelnetLine(fd, host, bound_port, options));
}

TelnetLine::TelnetLine(int listen_fd, const std::string& address, uint16_t port, const StreamOptions& options)
    : StreamLine(options),
      listen_fd_(listen_fd),
      address_(address),
      port_(port),
      speaks_telnet_(options.telnet) {
    wait_step_ = [](WaitSource listening) {
        host_waiter().wait_for(listening, default_wait_step_ns);
        return true;
    };
}

std::string TelnetLine::listening_on() const {
    const bool ipv6 = address_.find(':') != std::string::npos;
    return (ipv6 ? "[" + address_ + "]" : address_) + " port " + std::to_string(port_);
}

TelnetLine::~TelnetLine() {
    stop_listening();
}

void TelnetLine::stop_listening() {
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
}

void TelnetLine::touch() {
    if (answered_ || listen_fd_ < 0) return;
    // the listener is among the machine's descriptors only while we wait (a wait step may also
    // leave by an exception: a break that ends the program under test)
    struct Waiting {
        bool& flag;
        explicit Waiting(bool& f) : flag(f) { flag = true; }
        ~Waiting() { flag = false; }
    } waiting{waiting_};
    while (!accept_caller() && listen_fd_ >= 0) {
        if (!wait_step_(wait_source())) break;
    }
}

bool TelnetLine::accept_caller() {
    if (listen_fd_ < 0) return false;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    // one caller per call: nobody else gets through once this one is answered
    stop_listening();
    answered_ = true;
    attach_fds(fd, fd, true);
    if (speaks_telnet_) {
        telnet()->negotiate();
        queue_wire_output();
        flush_output();
        learn_terminal_type();
    }
    return true;
}

int TelnetLine::host_fd() const {
    return waiting_ ? listen_fd_ : StreamLine::host_fd();
}

void TelnetLine::hang_up() {
    stop_listening();
    StreamLine::hang_up();
}

}  // namespace pc
