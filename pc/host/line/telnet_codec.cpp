#include "pc/host/line/telnet_codec.h"

#include <libtelnet.h>

namespace pc {

namespace {

// What we agree to when the caller asks: we echo (the door echoes what it wants shown), we
// suppress go-ahead and we send and take binary; the caller's echo stays off. The caller may tell
// us its terminal type.
const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr uint8_t iac = TELNET_IAC, sb = TELNET_SB, se = TELNET_SE;

}  // namespace

TelnetCodec::TelnetCodec() {
    restart();
}

TelnetCodec::~TelnetCodec() {
    if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::restart() {
    if (telnet_) telnet_free(telnet_);
    telnet_ = telnet_init(options, &TelnetCodec::on_event, 0, this);
    broken_ = false;
    inflating_ = false;
}

void TelnetCodec::negotiate() {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetCodec::ask_terminal_type() {
    terminal_type_state_ = TerminalType::asked;
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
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
            scan_ = byte >= TELNET_WILL && byte <= TELNET_DONT ? Scan::option : Scan::data;
            break;
        case Scan::option:
            pass_ += c;
            // libtelnet reports no refusal of an option we asked for: see it here
            if (command_ == TELNET_WONT && byte == TELNET_TELOPT_TTYPE &&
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
                pass_on();
                parse(subnegotiation_);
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
    parse(pass_);
    pass_.clear();
}

void TelnetCodec::parse(const std::string& bytes) {
    telnet_recv(telnet_, bytes.data(), bytes.size());
    // libtelnet takes an IAC SB COMPRESS2 IAC SE from the peer as the start of compressed input,
    // though we never agreed to compression, and would inflate (and lose) what follows; it gets
    // each sub-negotiation on its own, and a parser that has begun to inflate is replaced before
    // it sees more. A stream libtelnet cannot follow must not end the call either: start over
    // with a fresh parser, in the data state.
    if (broken_ || inflating_) restart();
}

void TelnetCodec::send(const uint8_t* bytes, std::size_t count) {
    telnet_send(telnet_, reinterpret_cast<const char*>(bytes), count);
}

void TelnetCodec::on_event(telnet_t*, telnet_event_t* event, void* self_pointer) {
    auto* self = static_cast<TelnetCodec*>(self_pointer);
    switch (event->type) {
        case TELNET_EV_DATA:
            if (self->data_) self->data_->append(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_SEND:
            self->wire_.append(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_ERROR:
            self->broken_ = true;
            break;
        case TELNET_EV_COMPRESS:
            if (event->compress.state) self->inflating_ = true;
            break;
        case TELNET_EV_WILL:
            if (event->neg.telopt == TELNET_TELOPT_TTYPE &&
                self->terminal_type_state_ == TerminalType::asked) {
                self->terminal_type_state_ = TerminalType::agreed;
                telnet_ttype_send(self->telnet_);
            }
            break;
        case TELNET_EV_TTYPE:
            // the first name is the terminal's own choice; later ones would only cycle its list
            if (event->ttype.cmd == TELNET_TTYPE_IS && self->terminal_type_state_ == TerminalType::agreed) {
                self->terminal_type_ = event->ttype.name ? event->ttype.name : "";
                self->terminal_type_state_ = TerminalType::named;
            }
            break;
        default:
            // commands, negotiations and sub-negotiations are the protocol's, not the door's
            break;
    }
}

}  // namespace pc
