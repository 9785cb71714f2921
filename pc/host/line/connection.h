// The caller's connection as the host gives it to a line: a connected socket, a pair of streams
// (standard input and output, pipes), a terminal device, and the listener a telnet line answers
// from. The lines above it (StreamLine and its kin) are the same on every host; what they ask of
// the host is declared here and written once per host, with the same names, in
// pc/host/line/posix/ and pc/host/line/windows/.
//
// Nothing here blocks unless it says how long it may wait, and nothing changes the modes of a
// stream that was handed over: a board's socket or the standard streams are shared with the
// processes that handed them over, and a mode set on them would outlive us there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/waiter.h"

namespace pc {

// The host's number for an open stream handed to us (socket:N, a board's drop file, the standard
// streams): a descriptor on POSIX, a SOCKET or a HANDLE on Windows. -1 stands for none.
using HostStream = std::intptr_t;
constexpr HostStream no_host_stream = -1;

enum class IoResult { done, nothing_now, ended };

class Connection {
  public:
    virtual ~Connection() = default;  // closes what the connection owns

    // Reads what is there now: `done` with `got` > 0, `nothing_now` when there is nothing yet,
    // `ended` at end of input or a failed connection.
    virtual IoResult read_now(void* buffer, std::size_t size, std::size_t& got) = 0;
    // Writes what fits now (`sent` may be less than `size`); `ended` when the peer has gone.
    // A vanished reader never ends the program.
    virtual IoResult write_now(const void* buffer, std::size_t size, std::size_t& sent) = 0;
    // Waits at most `timeout_ms` until there is something to read (or its end), or until some
    // output would be taken.
    virtual void wait_readable(int timeout_ms) = 0;
    virtual void wait_writable(int timeout_ms) = 0;
    // Ends the connection both ways for every holder of a socket (nothing for other streams).
    virtual void shut_down() = 0;
    // Throws away what the host has queued of a socket's input now (a peer that keeps sending is
    // not followed for ever): a socket closed with unread input is reset rather than closed, and
    // a reset throws away what the host still holds for the peer.
    virtual void discard_queued_input() = 0;
    virtual bool is_socket() const = 0;
    // Whether closing the connection closes the host's streams (else they stay open for whoever
    // handed them over).
    virtual bool owns_streams() const = 0;
    // "203.0.113.7:51234" or "[2001:db8::1]:51234" for an internet socket's peer; empty otherwise.
    virtual std::string peer_address() const = 0;
    // A socket of ours takes only a little of our output ahead of the caller (a caller who stops
    // reading shows as CTS low within seconds, as with a modem's small buffer) and sends each
    // character at once.
    virtual void tune_for_a_caller() = 0;
    // The machine's waiter's source for the input: ready when there is something to read.
    virtual WaitSource wait_source() const = 0;
    // The host's number of the input stream, for the sysop's messages and for tests.
    virtual HostStream input_stream() const = 0;
};

// A listening socket a telnet line answers its caller from.
class Listener {
  public:
    virtual ~Listener() = default;  // stops listening
    // A caller that is waiting now, answered (no waiting); nullptr when none is.
    virtual std::unique_ptr<Connection> accept_now() = 0;
    virtual uint16_t port() const = 0;           // where it listens (the host's choice for port 0)
    virtual WaitSource wait_source() const = 0;  // ready when a caller waits
    virtual HostStream stream() const = 0;
};

// The streams `input` and `output` (the same one for a socket), connected already; closed with
// the connection when `owns` says so.
std::unique_ptr<Connection> adopt_streams(HostStream input, HostStream output, bool owns);
// A socket a board hands over (socket:N), left open for it; nullptr with `error` set when the
// number is no stream the host has open.
std::unique_ptr<Connection> adopt_socket(HostStream socket, std::string& error);
// A connection out to ADDR:PORT (bounded wait); nullptr with `error` set when that fails.
std::unique_ptr<Connection> connect_out(const std::string& address, uint16_t port, std::string& error);
// Listens on ADDR:PORT (port 0 takes a free one); nullptr with `error` set when that fails.
std::unique_ptr<Listener> listen_at(const std::string& address, uint16_t port, std::string& error);

// The host's standard input and output.
HostStream standard_input();
HostStream standard_output();
// Whether the stream is a terminal (a console on Windows), whose modes a call may set raw.
bool is_terminal(HostStream stream);
// What the host calls the number of a stream it hands over, for messages: "descriptor" or "handle".
const char* host_stream_noun();

// Raw mode on a terminal, put back by restore_terminal_modes() (also from signal paths, so the
// saved modes live in a fixed table) or when the guard ends. Raw: no echo, no line editing, no
// signals, 8 bits, reads return what is there.
class RawTerminalMode {
  public:
    RawTerminalMode() = default;
    ~RawTerminalMode() { restore(); }
    RawTerminalMode(const RawTerminalMode&) = delete;
    RawTerminalMode& operator=(const RawTerminalMode&) = delete;

    // Saves the terminal's modes and makes it raw; `adjust` may change the raw modes further
    // before they are set (the host's own structure: a termios on POSIX, a console mode on
    // Windows).
    bool enter(HostStream stream, void (*adjust)(void* modes, void* context) = nullptr,
               void* context = nullptr);
    void restore();

  private:
    int slot_ = -1;
};

// Puts every terminal in raw mode back as it was found (safe from a signal handler).
void restore_terminal_modes();

}  // namespace pc
