// The telnet protocol on a caller's connection: commands and sub-negotiations are taken out of
// what the caller sends, 0xFF is doubled in what we send, and option requests are answered. The
// protocol's engine underneath is libtelnet where the build has it, our own otherwise
// (telnet_engine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/line/telnet_engine.h"

namespace pc {

class TelnetCodec final : private TelnetEngine::Events {
  public:
    // on the build's engine
    TelnetCodec();
    // on the engine given (the tests hold the two side by side)
    explicit TelnetCodec(TelnetEngineMaker engine);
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
    // what the engine finds
    void peer_data(const char* bytes, std::size_t count) override;
    void to_wire(const char* bytes, std::size_t count) override;
    void peer_will(uint8_t option) override;
    void peer_wont(uint8_t option) override;
    void terminal_type_is(const std::string& name) override;

    void agree_to_name_terminal_type();
    void scan(uint8_t byte);
    void pass_on();

    std::string wire_;
    std::string* data_ = nullptr;  // where received data goes during receive()

    // Where the input stands in the protocol, followed ahead of the engine: a sub-negotiation is
    // gathered whole and handed over only once it has ended, so that one too long, or broken off
    // by a stray IAC, is dropped to its IAC SE and never reaches the door as typed keys.
    enum class Scan { data, iac, option, subnegotiation, subnegotiation_iac, dropping, dropping_iac };
    Scan scan_ = Scan::data;
    uint8_t command_ = 0;
    std::string pass_;            // for the engine, in order
    std::string subnegotiation_;  // the one being gathered, from its IAC SB on

    TerminalType terminal_type_state_ = TerminalType::not_asked;
    std::string terminal_type_;
    bool peer_offered_terminal_type_ = false;  // before we asked, and not withdrawn

    std::unique_ptr<TelnetEngine> engine_;
};

}  // namespace pc
