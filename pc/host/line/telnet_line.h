// A telnet caller: the line listens from the machine's start and answers one caller when the
// program first touches the port, waiting there as a board would already have answered. Until
// then (start-up errors, local calls) nobody waits. Once answered we offer echo, suppressed
// go-ahead and binary; the caller's DEL arrives as BS unless the options say otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pc/host/line/stream_line.h"

namespace pc {

class TelnetLine : public StreamLine {
  public:
    // Listens on ADDR:PORT, on 127.0.0.1 when `address` is empty; port 0 takes a free port.
    static std::unique_ptr<TelnetLine> listen_on(const std::string& address, uint16_t port,
                                                 const StreamOptions& options, std::string& error);
    ~TelnetLine() override;

    uint16_t port() const { return port_; }
    // Where callers reach the line, for the sysop: "127.0.0.1 port 2323".
    std::string listening_on() const;
    bool answered() const { return answered_; }

    // Line
    void touch() override;
    // "127.0.0.1 port 2323" until a caller is answered
    std::string answer_point() const override { return answered_ ? std::string() : listening_on(); }
    // The default step waits on the listener alone.
    void set_wait_step(WaitStep step) override { wait_step_ = std::move(step); }
    // the listener while we wait for a caller
    HostStream host_fd() const override;
    WaitSource wait_source() const override;
    void hang_up() override;

  private:
    TelnetLine(std::unique_ptr<Listener> listener, const std::string& address, const StreamOptions& options);
    bool accept_caller();
    void stop_listening();

    std::unique_ptr<Listener> listener_;  // nullptr once a caller is answered or the line hung up
    std::string address_;
    uint16_t port_ = 0;
    bool speaks_telnet_ = false;
    bool answered_ = false;
    bool waiting_ = false;
    WaitStep wait_step_;
};

}  // namespace pc
