#include "pc/host/line/stream_line.h"

#include <chrono>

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

// The machine's time, which the caller's key sequences are timed on (none without a machine).
int64_t machine_ns() {
    return Machine::booted() ? Machine::current().now_ns() : 0;
}

int64_t monotonic_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

StreamLine::StreamLine(const StreamOptions& options)
    : learns_terminal_type_(options.telnet && options.learn_terminal_type),
      terminal_(options.terminal),
      telnet_(options.telnet ? std::make_unique<TelnetCodec>() : nullptr),
      caller_in_(options.terminal),
      caller_out_(options.terminal) {}

StreamLine::StreamLine(HostStream input, HostStream output, const StreamOptions& options, bool owns)
    : StreamLine(adopt_streams(input, output, owns), options) {}

StreamLine::StreamLine(std::unique_ptr<Connection> connection, const StreamOptions& options)
    : StreamLine(options) {
    attach(std::move(connection));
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
        connection_->wait_writable(50);
    }
}

void StreamLine::attach(std::unique_ptr<Connection> connection) {
    connection_ = std::move(connection);
    caller_address_ = connection_->peer_address();
    // a socket handed over by a board keeps the board's settings
    if (connection_->owns_streams()) connection_->tune_for_a_caller();
    input_ended_ = false;
    blocked_ = false;
}

std::unique_ptr<StreamLine> StreamLine::connect_to(const std::string& address, uint16_t port,
                                                   const StreamOptions& options, std::string& error) {
    std::unique_ptr<Connection> connection = connect_out(address, port, error);
    if (!connection) return nullptr;
    auto line = std::make_unique<StreamLine>(std::move(connection), options);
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

HostStream StreamLine::host_fd() const {
    return connected() && !input_ended_ ? connection_->input_stream() : no_host_stream;
}

WaitSource StreamLine::wait_source() const {
    return connected() && !input_ended_ ? connection_->wait_source() : WaitSource{};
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
        IoResult r = connection_->write_now(out_.data() + out_pos_, out_.size() - out_pos_, sent);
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
        IoResult r = connection_->read_now(buffer, sizeof buffer, got);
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
        connection_->wait_readable(static_cast<int>(left_ms));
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

void StreamLine::end_connection(bool hang_up) {
    if (!connected()) return;
    if (hang_up) {
        flush_output();  // what the UART has already sent still goes out, if it can
        if (!connected()) return;
        if (connection_->owns_streams()) connection_->discard_queued_input();
        connection_->shut_down();
        // what the caller sent and we never delivered goes with the call
        in_.clear();
        in_pos_ = 0;
    }
    // Closing a socket of ours throws away its unread input first: a socket closed with unread
    // input is reset rather than closed, and a reset throws away what the host still holds for
    // the peer, the last screen of the call.
    if (connection_->owns_streams()) closing();
    connection_.reset();
    out_.clear();
    out_pos_ = 0;
    blocked_ = false;
    input_ended_ = true;
}

}  // namespace pc
