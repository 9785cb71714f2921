#include "pc/host/line/telnet_codec.h"

namespace pc {

namespace {

// What we agree to when the caller asks: we echo (the door echoes what it wants shown), we
// suppress go-ahead and we send and take binary; the caller's echo stays off. The caller may tell
// us its terminal type.
constexpr TelnetOptionTerms terms[] = {
    {telnet::echo, true, false},
    {telnet::sga, true, true},
    {telnet::binary, true, true},
    {telnet::terminal_type, false, true},
};

constexpr TelnetEngineMaker build_engine =
#if defined(QUARVEL_LIBTELNET)
    libtelnet_engine;
#else
    built_in_telnet_engine;
#endif

constexpr uint8_t iac = telnet::iac, sb = telnet::sb, se = telnet::se;

}  // namespace

TelnetCodec::TelnetCodec() : TelnetCodec(build_engine) {}

TelnetCodec::TelnetCodec(TelnetEngineMaker engine) : engine_(engine(std::span(terms), *this)) {}

TelnetCodec::~TelnetCodec() = default;

void TelnetCodec::negotiate() {
    engine_->enable(TelnetEngine::Side::us, telnet::echo);
    engine_->enable(TelnetEngine::Side::us, telnet::sga);
    engine_->enable(TelnetEngine::Side::us, telnet::binary);
    engine_->enable(TelnetEngine::Side::peer, telnet::binary);
}

void TelnetCodec::ask_terminal_type() {
    terminal_type_state_ = TerminalType::asked;
    engine_->enable(TelnetEngine::Side::peer, telnet::terminal_type);
    // a terminal that offered its type unasked has it on already: the DO is not sent again
    if (peer_offered_terminal_type_) agree_to_name_terminal_type();
}

void TelnetCodec::agree_to_name_terminal_type() {
    terminal_type_state_ = TerminalType::agreed;
    engine_->ask_terminal_type_name();
}

void TelnetCodec::receive(const uint8_t* bytes, std::size_t count, std::string& data) {
    data_ = &data;
    for (std::size_t i = 0; i < count; ++i) scan(bytes[i]);
    pass_on();
    data_ = nullptr;
}

void TelnetCodec::scan(uint8_t byte) {
    const char c = static_cast<char>(byte);
    switch (scan_) {
        case Scan::data:
            // an IAC is held until we know whether a sub-negotiation begins
            if (byte == iac)
                scan_ = Scan::iac;
            else
                pass_ += c;
            break;
        case Scan::iac:
            if (byte == sb) {
                subnegotiation_.assign({static_cast<char>(iac), static_cast<char>(sb)});
                scan_ = Scan::subnegotiation;
                break;
            }
            pass_ += static_cast<char>(iac);
            pass_ += c;
            command_ = byte;
            scan_ = byte >= telnet::will && byte <= telnet::dont ? Scan::option : Scan::data;
            break;
        case Scan::option:
            pass_ += c;
            // the engine reports no refusal of an option we asked for: see it here
            if (command_ == telnet::wont && byte == telnet::terminal_type &&
                terminal_type_state_ != TerminalType::named &&
                terminal_type_state_ != TerminalType::not_asked)
                terminal_type_state_ = TerminalType::refused;
            scan_ = Scan::data;
            break;
        case Scan::subnegotiation:
            if (byte == iac) {
                scan_ = Scan::subnegotiation_iac;
            } else {
                subnegotiation_ += c;
                if (subnegotiation_.size() > longest_subnegotiation_bytes) scan_ = Scan::dropping;
            }
            break;
        case Scan::subnegotiation_iac:
            if (byte == se) {
                subnegotiation_ += static_cast<char>(iac);
                subnegotiation_ += c;
                // Only the terminal type's is the engine's to read. Any other asks nothing of us
                // (none is of an option we agreed to), and one of COMPRESS2 would set libtelnet
                // inflating, and losing, what follows; one without an option byte (IAC SB IAC SE)
                // would leave it reading the caller's keys as a sub-negotiation.
                if (static_cast<uint8_t>(subnegotiation_[2]) == telnet::terminal_type) {
                    pass_on();
                    engine_->receive(subnegotiation_.data(), subnegotiation_.size());
                }
                scan_ = Scan::data;
            } else if (byte == iac) {
                subnegotiation_ += static_cast<char>(iac);
                subnegotiation_ += c;
                scan_ = subnegotiation_.size() > longest_subnegotiation_bytes ? Scan::dropping
                                                                              : Scan::subnegotiation;
            } else {
                // A stray IAC broke the sub-negotiation off. What follows up to its IAC SE is still
                // the peer's protocol, not keys.
                scan_ = Scan::dropping;
            }
            if (scan_ != Scan::subnegotiation && scan_ != Scan::subnegotiation_iac) subnegotiation_.clear();
            break;
        case Scan::dropping:
            if (byte == iac) scan_ = Scan::dropping_iac;
            break;
        case Scan::dropping_iac:
            scan_ = byte == se ? Scan::data : Scan::dropping;
            break;
    }
}

void TelnetCodec::pass_on() {
    if (pass_.empty()) return;
    engine_->receive(pass_.data(), pass_.size());
    pass_.clear();
}

void TelnetCodec::send(const uint8_t* bytes, std::size_t count) {
    engine_->send(reinterpret_cast<const char*>(bytes), count);
}

void TelnetCodec::peer_data(const char* bytes, std::size_t count) {
    if (data_) data_->append(bytes, count);
}

void TelnetCodec::to_wire(const char* bytes, std::size_t count) {
    wire_.append(bytes, count);
}

void TelnetCodec::peer_will(uint8_t option) {
    if (option != telnet::terminal_type) return;
    if (terminal_type_state_ == TerminalType::asked)
        agree_to_name_terminal_type();
    else if (terminal_type_state_ == TerminalType::not_asked)
        peer_offered_terminal_type_ = true;
}

void TelnetCodec::peer_wont(uint8_t option) {
    if (option == telnet::terminal_type) peer_offered_terminal_type_ = false;
}

void TelnetCodec::terminal_type_is(const std::string& name) {
    // the first name is the terminal's own choice; later ones would only cycle its list
    if (terminal_type_state_ == TerminalType::agreed) {
        terminal_type_ = name;
        terminal_type_state_ = TerminalType::named;
    }
}

}  // namespace pc
