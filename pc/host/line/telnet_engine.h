// The telnet protocol under the codec (telnet_codec.h): option negotiation by the Q method of
// RFC 1143, 0xFF doubled in what we send, commands taken out of what we receive, and the
// TERMINAL-TYPE sub-negotiation of RFC 1091. Two engines offer it: our own, in every build, and
// libtelnet's where the build has libtelnet (QUARVEL_LIBTELNET); the codec uses libtelnet's when
// there is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pc {

namespace telnet {
// commands (RFC 854)
constexpr uint8_t se = 240, sb = 250, will = 251, wont = 252, do_ = 253, dont = 254, iac = 255;
// options: TRANSMIT-BINARY (RFC 856), ECHO (RFC 857), SUPPRESS-GO-AHEAD (RFC 858), TERMINAL-TYPE
// (RFC 1091)
constexpr uint8_t binary = 0, echo = 1, sga = 3, terminal_type = 24;
// TERMINAL-TYPE's sub-negotiation: the client's name for its terminal, and our request for it
constexpr uint8_t is = 0, send = 1;
}  // namespace telnet

// Longer sub-negotiations are dropped whole: none that we read comes near it (a terminal type is
// at most 40 characters).
constexpr std::size_t longest_subnegotiation_bytes = 4096;

// What we agree to when the peer asks for an option: to do it ourselves (its DO), to let it do
// it (its WILL). Every option not named is refused both ways.
struct TelnetOptionTerms {
    uint8_t option = 0;
    bool we_will = false;
    bool peer_may = false;
};

class TelnetEngine {
  public:
    // What the engine finds, as it finds it.
    class Events {
      public:
        // the peer's data, commands and sub-negotiations taken out
        virtual void peer_data(const char* bytes, std::size_t count) = 0;
        // bytes for the connection: our data escaped, requests and replies
        virtual void to_wire(const char* bytes, std::size_t count) = 0;
        // the peer now does an option (it offered and we agreed, or it agreed to our DO)
        virtual void peer_will(uint8_t option) = 0;
        // the peer no longer does an option it did (a refusal of our DO is not reported)
        virtual void peer_wont(uint8_t option) = 0;
        // IAC SB TERMINAL-TYPE IS name IAC SE, the name up to a NUL, whether asked for or not
        virtual void terminal_type_is(const std::string& name) = 0;

      protected:
        ~Events() = default;
    };

    enum class Side { us, peer };

    virtual ~TelnetEngine() = default;
    // Asks for an option to be on: our WILL, or our DO for the peer's side. Nothing goes out when
    // it is on already or asked for and not answered yet. (We never ask for one to go off.)
    virtual void enable(Side side, uint8_t option) = 0;
    // Bytes from the connection, cut anywhere.
    virtual void receive(const char* bytes, std::size_t count) = 0;
    // The door's data.
    virtual void send(const char* bytes, std::size_t count) = 0;
    // IAC SB TERMINAL-TYPE SEND IAC SE
    virtual void ask_terminal_type_name() = 0;
};

using TelnetEngineMaker = std::unique_ptr<TelnetEngine> (*)(std::span<const TelnetOptionTerms> terms,
                                                            TelnetEngine::Events& events);

std::unique_ptr<TelnetEngine> built_in_telnet_engine(std::span<const TelnetOptionTerms> terms,
                                                     TelnetEngine::Events& events);
#if defined(QUARVEL_LIBTELNET)
std::unique_ptr<TelnetEngine> libtelnet_engine(std::span<const TelnetOptionTerms> terms,
                                               TelnetEngine::Events& events);
#endif

}  // namespace pc
