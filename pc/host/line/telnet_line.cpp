#include "pc/host/line/telnet_line.h"

namespace pc {

namespace {
constexpr char default_address[] = "127.0.0.1";
constexpr int64_t default_wait_step_ns = 100'000'000;
}  // namespace

std::unique_ptr<TelnetLine> TelnetLine::listen_on(const std::string& address, uint16_t port,
                                                  const StreamOptions& options, std::string& error) {
    std::string host = address.empty() ? default_address : address;
    std::unique_ptr<Listener> listener = listen_at(host, port, error);
    if (!listener) return nullptr;
    return std::unique_ptr<TelnetLine>(new TelnetLine(std::move(listener), host, options));
}

TelnetLine::TelnetLine(std::unique_ptr<Listener> listener, const std::string& address,
                       const StreamOptions& options)
    : StreamLine(options),
      listener_(std::move(listener)),
      address_(address),
      port_(listener_->port()),
      speaks_telnet_(options.telnet) {
    wait_step_ = [](WaitSource listening) {
        host_waiter().wait_for(listening, default_wait_step_ns);
        return true;
    };
}

std::string TelnetLine::listening_on() const {
    // A colon occurs only in an IPv6 address, so "::1" with port 2323 reads "[::1] port 2323".
    const bool ipv6 = address_.find(':') != std::string::npos;
    return (ipv6 ? "[" + address_ + "]" : address_) + " port " + std::to_string(port_);
}

TelnetLine::~TelnetLine() {
    stop_listening();
}

void TelnetLine::stop_listening() {
    listener_.reset();
}

void TelnetLine::touch() {
    if (answered_ || !listener_) return;
    // the listener is among the machine's descriptors only while we wait (a wait step may also
    // leave by an exception: a break that ends the program under test)
    struct Waiting {
        bool& flag;
        explicit Waiting(bool& f) : flag(f) { flag = true; }
        ~Waiting() { flag = false; }
    } waiting{waiting_};
    while (!accept_caller() && listener_) {
        if (!wait_step_(wait_source())) break;
    }
}

bool TelnetLine::accept_caller() {
    if (!listener_) return false;
    std::unique_ptr<Connection> caller = listener_->accept_now();
    if (!caller) return false;
    // one caller per call: nobody else gets through once this one is answered
    stop_listening();
    answered_ = true;
    attach(std::move(caller));
    if (speaks_telnet_) {
        telnet()->negotiate();
        queue_wire_output();
        flush_output();
        learn_terminal_type();
    }
    return true;
}

HostStream TelnetLine::host_fd() const {
    if (waiting_) return listener_ ? listener_->stream() : no_host_stream;
    return StreamLine::host_fd();
}

WaitSource TelnetLine::wait_source() const {
    if (waiting_) return listener_ ? listener_->wait_source() : WaitSource{};
    return StreamLine::wait_source();
}

void TelnetLine::hang_up() {
    stop_listening();
    StreamLine::hang_up();
}

}  // namespace pc
