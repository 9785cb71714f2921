#include "pc/host/line/telnet_codec.h"

#include <libtelnet.h>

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
}

void TelnetCodec::negotiate() {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetCodec::receive(const uint8_t* bytes, std::size_t count, std::string& data) {
    data_ = &data;
    telnet_recv(telnet_, reinterpret_cast<const char*>(bytes), count);
    data_ = nullptr;
    // A stream libtelnet cannot follow (an oversized sub-negotiation, say) must not end the
    // call: start over with a fresh parser, in the data state.
    if (broken_) restart();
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
        default:
            // commands, negotiations and sub-negotiations are the protocol's, not the door's
            break;
    }
}

}  // namespace pc
