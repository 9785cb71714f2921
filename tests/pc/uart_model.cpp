// The UART model on its own: a chip, a scripted line and explicit times.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "pc/uart16550.h"

namespace {

using pc::Uart16550;
using pc::UartModel;
namespace reg = pc::uart_reg;

// The far end of the cable, on the chip's own timeline: the test says what time it is.
class BenchLine : public pc::Line {
  public:
    int64_t clock_ns = 0;  // set by the test before each advance
    struct Sent {
        int64_t time_ns;
        uint8_t byte;
    };
    std::vector<Sent> sent;
    std::deque<std::pair<int64_t, uint8_t>> script;
    bool dcd_on = true, cts_on = true, dsr_on = true, ri_on = false;
    bool dtr_on = false, rts_on = false;

    void send_at(int64_t at_ns, const std::string& bytes) {
        for (char c : bytes) script.emplace_back(at_ns, static_cast<uint8_t>(c));
    }
    std::string sent_text() const {
        std::string text;
        for (const Sent& s : sent) text += static_cast<char>(s.byte);
        return text;
    }

    void transmit(uint8_t byte) override { sent.push_back({clock_ns, byte}); }
    bool receive(uint8_t& byte) override {
        if (script.empty() || script.front().first > clock_ns) return false;
        byte = script.front().second;
        script.pop_front();
        return true;
    }
    int64_t next_event_ns() const override { return script.empty() ? pc::never_ns : script.front().first; }
    bool dcd() const override { return dcd_on; }
    bool cts() const override { return cts_on; }
    bool dsr() const override { return dsr_on; }
    bool ri() const override { return ri_on; }
    void set_dtr(bool on) override { dtr_on = on; }
    void set_rts(bool on) override { rts_on = on; }
};

// A chip with a line plugged in, 8N1 at the given rate, and a record of the interrupt wire.
struct Bench {
    explicit Bench(UartModel model = UartModel::uart16550a, uint32_t baud = 38400) : uart(model) {
        uart.attach(&line);
        uart.connect_irq(
            [](void* context, bool level) {
                auto* bench = static_cast<Bench*>(context);
                bench->edges.push_back(level);
            },
            this);
        uart.program_as_board(baud);
    }
    // Moves to `t` the way the machine does: event by event, so the line sees each event's time.
    void run_until(int64_t t) {
        for (;;) {
            int64_t next = uart.next_event_ns();
            if (next > t) break;
            line.clock_ns = next;
            uart.advance(next);
        }
        line.clock_ns = t;
        uart.advance(t);
    }
    void run_for(int64_t ns) { run_until(line.clock_ns + ns); }
    uint8_t iir_id() { return uart.read(reg::iir) & pc::iir::id_mask; }

    BenchLine line;
    Uart16550 uart;
    std::vector<bool> edges;
};

const char* name(UartModel model) {
    switch (model) {
        case UartModel::uart8250:
            return "8250";
        case UartModel::uart16450:
            return "16450";
        case UartModel::uart16550a:
            return "16550A";
    }
    return "?";
}

TEST(uart_model, every_model_powers_up_with_the_datasheet_values_and_masks_unused_bits) {
    for (UartModel model : {UartModel::uart8250, UartModel::uart16450, UartModel::uart16550a}) {
        SCOPED_TRACE(name(model));
        Uart16550 uart(model);
        EXPECT_EQ(uart.read(reg::ier), 0x00);
        EXPECT_EQ(uart.read(reg::iir), 0x01);
        EXPECT_EQ(uart.read(reg::lsr), 0x60);
        EXPECT_EQ(uart.read(reg::lcr), 0x00);
        EXPECT_EQ(uart.read(reg::mcr), 0x00);
        uart.write(reg::ier, 0xFF);
        uart.write(reg::mcr, 0xFF);
        EXPECT_EQ(uart.read(reg::ier), 0x0F);
        EXPECT_EQ(uart.read(reg::mcr), 0x1F);
    }
}

TEST(uart_model, fifo_detection_and_scratch_register_tell_the_three_chips_apart) {
    struct Case {
        UartModel model;
        uint8_t iir_after_c1;  // bits 7-6 after FCR := 0xC1
        uint8_t scratch;       // what SCR reads after 0x5A was written
    };
    const Case cases[] = {
        {UartModel::uart8250, 0x00, 0xFF},
        {UartModel::uart16450, 0x00, 0x5A},
        {UartModel::uart16550a, 0xC0, 0x5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.model));
        Uart16550 uart(c.model);
        uart.write(reg::fcr, 0xC1);
        EXPECT_EQ(uart.read(reg::iir) & 0xC0, c.iir_after_c1);
        uart.write(reg::scr, 0x5A);
        EXPECT_EQ(uart.read(reg::scr), c.scratch);
        // switching the FIFO off again clears bits 7-6 on the 16550A too
        uart.write(reg::fcr, 0x00);
        EXPECT_EQ(uart.read(reg::iir) & 0xC0, 0x00);
    }
}

TEST(uart_model, characters_move_at_the_rate_divisor_and_line_control_give) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        int64_t char_time_ns;
    };
    const Case cases[] = {
        {48, 0x03, 4'166'667},  // 2400 8N1: 10 bits
        {12, 0x1A, 1'041'667},  // 9600 7E1: 10 bits
        {12, 0x07, 1'145'833},  // 9600 8N2: 11 bits
        {12, 0x04, 781'250},    // 9600 5N1.5: 7.5 bits
        {1, 0x0B, 95'486},      // 115200 8O1: 11 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor * 1000 + c.lcr);
        Uart16550 uart;
        uart.write(reg::lcr, 0x80);
        uart.write(reg::dll, static_cast<uint8_t>(c.divisor));
        uart.write(reg::dlm, static_cast<uint8_t>(c.divisor >> 8));
        EXPECT_EQ(uart.read(reg::dll), c.divisor & 0xFF);
        uart.write(reg::lcr, c.lcr);
        EXPECT_EQ(uart.char_time_ns(), c.char_time_ns);
    }
}

TEST(uart_model, at_2400_baud_240_characters_take_one_second_on_the_line) {
    Bench bench(UartModel::uart16450, 2400);
    bench.uart.write(reg::lcr, 0x83);
    EXPECT_EQ(bench.uart.read(reg::dll), 48);
    EXPECT_EQ(bench.uart.read(reg::dlm), 0);
    bench.uart.write(reg::lcr, 0x03);

    // A polling sender: a byte whenever LSR shows THR empty, checked every 10 us.
    int written = 0;
    while (bench.line.sent.size() < 240) {
        if (written < 240 && (bench.uart.read(reg::lsr) & pc::lsr::thre)) {
            bench.uart.write(reg::thr, static_cast<uint8_t>('A' + written % 26));
            ++written;
        }
        bench.run_for(10'000);
    }
    const int64_t one_second = 1'000'000'000;
    EXPECT_NEAR(bench.line.sent.back().time_ns, one_second, 20'000);
    // back to back: each character finishes one character time after the one before
    for (size_t i = 1; i < bench.line.sent.size(); ++i)
        ASSERT_NEAR(bench.line.sent[i].time_ns - bench.line.sent[i - 1].time_ns, 4'166'667, 10'001) << i;
    EXPECT_EQ(bench.line.sent_text().substr(0, 4), "ABCD");
}

TEST(uart_model, thr_empty_is_raised_by_enabling_it_and_cleared_by_the_iir_read_that_reports_it) {
    Bench bench;
    bench.uart.write(reg::ier, pc::ier::etbei);
    EXPECT_EQ(bench.iir_id(), pc::iir::thr_empty);
    // the read that reported it cleared it, while LSR keeps showing THR empty
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
    EXPECT_TRUE(bench.uart.read(reg::lsr) & pc::lsr::thre);

    // 0 -> 1 again while empty raises it again (the driver's IER 0 / IER again at the end of its ISR)
    bench.uart.write(reg::ier, 0);
    bench.uart.write(reg::ier, pc::ier::etbei);
    EXPECT_TRUE(bench.uart.irq_output());
    // writing THR clears it too
    bench.uart.write(reg::thr, 'x');
    bench.uart.write(reg::thr, 'y');  // the first went straight to the shift register
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
    EXPECT_FALSE(bench.uart.read(reg::lsr) & pc::lsr::thre);
    // and it comes back when the holding register empties
    bench.run_for(bench.uart.char_time_ns());
    EXPECT_EQ(bench.iir_id(), pc::iir::thr_empty);
    bench.run_for(bench.uart.char_time_ns());
    EXPECT_EQ(bench.line.sent_text(), "xy");
    EXPECT_EQ(bench.uart.read(reg::lsr) & 0x60, 0x60);
}

TEST(uart_model, reading_iir_clears_thr_empty_only_when_reported) {
    Bench bench;
    bench.uart.write(reg::ier, pc::ier::etbei | pc::ier::erbfi);
    bench.line.send_at(0, "a");
    bench.run_for(bench.uart.char_time_ns());
    // received data outranks THR empty; the read that reports it leaves THR empty pending
    EXPECT_EQ(bench.iir_id(), pc::iir::received_data);
    EXPECT_EQ(bench.iir_id(), pc::iir::received_data);
    EXPECT_EQ(bench.uart.read(reg::rbr), 'a');
    EXPECT_EQ(bench.iir_id(), pc::iir::thr_empty);
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
}

TEST(uart_model, iir_reports_pending_causes_in_priority_order) {
    Bench bench(UartModel::uart16450);
    bench.uart.write(reg::ier, 0x0F);
    bench.line.send_at(0, "12");  // two bytes and no read: an overrun
    bench.line.dcd_on = false;    // a modem status change
    bench.run_for(3 * bench.uart.char_time_ns());
    ASSERT_TRUE(bench.uart.irq_output());

    EXPECT_EQ(bench.iir_id(), pc::iir::line_status);
    EXPECT_EQ(bench.uart.read(reg::lsr) & (pc::lsr::oe | pc::lsr::dr), pc::lsr::oe | pc::lsr::dr);
    EXPECT_EQ(bench.iir_id(), pc::iir::received_data);
    EXPECT_EQ(bench.uart.read(reg::rbr), '2');  // the overrun replaced the unread byte
    EXPECT_EQ(bench.iir_id(), pc::iir::thr_empty);
    EXPECT_EQ(bench.iir_id(), pc::iir::modem_status);
    EXPECT_EQ(bench.uart.read(reg::msr) & (pc::msr::ddcd | pc::msr::dcd), pc::msr::ddcd);
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
    EXPECT_FALSE(bench.uart.irq_output());
}

TEST(uart_model, reading_lsr_clears_an_overrun_with_and_without_fifo) {
    {
        SCOPED_TRACE("16450: a second byte overwrites the first");
        Bench bench(UartModel::uart16450);
        bench.line.send_at(0, "ab");
        bench.run_for(2 * bench.uart.char_time_ns());
        EXPECT_EQ(bench.uart.read(reg::lsr) & 0x03, 0x03);
        EXPECT_EQ(bench.uart.read(reg::lsr) & 0x03, 0x01);
        EXPECT_EQ(bench.uart.read(reg::rbr), 'b');
        EXPECT_EQ(bench.uart.read(reg::lsr) & 0x01, 0x00);
    }
    {
        SCOPED_TRACE("16550A: a full FIFO keeps its 16 bytes and loses the 17th");
        Bench bench;
        bench.uart.write(reg::fcr, 0xC1);
        bench.line.send_at(0, "ABCDEFGHIJKLMNOPQ");
        bench.run_for(17 * bench.uart.char_time_ns());
        EXPECT_EQ(bench.uart.read(reg::lsr) & 0x03, 0x03);
        EXPECT_EQ(bench.uart.read(reg::lsr) & 0x03, 0x01);
        std::string got;
        while (bench.uart.read(reg::lsr) & pc::lsr::dr) got += static_cast<char>(bench.uart.read(reg::rbr));
        EXPECT_EQ(got, "ABCDEFGHIJKLMNOP");
    }
}

TEST(uart_model, msr_delta_bits_follow_the_inputs_until_read) {
    Bench bench;
    bench.uart.read(reg::msr);
    EXPECT_EQ(bench.uart.read(reg::msr), 0xB0);  // DCD, DSR, CTS; no deltas

    bench.line.cts_on = false;
    bench.line.dsr_on = false;
    bench.line.ri_on = true;
    bench.run_for(1000);
    // RI rising is not a delta: TERI marks only its trailing edge
    EXPECT_EQ(bench.uart.read(reg::msr), 0x80 | 0x40 | 0x03);
    EXPECT_EQ(bench.uart.read(reg::msr), 0xC0);
    bench.line.ri_on = false;
    bench.line.dcd_on = false;
    bench.run_for(1000);
    EXPECT_EQ(bench.uart.read(reg::msr), pc::msr::teri | pc::msr::ddcd);
    EXPECT_EQ(bench.uart.read(reg::msr), 0x00);
}

TEST(uart_model, a_carrier_change_raises_a_modem_status_interrupt_only_where_enabled) {
    Bench bench;
    bench.uart.read(reg::msr);
    bench.line.dcd_on = false;
    bench.run_for(1000);
    EXPECT_FALSE(bench.uart.irq_output());
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
    // the delta waits in MSR; enabling the interrupt reports it
    bench.uart.write(reg::ier, pc::ier::edssi);
    EXPECT_TRUE(bench.uart.irq_output());
    EXPECT_EQ(bench.iir_id(), pc::iir::modem_status);
    EXPECT_EQ(bench.uart.read(reg::msr) & pc::msr::ddcd, pc::msr::ddcd);
    EXPECT_FALSE(bench.uart.irq_output());
}

// Reset returns every register and the hidden state to power-on values, taking the outputs and the
// wire down where the line and the 8259 hear it, and keeps what the chip is wired to.
TEST(uart_model, reset_clears_the_chip_and_keeps_its_wiring) {
    Bench bench(UartModel::uart16550a, 115200);
    bench.uart.write(reg::fcr, 0xC1);
    bench.uart.write(reg::ier, pc::ier::erbfi | pc::ier::etbei);
    bench.uart.write(reg::scr, 0x5A);
    bench.line.send_at(0, "xy");
    bench.run_for(5 * bench.uart.char_time_ns());
    bench.uart.write(reg::thr, 'a');  // on its way out when the reset comes
    ASSERT_TRUE(bench.uart.irq_output());
    ASSERT_TRUE(bench.line.dtr_on && bench.line.rts_on);
    bench.edges.clear();

    bench.uart.reset();
    EXPECT_EQ(bench.uart.read(reg::ier), 0x00);
    EXPECT_EQ(bench.uart.read(reg::iir), 0x01);
    EXPECT_EQ(bench.uart.read(reg::lsr), 0x60);
    EXPECT_EQ(bench.uart.read(reg::lcr), 0x00);
    EXPECT_EQ(bench.uart.read(reg::mcr), 0x00);
    EXPECT_EQ(bench.uart.read(reg::scr), 0x00);
    EXPECT_EQ(bench.uart.read(reg::msr), pc::msr::dcd | pc::msr::cts | pc::msr::dsr) << "inputs, no deltas";
    EXPECT_FALSE(bench.line.dtr_on || bench.line.rts_on) << "the line hears the outputs drop";
    EXPECT_EQ(bench.edges, std::vector<bool>{false}) << "the wire falls";
    bench.run_for(2 * bench.uart.char_time_ns());
    EXPECT_EQ(bench.line.sent_text(), "") << "the shift register was cleared";

    // the same line, interrupt sink and chip as before, on the same timeline
    bench.uart.program_as_board(115200);
    EXPECT_TRUE(bench.line.dtr_on && bench.line.rts_on);
    bench.uart.write(reg::fcr, 0xC1);
    EXPECT_EQ(bench.uart.read(reg::iir) & pc::iir::fifos_enabled, pc::iir::fifos_enabled);
    const int64_t written_at = bench.line.clock_ns;
    bench.uart.write(reg::thr, 'b');
    bench.run_for(2 * bench.uart.char_time_ns());
    EXPECT_EQ(bench.line.sent_text(), "b");
    ASSERT_EQ(bench.line.sent.size(), 1u);
    EXPECT_NEAR(bench.line.sent[0].time_ns, written_at + bench.uart.char_time_ns(), 1000);
    bench.uart.write(reg::ier, pc::ier::etbei);
    EXPECT_EQ(bench.edges, (std::vector<bool>{false, true}));
}

TEST(uart_model, out2_gates_the_interrupt_wire) {
    Bench bench;
    bench.uart.write(reg::mcr, pc::mcr::dtr | pc::mcr::rts);  // OUT2 low
    bench.edges.clear();
    bench.uart.write(reg::ier, pc::ier::etbei);
    EXPECT_EQ(bench.uart.read(reg::iir), 0x02);  // the chip has the interrupt...
    bench.uart.write(reg::ier, 0);
    bench.uart.write(reg::ier, pc::ier::etbei);
    EXPECT_FALSE(bench.uart.irq_output());  // ...but nothing leaves the card
    EXPECT_TRUE(bench.edges.empty());
    bench.uart.write(reg::mcr, pc::mcr::dtr | pc::mcr::rts | pc::mcr::out2);
    EXPECT_TRUE(bench.uart.irq_output());
    EXPECT_EQ(bench.edges, std::vector<bool>{true});
}

TEST(uart_model, with_fifo_on_a_burst_of_15_at_one_thr_empty_goes_out_in_order) {
    Bench bench;
    bench.uart.write(reg::fcr, 0xC1);
    bench.uart.write(reg::ier, 0x0B);
    ASSERT_EQ(bench.iir_id(), pc::iir::thr_empty);
    const std::string burst = "0123456789ABCDE";
    for (char c : burst) bench.uart.write(reg::thr, static_cast<uint8_t>(c));
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);

    // the next THR-empty comes when the FIFO has handed its last byte to the shift register
    int64_t ct = bench.uart.char_time_ns();
    bench.run_for(14 * ct - 1000);
    EXPECT_FALSE(bench.uart.irq_output());
    bench.run_for(2000);
    EXPECT_TRUE(bench.uart.irq_output());
    EXPECT_EQ(bench.iir_id(), pc::iir::thr_empty);
    EXPECT_FALSE(bench.uart.read(reg::lsr) & pc::lsr::temt);
    bench.run_for(ct);
    EXPECT_EQ(bench.line.sent_text(), burst);
    EXPECT_TRUE(bench.uart.read(reg::lsr) & pc::lsr::temt);
    for (size_t i = 0; i < burst.size(); ++i)
        EXPECT_NEAR(bench.line.sent[i].time_ns, (i + 1) * ct, 1000) << i;
}

// On the real clock the characters of a burst may be reported together; what the chip shows (THR
// empty, the transmitter empty, each character received in loopback) must still come on time.
TEST(uart_model, a_transmit_event_interval_reports_a_burst_together_but_not_past_a_change) {
    for (bool loopback : {false, true}) {
        Bench bench(UartModel::uart16550a, 115200);
        bench.uart.set_transmit_event_interval(1'000'000);
        bench.uart.write(reg::fcr, 0xC1);
        if (loopback)
            bench.uart.write(reg::mcr, static_cast<uint8_t>(bench.uart.read(reg::mcr) | pc::mcr::loop));
        const std::string burst = "0123456789ABCDE";
        for (char c : burst) bench.uart.write(reg::thr, static_cast<uint8_t>(c));
        const int64_t ct = bench.uart.char_time_ns();
        std::vector<int64_t> events;
        int64_t thr_empty_at = -1, temt_at = -1;
        for (int64_t next = bench.uart.next_event_ns(); next <= 20 * ct; next = bench.uart.next_event_ns()) {
            events.push_back(next);
            bench.line.clock_ns = next;
            bench.uart.advance(next);
            const uint8_t lsr = bench.uart.read(reg::lsr);
            if ((lsr & pc::lsr::thre) && thr_empty_at < 0) thr_empty_at = next;
            if ((lsr & pc::lsr::temt) && temt_at < 0) temt_at = next;
        }
        const char* mode = loopback ? "loopback" : "to the line";
        EXPECT_NEAR(thr_empty_at, 14 * ct, 1000) << mode;
        EXPECT_NEAR(temt_at, 15 * ct, 1000) << mode;
        if (loopback) {
            EXPECT_GE(events.size(), burst.size()) << "every character received is an event";
            std::string got;
            while (bench.uart.read(reg::lsr) & pc::lsr::dr)
                got += static_cast<char>(bench.uart.read(reg::rbr));
            EXPECT_EQ(got, burst);
        } else {
            EXPECT_LE(events.size(), 3u);
            for (std::size_t i = 1; i < events.size(); ++i) EXPECT_LE(events[i] - events[i - 1], 1'000'000);
            EXPECT_EQ(bench.line.sent_text(), burst);
        }
    }
}

TEST(uart_model, receive_trigger_levels_decide_when_received_data_is_reported) {
    for (int level_bits = 0; level_bits < 4; ++level_bits) {
        const int trigger = std::array{1, 4, 8, 14}[level_bits];
        SCOPED_TRACE(trigger);
        Bench bench;
        bench.uart.write(reg::fcr, static_cast<uint8_t>(level_bits << 6 | 0x01));
        bench.uart.write(reg::ier, pc::ier::erbfi);
        int64_t ct = bench.uart.char_time_ns();
        bench.line.send_at(0, std::string(trigger, 'x'));
        bench.run_for((trigger - 1) * ct + ct / 2);
        if (trigger > 1) {
            EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
        }
        bench.run_for(ct - ct / 2);
        EXPECT_EQ(bench.iir_id(), pc::iir::received_data);
    }
}

TEST(uart_model,
     fifo_time_out_fires_four_character_times_after_the_last_arrival_or_read_and_only_a_read_clears_it) {
    Bench bench;
    bench.uart.write(reg::fcr, 0xC1);  // trigger 14
    bench.uart.write(reg::ier, pc::ier::erbfi);
    int64_t ct = bench.uart.char_time_ns();
    bench.line.send_at(0, "abc");
    bench.run_for(3 * ct);  // all three in
    bench.run_for(4 * ct - 1000);
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
    bench.run_for(2000);
    EXPECT_EQ(bench.uart.read(reg::iir), 0xCC);
    // a read clears it and starts the count again
    EXPECT_EQ(bench.uart.read(reg::rbr), 'a');
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
    bench.run_for(4 * ct - 1000);
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
    bench.run_for(2000);
    EXPECT_EQ(bench.iir_id(), pc::iir::char_timeout);
    // once it has fired, an arrival leaves it standing: only a read clears it
    bench.line.send_at(bench.line.clock_ns, "d");
    bench.run_for(ct);
    EXPECT_EQ(bench.iir_id(), pc::iir::char_timeout);
    EXPECT_EQ(bench.uart.read(reg::rbr), 'b');
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
    // before it fires, an arrival restarts the count
    bench.run_for(3 * ct);
    bench.line.send_at(bench.line.clock_ns, "e");
    bench.run_for(ct);
    bench.run_for(4 * ct - 1000);
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);
    bench.run_for(2000);
    EXPECT_EQ(bench.iir_id(), pc::iir::char_timeout);
    EXPECT_EQ(bench.uart.read(reg::rbr), 'c');
    EXPECT_EQ(bench.uart.read(reg::rbr), 'd');
    EXPECT_EQ(bench.uart.read(reg::rbr), 'e');
    bench.run_for(10 * ct);
    EXPECT_EQ(bench.iir_id(), pc::iir::no_interrupt);  // nothing waits, nothing times out
}

TEST(uart_model, fcr_clears_fifos_and_a_mode_change_empties_both) {
    Bench bench;
    bench.uart.write(reg::fcr, 0x01);
    int64_t ct = bench.uart.char_time_ns();
    bench.line.send_at(0, "abc");
    bench.run_for(3 * ct);
    for (char c : std::string("0123456")) bench.uart.write(reg::thr, static_cast<uint8_t>(c));
    EXPECT_EQ(bench.uart.read(reg::lsr) & 0x61, 0x01);

    bench.uart.write(reg::fcr, 0x03);  // receive FIFO cleared
    EXPECT_EQ(bench.uart.read(reg::lsr) & 0x61, 0x00);
    bench.uart.write(reg::fcr, 0x05);  // transmit FIFO cleared: only the character on the wire remains
    EXPECT_EQ(bench.uart.read(reg::lsr) & 0x60, 0x20);
    bench.run_for(10 * ct);
    EXPECT_EQ(bench.line.sent_text(), "0");

    bench.line.send_at(bench.line.clock_ns, "xyz");
    bench.run_for(3 * ct);
    bench.uart.write(reg::fcr, 0x00);  // FIFOs off: what they held is gone
    EXPECT_EQ(bench.uart.read(reg::lsr) & 0x01, 0x00);
}

TEST(uart_model, bytes_from_the_line_arrive_one_character_time_apart) {
    Bench bench(UartModel::uart16550a, 9600);
    bench.uart.write(reg::fcr, 0x01);
    int64_t ct = bench.uart.char_time_ns();
    bench.line.send_at(5'000'000, "hey");
    EXPECT_EQ(bench.uart.next_event_ns(), 5'000'000 + ct);
    for (int n = 1; n <= 3; ++n) {
        bench.run_until(5'000'000 + n * ct - 1000);
        EXPECT_EQ(bench.uart.read(reg::lsr) & 0x01, n > 1 ? 0x01 : 0x00);
        bench.run_until(5'000'000 + n * ct);
        EXPECT_EQ(bench.uart.read(reg::lsr) & 0x01, 0x01);
    }
    std::string got;
    while (bench.uart.read(reg::lsr) & 0x01) got += static_cast<char>(bench.uart.read(reg::rbr));
    EXPECT_EQ(got, "hey");
}

TEST(uart_model, loopback_feeds_transmitter_to_receiver_and_outputs_to_inputs) {
    Bench bench(UartModel::uart16450);
    bench.uart.write(reg::ier, pc::ier::erbfi | pc::ier::edssi);
    bench.uart.read(reg::msr);
    ASSERT_TRUE(bench.line.dtr_on);
    bench.uart.write(reg::mcr, pc::mcr::loop | pc::mcr::dtr | pc::mcr::out1 | pc::mcr::out2);
    // the connector's outputs go inactive, and with OUT2 off at the pin no interrupt leaves the card
    EXPECT_FALSE(bench.line.dtr_on);
    EXPECT_FALSE(bench.line.rts_on);
    // DTR -> DSR, RTS -> CTS, OUT1 -> RI, OUT2 -> DCD; the line's DCD, CTS and DSR no longer count
    EXPECT_EQ(bench.uart.read(reg::msr), pc::msr::dsr | pc::msr::ri | pc::msr::dcd | pc::msr::dcts);
    EXPECT_FALSE(bench.uart.irq_output());

    bench.line.send_at(0, "L");  // the line's input is cut off in loopback
    bench.uart.write(reg::thr, 'q');
    bench.run_for(2 * bench.uart.char_time_ns());
    EXPECT_EQ(bench.line.sent_text(), "");
    EXPECT_EQ(bench.uart.read(reg::iir) & 0x0F, pc::iir::received_data);
    EXPECT_EQ(bench.uart.read(reg::rbr), 'q');
    EXPECT_EQ(bench.uart.read(reg::lsr) & 0x01, 0x00);

    bench.uart.write(reg::mcr, pc::mcr::dtr | pc::mcr::rts | pc::mcr::out2);
    EXPECT_TRUE(bench.line.dtr_on);
    EXPECT_TRUE(bench.line.rts_on);
}

}  // namespace
