// Our own telnet engine, after RFC 854 (commands), RFC 855 (sub-negotiation), RFC 1143 (the Q
// method of option negotiation) and RFC 1091 (TERMINAL-TYPE).
#include "pc/host/line/telnet_engine.h"

#include <array>
#include <bitset>

namespace pc {

namespace {

// One side of one option, after RFC 1143. We never ask for an option to go off, so neither its
// WANTNO state nor its queue of a request made while one is answered ever arises.
enum class OptionState : uint8_t { no, yes, want_yes };

class BuiltInTelnetEngine final : public TelnetEngine {
  public:
    BuiltInTelnetEngine(std::span<const TelnetOptionTerms> terms, Events& events) : events_(events) {
        for (const TelnetOptionTerms& term : terms) {
            we_will_[term.option] = term.we_will;
            peer_may_[term.option] = term.peer_may;
        }
    }

    void enable(Side side, uint8_t option) override {
        OptionState& state = side == Side::us ? ours_[option] : peers_[option];
        if (state != OptionState::no) return;  // on, or asked for already
        state = OptionState::want_yes;
        command(side == Side::us ? telnet::will : telnet::do_, option);
    }

    void receive(const char* bytes, std::size_t count) override {
        std::size_t run = 0;  // where the data not yet handed on began
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = static_cast<uint8_t>(bytes[i]);
            if (parse_ == Parse::data) {
                if (byte != telnet::iac) continue;
                if (i > run) events_.peer_data(bytes + run, i - run);
                parse_ = Parse::iac;
            } else {
                step(byte);
            }
            run = i + 1;
        }
        if (parse_ == Parse::data && count > run) events_.peer_data(bytes + run, count - run);
    }

    void send(const char* bytes, std::size_t count) override {
        static constexpr char doubled[] = {static_cast<char>(telnet::iac), static_cast<char>(telnet::iac)};
        std::size_t run = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (static_cast<uint8_t>(bytes[i]) != telnet::iac) continue;
            if (i > run) events_.to_wire(bytes + run, i - run);
            events_.to_wire(doubled, 2);
            run = i + 1;
        }
        if (count > run) events_.to_wire(bytes + run, count - run);
    }

    void ask_terminal_type_name() override {
        static constexpr uint8_t request[] = {telnet::iac,  telnet::sb,  telnet::terminal_type,
                                              telnet::send, telnet::iac, telnet::se};
        events_.to_wire(reinterpret_cast<const char*>(request), sizeof request);
    }

  private:
    // Where the input stands, past the data state.
    enum class Parse { data, iac, option, sb_option, sb_data, sb_iac };

    // One byte of a command or a sub-negotiation.
    void step(uint8_t byte) {
        switch (parse_) {
            case Parse::data:
                break;
            case Parse::iac:
                parse_ = Parse::data;
                if (byte == telnet::iac) {
                    const char data_byte = static_cast<char>(byte);
                    events_.peer_data(&data_byte, 1);
                } else if (byte >= telnet::will && byte <= telnet::dont) {
                    command_ = byte;
                    parse_ = Parse::option;
                } else if (byte == telnet::sb) {
                    parse_ = Parse::sb_option;
                }
                // any other command (NOP, GA, AYT, a stray SE, ...) asks nothing of us
                break;
            case Parse::option:
                parse_ = Parse::data;
                negotiation(command_, byte);
                break;
            case Parse::sb_option:
                // IAC SB IAC ...: no option at all; the IAC begins a command
                if (byte == telnet::iac) {
                    parse_ = Parse::iac;
                    break;
                }
                subnegotiation_option_ = byte;
                subnegotiation_.clear();
                parse_ = Parse::sb_data;
                break;
            case Parse::sb_data:
                if (byte == telnet::iac)
                    parse_ = Parse::sb_iac;
                else
                    gather(byte);
                break;
            case Parse::sb_iac:
                if (byte == telnet::se) {
                    parse_ = Parse::data;
                    if (subnegotiation_.size() <= longest_subnegotiation_bytes) subnegotiation();
                } else if (byte == telnet::iac) {
                    gather(byte);
                    parse_ = Parse::sb_data;
                } else {
                    // IAC and a command inside a sub-negotiation: it was broken off, and the
                    // command is one of its own
                    parse_ = Parse::iac;
                    step(byte);
                }
                break;
        }
    }

    void gather(uint8_t byte) {
        // one byte past the limit marks it too long
        if (subnegotiation_.size() <= longest_subnegotiation_bytes)
            subnegotiation_ += static_cast<char>(byte);
    }

    // The peer's WILL, WONT, DO or DONT (RFC 1143): its WILL and WONT are about its side of the
    // option, its DO and DONT about ours.
    void negotiation(uint8_t verb, uint8_t option) {
        const bool peers_side = verb == telnet::will || verb == telnet::wont;
        const bool on = verb == telnet::will || verb == telnet::do_;
        OptionState& state = peers_side ? peers_[option] : ours_[option];
        const uint8_t agree = peers_side ? telnet::do_ : telnet::will;
        const uint8_t refuse = peers_side ? telnet::dont : telnet::wont;
        if (on) {
            if (state == OptionState::yes) return;  // on already: no reply, or the two would loop
            if (state == OptionState::no) {
                if (!(peers_side ? peer_may_[option] : we_will_[option])) {
                    command(refuse, option);
                    return;
                }
                command(agree, option);
            }
            // an answer to our request, or a request we agree to
            state = OptionState::yes;
            if (peers_side) events_.peer_will(option);
        } else {
            // the peer turns an option off, or refuses our request: it is off, and only an
            // option that was on gets a reply
            const bool was_on = state == OptionState::yes;
            state = OptionState::no;
            if (!was_on) return;
            command(refuse, option);
            if (peers_side) events_.peer_wont(option);
        }
    }

    void subnegotiation() {
        if (subnegotiation_option_ != telnet::terminal_type || subnegotiation_.empty() ||
            static_cast<uint8_t>(subnegotiation_[0]) != telnet::is)
            return;
        // a name is text: a NUL in it ends it
        const std::string name = subnegotiation_.substr(1);
        events_.terminal_type_is(name.substr(0, name.find('\0')));
    }

    void command(uint8_t verb, uint8_t option) {
        const char bytes[] = {static_cast<char>(telnet::iac), static_cast<char>(verb),
                              static_cast<char>(option)};
        events_.to_wire(bytes, sizeof bytes);
    }

    Events& events_;
    std::bitset<256> we_will_, peer_may_;
    std::array<OptionState, 256> ours_{}, peers_{};
    Parse parse_ = Parse::data;
    uint8_t command_ = 0;
    uint8_t subnegotiation_option_ = 0;
    std::string subnegotiation_;  // its parameters, unescaped
};

}  // namespace

std::unique_ptr<TelnetEngine> built_in_telnet_engine(std::span<const TelnetOptionTerms> terms,
                                                     TelnetEngine::Events& events) {
    return std::make_unique<BuiltInTelnetEngine>(terms, events);
}

}  // namespace pc
