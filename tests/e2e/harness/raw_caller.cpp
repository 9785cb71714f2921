/*
 * Dials the door over loopback, sends bytes and gathers the answer on one plain socket. What is
 * read passes byte by byte through a small telnet parser, whose state outlives each read, into one
 * growing string; beside it a list notes the time and the string's length after each read. Text
 * searches and time lookups share positions in that string, so a position taken before forget()
 * means nothing after it.
 */
#include "e2e/harness/raw_caller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace e2e {

// Setting the system's time does not move this clock, so deadlines and arrival times can be
// compared; 5 s and 250,000,000 ns give 5.25.
double monotonic_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

RawCaller::RawCaller(int fd) : fd_(fd) {
    int one = 1;
    // Small writes go out at once instead of waiting for earlier ones to be acknowledged, which
    // would distort measured times.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawCaller::RawCaller(RawCaller&& other) noexcept
    : fd_(other.fd_),
      hung_up_(other.hung_up_),
      state_(other.state_),
      data_(std::move(other.data_)),
      arrivals_(std::move(other.arrivals_)) {
    // Leaves the source's destructor nothing to close, so the socket keeps one owner.
    other.fd_ = -1;
}

RawCaller::~RawCaller() {
    if (fd_ >= 0) close(fd_);
}

RawCaller RawCaller::dial(uint16_t port, double limit_s, int receive_buffer) {
    const double until = monotonic_s() + limit_s;
    while (monotonic_s() < until) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // before connecting, so the window offered is the small one from the start
        if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return RawCaller(fd);
        // Each try gets a new socket, as a failed connect leaves this one in no state to rely on.
        close(fd);
        // the line listens from the machine's start: dial again shortly
        timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    throw std::runtime_error("the door's line did not answer on port " + std::to_string(port));
}

void RawCaller::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL a closed connection gives an error here instead of a SIGPIPE that
        // would end the test.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("send to the door failed");
        done += static_cast<std::size_t>(n);
    }
}

std::size_t RawCaller::send_some(const char* bytes, std::size_t count) {
    ssize_t n = ::send(fd_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    // 0 stands for a full send buffer and for an error alike.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool RawCaller::read_some(double limit_s) {
    if (hung_up_) return false;
    pollfd p{fd_, POLLIN, 0};
    // wait_for can pass a remainder just below zero, and a negative timeout would make poll wait
    // without end.
    int ms = std::max(0, static_cast<int>(limit_s * 1000));
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[65536];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
        hung_up_ = true;
        return false;
    }
    const double t = monotonic_s();
    for (ssize_t i = 0; i < n; ++i) take(static_cast<uint8_t>(buffer[i]));
    // A read that held telnet commands alone repeats the former size.
    arrivals_.push_back({t, data_.size()});
    return true;
}

std::size_t RawCaller::wait_for(const std::string& text, double limit_s, std::size_t from) {
    const double until = monotonic_s() + limit_s;
    for (;;) {
        // Searched again after each read, so a text split over two reads is found, and data
        // already here counts even with a limit of 0.
        std::size_t at = data_.find(text, from);
        if (at != std::string::npos) return at + text.size();
        if (hung_up_ || monotonic_s() >= until) return std::string::npos;
        read_some(until - monotonic_s());
    }
}

// With sizes 10 and 25, position 9 belongs to the first read and position 10 to the second. A
// position past the data gets the last read.
RawCaller::Arrival RawCaller::arrival_covering(std::size_t position) const {
    for (const Arrival& a : arrivals_)
        if (a.size > position) return a;
    return arrivals_.empty() ? Arrival{0, 0} : arrivals_.back();
}

// The parser's state stays, so a command cut in two by this call is still taken out.
void RawCaller::forget() {
    data_.clear();
    arrivals_.clear();
}

// telnet commands are no data: IAC IAC is 0xFF, options are three bytes, SB ... IAC SE
void RawCaller::take(uint8_t byte) {
    constexpr uint8_t iac = 255, sb = 250, se = 240, will = 251;
    switch (state_) {
        case State::data:
            if (byte == iac)
                state_ = State::command;
            else
                data_ += static_cast<char>(byte);
            break;
        case State::command:
            if (byte == iac) {
                data_ += static_cast<char>(byte);
                state_ = State::data;
            } else if (byte == sb) {
                state_ = State::sub;
            } else {
                // WILL, WONT, DO and DONT (251 to 254) have an option byte to swallow; other
                // commands end here.
                state_ = byte >= will ? State::option : State::data;
            }
            break;
        case State::option:
            state_ = State::data;
            break;
        case State::sub:
            state_ = byte == iac ? State::sub_iac : State::sub;
            break;
        case State::sub_iac:
            // A doubled IAC inside the block does not end it.
            state_ = byte == se ? State::data : State::sub;
            break;
    }
}

}  // namespace e2e
