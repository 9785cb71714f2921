// A scripted caller for tests: bytes arrive at chosen virtual times, DCD, DSR and CTS are set by
// the test, and every byte the UART sent is kept with the time it finished on the line.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/line.h"
#include "pc/machine.h"

namespace pc {

class TestLine : public Line {
  public:
    struct Sent {
        int64_t time_ns;
        uint8_t byte;
    };

    // The caller types these bytes; they become available at `at_ns` (machine time) or now.
    void send(std::string_view bytes);
    void send_at(int64_t at_ns, std::string_view bytes);

    void set_dcd(bool on) { changed(dcd_, on); }
    void set_cts(bool on) { changed(cts_, on); }
    void set_dsr(bool on) { changed(dsr_, on); }
    void set_ri(bool on) { changed(ri_, on); }

    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    // Every DTR change with its time, so tests can check the off-hook timing.
    struct Change {
        int64_t time_ns;
        bool on;
    };
    const std::vector<Change>& dtr_changes() const { return dtr_changes_; }

    const std::vector<Sent>& sent() const { return sent_; }
    std::string received() const;  // the bytes of sent(), in order
    void clear_sent() { sent_.clear(); }
    bool touched() const { return touched_; }
    // What the line says it knows of its caller (nothing until a test says).
    void set_caller(std::string address, std::string terminal, std::string charset) {
        caller_address_ = std::move(address);
        caller_terminal_ = std::move(terminal);
        caller_charset_ = std::move(charset);
    }
    std::size_t pending() const { return script_.size(); }

    // Line
    void transmit(uint8_t byte) override;
    bool receive(uint8_t& byte) override;
    bool dcd() const override { return dcd_; }
    bool cts() const override { return cts_; }
    bool dsr() const override { return dsr_; }
    bool ri() const override { return ri_; }
    void set_dtr(bool on) override;
    void set_rts(bool on) override { rts_ = on; }
    void touch() override { touched_ = true; }
    int64_t next_event_ns() const override;
    void hang_up() override { dcd_ = false; }
    std::string caller_address() const override { return caller_address_; }
    std::string caller_terminal() const override { return caller_terminal_; }
    std::string caller_charset() const override { return caller_charset_; }

  private:
    // The test changes the caller between two of the machine's safe points: the UART must look.
    static void changed(bool& input, bool on);

    struct Scripted {
        int64_t at_ns;
        uint8_t byte;
    };
    std::deque<Scripted> script_;
    std::vector<Sent> sent_;
    std::vector<Change> dtr_changes_;
    bool dcd_ = true, cts_ = true, dsr_ = true, ri_ = false;
    bool dtr_ = false, rts_ = false, touched_ = false;
    std::string caller_address_, caller_terminal_, caller_charset_;
};

// The test line behind COM `com` of `machine`; throws when another kind of line is there.
TestLine& test_line(Machine& machine, int com);

}  // namespace pc
