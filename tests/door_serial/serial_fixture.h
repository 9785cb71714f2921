// A fresh machine per test with a scripted caller on COM1 (or on every port), the door's modules
// at program-start values, and helpers to look at what went over the line and through the ports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "door/base/door_state.h"
#include "door/console/timekeeping.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/uart16550.h"
#include "support/door_reset.h"
#include "support/test_line.h"

namespace serial_test {

constexpr int64_t ms = 1'000'000;
constexpr int64_t s = 1'000'000'000;
// one PC timer tick: 65536 counts of the 1.193182 MHz clock
constexpr int64_t tick_ns = 54'925'493;

constexpr uint8_t xon = 0x11;
constexpr uint8_t xoff = 0x13;
constexpr uint8_t ctrl_k = 0x0B;

// A scripted caller whose CTS can also come up, and whose carrier can also go, by itself at a
// chosen machine time: for waits inside the door that the test cannot step into.
class CallerLine : public pc::TestLine {
  public:
    void raise_cts_at(int64_t at_ns) { cts_rise_ns_ = at_ns; }
    void drop_dcd_at(int64_t at_ns) { dcd_drop_ns_ = at_ns; }
    bool cts() const override { return TestLine::cts() || now() >= cts_rise_ns_; }
    bool dcd() const override { return TestLine::dcd() && now() < dcd_drop_ns_; }
    int64_t next_event_ns() const override {
        int64_t next = TestLine::next_event_ns();
        for (int64_t at : {cts_rise_ns_, dcd_drop_ns_}) {
            if (at > now() && at < next) next = at;
        }
        return next;
    }

  private:
    static int64_t now() { return pc::Machine::current().now_ns(); }
    int64_t cts_rise_ns_ = pc::never_ns;
    int64_t dcd_drop_ns_ = pc::never_ns;
};

// Printable bytes in no short pattern, never XON, XOFF or Ctrl-K: a lost, doubled or swapped
// byte shows in a comparison.
inline std::string text_of(std::size_t size) {
    std::string text(size, ' ');
    uint32_t state = 12345;
    for (char& c : text) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(0x20 + (state >> 16) % 95);
    }
    return text;
}

inline std::string without_flow_control(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c != static_cast<char>(xon) && c != static_cast<char>(xoff)) out.push_back(c);
    }
    return out;
}

struct Vectors {
    pc::Handler port, timer, video, dos, ctrl_break;
    bool operator==(const Vectors&) const = default;
};

class SerialFixture : public ::testing::Test {
  protected:
    void SetUp() override { boot(); }

    // Boots a fresh machine: a CallerLine on COM1 (on every port with all_ports), the board's
    // UART set-up, port logging on, and every door module back at program-start values.
    void boot(pc::UartModel model = pc::UartModel::uart16550a, bool all_ports = false,
              uint32_t baud = 38400) {
        pc::MachineConfig config;
        config.log_ports = true;
        for (int i = 0; i < (all_ports ? 4 : 1); ++i) {
            auto line = std::make_unique<CallerLine>();
            lines_[i] = line.get();
            config.com[i].line = std::move(line);
            config.com[i].model = model;
            config.com[i].baud = baud;
        }
        machine_ = &pc::Machine::boot(std::move(config));
        machine_->set_under_test(true);
        reset_door_modules();
        pc::sti();
    }

    pc::Machine& machine() { return *machine_; }
    CallerLine& line(int com = 1) { return *lines_[com - 1]; }
    int64_t now() { return machine_->now_ns(); }
    void run(int64_t ns) { machine_->advance(ns); }
    template <class Pred>
    bool run_until(Pred done, int64_t limit_ns) {
        return machine_->advance_until(done, limit_ns, ms / 4);
    }
    int64_t char_time() { return machine_->uart(1).char_time_ns(); }
    uint32_t bios_ticks() { return pc::peek32(0x40, 0x6C); }

    // Runs until the caller has received `count` bytes in all.
    bool run_until_sent(std::size_t count, int64_t limit_ns = 20 * s) {
        return run_until([&] { return line().sent().size() >= count; }, limit_ns);
    }

    static Vectors vectors(uint8_t port_vector) {
        return {pc::dos::get_vector(port_vector), pc::dos::get_vector(0x08), pc::dos::get_vector(0x10),
                pc::dos::get_vector(0x21), pc::dos::get_vector(0x23)};
    }

    // UART registers of COM1 as the test reads them (reads of IIR have their side effect).
    static uint8_t com1(uint16_t offset) { return pc::inb(static_cast<uint16_t>(0x3F8 + offset)); }

  private:
    pc::Machine* machine_ = nullptr;
    CallerLine* lines_[4] = {};
};

}  // namespace serial_test
