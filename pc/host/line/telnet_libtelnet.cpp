// libtelnet as the codec's telnet engine, in builds that have libtelnet.
#if defined(QUARVEL_LIBTELNET)

#include <cstddef>  // libtelnet.h names size_t without including it
#include <vector>

// mingw's C library makes `environ` a macro, and libtelnet.h names a member so
#undef environ
#include <libtelnet.h>

#include "pc/host/line/telnet_engine.h"

namespace pc {

namespace {

class LibtelnetEngine final : public TelnetEngine {
  public:
    LibtelnetEngine(std::span<const TelnetOptionTerms> terms, Events& events) : events_(events) {
        for (const TelnetOptionTerms& term : terms)
            options_.push_back({term.option,
                                static_cast<unsigned char>(term.we_will ? TELNET_WILL : TELNET_WONT),
                                static_cast<unsigned char>(term.peer_may ? TELNET_DO : TELNET_DONT)});
        options_.push_back({-1, 0, 0});
        restart();
    }
    ~LibtelnetEngine() override { telnet_free(telnet_); }

    void enable(Side side, uint8_t option) override {
        telnet_negotiate(telnet_, side == Side::us ? TELNET_WILL : TELNET_DO, option);
    }

    void receive(const char* bytes, std::size_t count) override {
        telnet_recv(telnet_, bytes, count);
        // A stream libtelnet cannot follow must not end the call: start over with a fresh
        // parser, in the data state.
        if (broken_) restart();
    }

    void send(const char* bytes, std::size_t count) override { telnet_send(telnet_, bytes, count); }

    void ask_terminal_type_name() override { telnet_ttype_send(telnet_); }

  private:
    void restart() {
        if (telnet_) telnet_free(telnet_);
        telnet_ = telnet_init(options_.data(), &LibtelnetEngine::on_event, 0, this);
        broken_ = false;
    }

    static void on_event(telnet_t*, telnet_event_t* event, void* self_pointer) {
        auto& self = *static_cast<LibtelnetEngine*>(self_pointer);
        switch (event->type) {
            case TELNET_EV_DATA:
                self.events_.peer_data(event->data.buffer, event->data.size);
                break;
            case TELNET_EV_SEND:
                self.events_.to_wire(event->data.buffer, event->data.size);
                break;
            case TELNET_EV_WILL:
                self.events_.peer_will(event->neg.telopt);
                break;
            case TELNET_EV_WONT:
                self.events_.peer_wont(event->neg.telopt);
                break;
            case TELNET_EV_TTYPE:
                if (event->ttype.cmd == TELNET_TTYPE_IS)
                    self.events_.terminal_type_is(event->ttype.name ? event->ttype.name : "");
                break;
            case TELNET_EV_ERROR:
                self.broken_ = true;
                break;
            default:
                // commands, the rest of the negotiations and other sub-negotiations ask nothing
                break;
        }
    }

    Events& events_;
    std::vector<telnet_telopt_t> options_;
    telnet_t* telnet_ = nullptr;
    bool broken_ = false;  // libtelnet gave up on the stream
};

}  // namespace

std::unique_ptr<TelnetEngine> libtelnet_engine(std::span<const TelnetOptionTerms> terms,
                                               TelnetEngine::Events& events) {
    return std::make_unique<LibtelnetEngine>(terms, events);
}

}  // namespace pc

#endif
