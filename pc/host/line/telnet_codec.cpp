#include "pc/host/line/telnet_codec.h"

#include <libtelnet.h>

#include <cstring>

namespace pc {

namespace {

// What we agree to when the caller asks: we echo (the door echoes what it wants shown), we
// suppress go-ahead and we send and take binary; the caller's echo stays off.
const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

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

void TelnetCodec::receive(const uint8_t* bytes, std::size_t count, std::string& data) {
    data_ = &data;
    // libtelnet takes an IAC SB COMPRESS2 IAC SE from the peer as the start of compressed input,
    // though we never agreed to compression, and inflates (and loses) what follows. Such a
    // sub-negotiation ends at an SE, so the input is handed over up to each SE byte and a parser
    // that has begun to inflate is replaced before it sees more.
    while (count > 0) {
        const auto* se = static_cast<const uint8_t*>(std::memchr(bytes, TELNET_SE, count));
        const std::size_t part = se ? static_cast<std::size_t>(se - bytes) + 1 : count;
        telnet_recv(telnet_, reinterpret_cast<const char*>(bytes), part);
        bytes += part;
        count -= part;
        // A stream libtelnet cannot follow must not end the call: start over with a fresh
        // parser, in the data state.
        if (broken_ || inflating_) restart();
    }
    data_ = nullptr;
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
        default:
            // commands, negotiations and sub-negotiations are the protocol's, not the door's
            break;
    }
}

}  // namespace pc
