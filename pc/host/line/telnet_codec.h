// The telnet protocol on a caller's connection (libtelnet underneath): commands and
// sub-negotiations are taken out of what the caller sends, 0xFF is doubled in what we send, and
// option requests are answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace pc {

// Longer sub-negotiations are dropped whole: none that we read comes near it (a terminal type is
// at most 40 characters), and libtelnet, whose buffer holds 16 KB, would hand the rest of a longer
// one on as the caller's data.
constexpr std::size_t longest_subnegotiation_bytes = 4096;

class TelnetCodec {
  public:
    TelnetCodec();
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // We answered the caller: offer to echo, to suppress go-ahead and an 8-bit clean path both
    // ways. A connection handed over by a board is left as the board negotiated it.
    void negotiate();

    // Asks the caller's terminal type (RFC 1091): DO TERMINAL-TYPE, and SEND once it agrees.
    void ask_terminal_type();
    enum class TerminalType { not_asked, asked, agreed, named, refused };
    TerminalType terminal_type_state() const { return terminal_type_state_; }
    // The first name the terminal gave, as it gave it; empty until then.
    const std::string& terminal_type() const { return terminal_type_; }

    // Bytes from the connection; the caller's data is appended to `data`.
    void receive(const uint8_t* bytes, std::size_t count, std::string& data);
    // The door's data, escaped for the connection.
    void send(const uint8_t* bytes, std::size_t count);

    // What has to go out on the connection (escaped data and option replies), taken by the line.
    std::string& wire() { return wire_; }

  private:
    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void restart();
    void scan(uint8_t byte);
    void pass_on();
    void parse(const std::string& bytes);

    telnet_t* telnet_ = nullptr;
    std::string wire_;
    std::string* data_ = nullptr;  // where received data goes during receive()
    bool broken_ = false;          // libtelnet gave up on the stream
    bool inflating_ = false;       // libtelnet took the peer's input for compressed

    // Where the input stands in the protocol, followed ahead of libtelnet: a sub-negotiation is
    // gathered whole and handed over only once it has ended, so that one too long, or broken off
    // by a stray IAC, is dropped to its IAC SE and never reaches the door as typed keys.
    enum class Scan { data, iac, option, subnegotiation, subnegotiation_iac, dropping, dropping_iac };
    Scan scan_ = Scan::data;
    uint8_t command_ = 0;
    std::string pass_;            // for libtelnet, in order
    std::string subnegotiation_;  // the one being gathered, from its IAC SB on

    TerminalType terminal_type_state_ = TerminalType::not_asked;
    std::string terminal_type_;
};

}  // namespace pc
