#include "pc/host/line/stream_line.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "pc/host/line/fd_io.h"
#include "pc/machine.h"

namespace pc {

namespace {

// We stop reading while this much waits for the UART, so a caller who sends faster than the line
// rate is held back by TCP rather than by our memory.
constexpr std::size_t input_high_water = 4096;
// Output a connection will not take piles up to this much and is then lost, as it would be in a
// modem's buffer; the door watches CTS long before that.
constexpr std::size_t output_limit = 1 << 20;
// Output is handed to the connection as it comes once this much has gathered, otherwise at the
// next host poll.
constexpr std::size_t output_batch = 256;
constexpr int connect_timeout_ms = 10'000;
// What the kernel may hold of our output for a connection of ours: a caller who stops reading
// must show as CTS low within seconds, as with a modem's small buffer, and a Ctrl-K or XOFF must
// not find megabytes already on their way. (Left to itself the kernel grows the buffer to several
// megabytes: minutes of output at 115200 baud.)
constexpr int connection_send_buffer_bytes = 16384;
// What piles up behind a connection that takes no more before CTS goes low, and what is left when
// it comes back.
constexpr std::size_t cts_low_at_bytes = 2048;
constexpr std::size_t cts_high_at_bytes = 512;
// When the line goes, what the connection has not taken yet is still handed to it while it keeps
// taking some, as a modem sends what its buffer holds. One that takes nothing for this long (a
// caller who stopped reading) is not waited for: the door has already waited for it as long as it
// means to, and a sysop who ends the call wants it ended. Nor is a trickle for longer than the limit.
constexpr int64_t final_output_stall_ms = 1'000;
constexpr int64_t final_output_limit_ms = 30'000;

// "203.0.113.7:51234" or "[2001:db8::1]:51234" for an internet socket's peer; empty otherwise.
std::string peer_address(int fd) {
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

// The machine's time, which the caller's key sequences are timed on (none without a machine).
int64_t machine_ns() {
    return Machine::booted() ? Machine::current().now_ns() : 0;
}

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

}  // namespace

StreamLine::StreamLine(const StreamOptions& options)
    : learns_terminal_type_(options.telnet && options.learn_terminal_type),
      terminal_(options.terminal),
      telnet_(options.telnet ? std::make_unique<TelnetCodec>() : nullptr),
      caller_in_(options.terminal),
      caller_out_(options.terminal) {}

StreamLine::StreamLine(int in_fd, int out_fd, const StreamOptions& options, bool owns_fds)
    : StreamLine(options) {
    attach_fds(in_fd, out_fd, owns_fds);
}

StreamLine::~StreamLine() {
    deliver_remaining_output();
    end_connection(false);
}

void StreamLine::deliver_remaining_output() {
    const int64_t started_ms = monotonic_ms();
    int64_t progress_ms = started_ms;
    for (;;) {
        const std::size_t before = output_waiting();
        flush_output();
        if (!connected() || output_waiting() == 0) return;
        const int64_t now_ms = monotonic_ms();
        if (output_waiting() < before) progress_ms = now_ms;
        if (now_ms - progress_ms >= final_output_stall_ms || now_ms - started_ms >= final_output_limit_ms) {
            out_.clear();  // given up: nobody waits for it a second time
            out_pos_ = 0;
            return;
        }
        pollfd p{out_fd_, POLLOUT, 0};
        poll(&p, 1, 50);
    }
}

void StreamLine::attach_fds(int in_fd, int out_fd, bool owns_fds) {
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    owns_fds_ = owns_fds;
    in_is_socket_ = is_socket(in_fd);
    out_is_socket_ = out_fd == in_fd ? in_is_socket_ : is_socket(out_fd);
    caller_address_ = in_is_socket_ ? peer_address(in_fd) : std::string();
    // a socket handed over by a board keeps the board's settings
    if (owns_fds && out_is_socket_) {
        int bytes = connection_send_buffer_bytes;
        setsockopt(out_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        // characters go out one by one as the UART sends them: an echo must not wait for the
        // acknowledgement of the character before it
        int on = 1;
        setsockopt(out_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    input_ended_ = false;
    blocked_ = false;
}

std::unique_ptr<StreamLine> StreamLine::connect_to(const std::string& address, uint16_t port,
                                                   const StreamOptions& options, std::string& error) {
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
    auto line = std::make_unique<StreamLine>(fd, fd, options, true);
    line->caller_address_.clear();  // the board's address, not the caller's
    return line;
}

std::string StreamLine::caller_terminal() const {
    return telnet_ && telnet_->terminal_type_state() == TelnetCodec::TerminalType::named
               ? telnet_->terminal_type()
               : std::string();
}

void StreamLine::transmit(uint8_t byte) {
    if (!connected()) return;  // nobody on the line: the character goes nowhere
    scratch_.clear();
    caller_out_.feed(byte, scratch_);
    if (telnet_) {
        telnet_->send(reinterpret_cast<const uint8_t*>(scratch_.data()), scratch_.size());
        queue_wire_output();
    } else if (output_waiting() + scratch_.size() <= output_limit) {
        out_ += scratch_;
    }
    if (output_waiting() >= output_batch) flush_output();
}

void StreamLine::queue_wire_output() {
    std::string& wire = telnet_->wire();
    if (output_waiting() + wire.size() <= output_limit) out_ += wire;
    wire.clear();
}

bool StreamLine::receive(uint8_t& byte) {
    if (in_pos_ == in_.size()) caller_in_.release_due(machine_ns(), in_);
    if (in_pos_ == in_.size()) return false;
    byte = static_cast<uint8_t>(in_[in_pos_++]);
    if (in_pos_ == in_.size()) {
        in_.clear();
        in_pos_ = 0;
    }
    return true;
}

bool StreamLine::dcd() const {
    return connected() && !(input_ended_ && input_waiting() == 0);
}

// While nobody is connected there is nothing to hold us back: CTS stays high and characters go
// nowhere, as with a modem that has lost its carrier.
bool StreamLine::cts() const {
    return !blocked_;
}

void StreamLine::set_dtr(bool on) {
    bool falling = dtr_ && !on;
    dtr_ = on;
    if (falling && connected()) dtr_dropped();
}

// Only a lone ESC held for the rest of a key sequence is ready at a time of its own; what the
// line has read is ready now.
int64_t StreamLine::next_event_ns() const {
    return input_waiting() > 0 ? never_ns : caller_in_.held_until_ns();
}

int StreamLine::host_fd() const {
    return connected() && !input_ended_ ? in_fd_ : -1;
}

void StreamLine::poll_host() {
    if (!connected()) return;
    flush_output();
    read_input();
}

void StreamLine::poll_host_output() {
    if (connected() && output_waiting() > 0) flush_output();
}

void StreamLine::flush_output() {
    while (connected() && out_pos_ < out_.size()) {
        std::size_t sent = 0;
        IoResult r = write_now(out_fd_, out_is_socket_, out_.data() + out_pos_, out_.size() - out_pos_, sent);
        if (r == IoResult::ended) {
            end_connection(false);
            return;
        }
        out_pos_ += sent;
        if (r == IoResult::nothing_now || sent == 0) break;
    }
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    } else if (out_pos_ >= output_batch) {
        // a connection that keeps taking part of it never empties the buffer: drop what is gone
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
    // CTS goes low once a little has piled up behind a connection that takes no more, and high
    // again once most of it has gone, as with a modem's buffer. Low at the first refused write
    // would stop and start the transmitter every few characters for a caller who reads a little
    // slowly.
    const std::size_t waiting = output_waiting();
    if (waiting >= cts_low_at_bytes)
        blocked_ = true;
    else if (waiting <= cts_high_at_bytes)
        blocked_ = false;
}

void StreamLine::read_input() {
    // what the UART has taken goes before more is added, so a caller who never pauses cannot
    // make the buffer grow with everything sent in the whole call
    if (in_pos_ >= input_high_water) {
        in_.erase(0, in_pos_);
        in_pos_ = 0;
    }
    uint8_t buffer[4096];
    while (connected() && !input_ended_ && input_waiting() + held_.size() < input_high_water) {
        std::size_t got = 0;
        IoResult r = read_now(in_fd_, in_is_socket_, buffer, sizeof buffer, got);
        if (r == IoResult::ended) {
            input_ended_ = true;
            break;
        }
        if (r == IoResult::nothing_now) break;
        const bool drained = got < sizeof buffer;  // the kernel had no more: no read to find that out
        scratch_.clear();
        if (telnet_) {
            telnet_->receive(buffer, got, scratch_);
            queue_wire_output();  // option replies
        } else {
            scratch_.assign(reinterpret_cast<const char*>(buffer), got);
        }
        if (learning_) {
            held_ += scratch_;
        } else {
            const int64_t now = machine_ns();
            for (char c : scratch_) caller_in_.feed(static_cast<uint8_t>(c), now, in_);
        }
        if (drained) break;
    }
    if (!blocked_ && output_waiting() > 0) flush_output();
}

void StreamLine::touch() {
    learn_terminal_type();
}

void StreamLine::learn_terminal_type() {
    if (!learns_terminal_type_ || !telnet_ || !connected()) return;
    learns_terminal_type_ = false;  // once per call
    TelnetCodec& codec = *telnet_;
    codec.ask_terminal_type();
    queue_wire_output();
    flush_output();
    learning_ = true;
    int64_t deadline_ms = monotonic_ms() + terminal_type_reply_ms;
    bool agreed = false;
    for (;;) {
        const auto state = codec.terminal_type_state();
        if (state == TelnetCodec::TerminalType::named || state == TelnetCodec::TerminalType::refused) break;
        if (!agreed && state == TelnetCodec::TerminalType::agreed) {
            agreed = true;
            deadline_ms = monotonic_ms() + terminal_type_name_ms;
        }
        const int64_t left_ms = deadline_ms - monotonic_ms();
        if (left_ms <= 0 || !connected() || input_ended_ || held_.size() >= input_high_water) break;
        pollfd p{in_fd_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left_ms));
        read_input();
    }
    learning_ = false;
    terminal_.utf8 = utf8_terminal_type(codec.terminal_type());
    caller_in_ = CallerInput(terminal_);
    caller_out_ = CallerOutput(terminal_);
    std::string held;
    held.swap(held_);
    const int64_t now = machine_ns();
    for (char c : held) caller_in_.feed(static_cast<uint8_t>(c), now, in_);
}

// What the kernel has queued now (a peer that keeps sending is not followed for ever).
void StreamLine::discard_pending_input() {
    uint8_t buffer[4096];
    std::size_t got = 0;
    for (int reads = 0; reads < 64 && read_now(in_fd_, true, buffer, sizeof buffer, got) == IoResult::done;
         ++reads) {
    }
}

void StreamLine::end_connection(bool hang_up) {
    if (!connected()) return;
    if (hang_up) {
        flush_output();  // what the UART has already sent still goes out, if it can
        if (!connected()) return;
        if (owns_fds_ && in_is_socket_) discard_pending_input();
        if (in_is_socket_) shutdown(in_fd_, SHUT_RDWR);
        // what the caller sent and we never delivered goes with the call
        in_.clear();
        in_pos_ = 0;
    }
    if (owns_fds_) {
        closing();
        // A socket closed with unread input is reset rather than closed, and a reset throws away
        // what the kernel still holds for the peer: the last screen of the call.
        if (in_is_socket_) discard_pending_input();
        close(in_fd_);
        if (out_fd_ != in_fd_) close(out_fd_);
    }
    in_fd_ = out_fd_ = -1;
    out_.clear();
    out_pos_ = 0;
    blocked_ = false;
    input_ended_ = true;
}

}  // namespace pc
