// Taking the UART over and giving it back, the hooks, the receive ring and its throttling, the
// caller's flow-control bytes.
#include <algorithm>

#include "serial_fixture.h"

namespace serial_test {
namespace {

using UartDriver = SerialFixture;

TEST_F(UartDriver, each_standard_port_gets_its_base_vector_and_mask_bit) {
    struct Case {
        uint16_t port, base;
        uint8_t vector, mask;
    };
    const Case cases[] = {
        {1, 0x3F8, 0x0C, 0x10}, {2, 0x2F8, 0x0B, 0x08}, {3, 0x3E8, 0x0C, 0x10}, {4, 0x2E8, 0x0B, 0x08}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        boot(pc::UartModel::uart16550a, true);
        pc::outb(0x21, 0xFF);  // the board left every line masked
        door_serial_open(c.port);

        EXPECT_EQ(serial_port.open, 1);
        EXPECT_EQ(serial_port.base, c.base);
        EXPECT_EQ(serial_port.vector, c.vector);
        EXPECT_EQ(serial_port.irq_mask, c.mask);
        EXPECT_EQ(pc::dos::get_vector(c.vector), &serial_isr);
        EXPECT_EQ(pc::inb(0x21), 0xFF & ~c.mask);
        EXPECT_EQ(pc::inb(c.base + 4), 0x0B);  // DTR, RTS, OUT2
        EXPECT_EQ(pc::inb(c.base + 1), 0x0D);  // received data, line status, modem status
        EXPECT_TRUE(line(c.port).dtr());
        door_serial_close();
    }
}

TEST_F(UartDriver, fifo_detection_sets_the_burst_and_the_status_text) {
    struct Case {
        pc::UartModel model;
        uint16_t burst;
        const char* text;
    };
    const Case cases[] = {{pc::UartModel::uart16550a, 15, "16550A FIFO enabled"},
                          {pc::UartModel::uart16450, 1, "8250/16450"},
                          {pc::UartModel::uart8250, 1, "8250/16450"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        boot(c.model);
        door_serial_open(1);
        EXPECT_EQ(serial_port.fifo_burst, c.burst);
        EXPECT_STREQ(door_uart_kind_text(), c.text);
        // the FIFO stays on for the call when there is one
        EXPECT_EQ(com1(2) & 0xC0, c.burst == 15 ? 0xC0 : 0x00);
    }
}

// A THR-empty interrupt writes a whole burst; the runs of THR writes between two IIR reads are
// the bursts. Output is held by CTS until the whole text is queued, so every burst is full.
TEST_F(UartDriver, a_fifo_takes_fifteen_bytes_per_interrupt_and_an_8250_one) {
    struct Case {
        pc::UartModel model;
        std::vector<int> bursts;
    };
    const Case cases[] = {{pc::UartModel::uart16550a, {15, 15, 15, 15, 15, 15, 10}},
                          {pc::UartModel::uart8250, std::vector<int>(100, 1)}};
    for (const Case& c : cases) {
        boot(c.model);
        door_serial_open(1);
        line().set_cts(false);
        const std::string text = text_of(100);
        door_serial_put_string(text.c_str());
        run(10 * ms);
        ASSERT_TRUE(line().sent().empty());

        machine().clear_port_log();
        line().set_cts(true);
        ASSERT_TRUE(run_until_sent(text.size(), 1 * s));
        EXPECT_EQ(line().received(), text);

        std::vector<int> bursts;
        int run_length = 0;
        for (const pc::PortAccess& a : machine().port_log()) {
            if (a.write && a.port == 0x3F8) ++run_length;
            if (!a.write && a.port == 0x3FA && run_length != 0) {
                bursts.push_back(run_length);
                run_length = 0;
            }
        }
        EXPECT_EQ(bursts, c.bursts);
    }
}

// Local calls and calls whose port cannot be served touch no port at all. Only the BIOS's own
// end of interrupt for each timer tick may show in the log.
TEST_F(UartDriver, a_call_without_a_usable_port_touches_no_port_yet_hooks_and_unhooks) {
    struct Case {
        const char* name;
        uint16_t local_mode, port;
        bool override_irq9;
        uint16_t call_ends;
    };
    const Case cases[] = {
        {"local", 1, 1, false, 0},
        {"port 0", 0, 0, false, 1},
        {"port 5", 0, 5, false, 1},
        {"override naming IRQ 9", 0, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        door_state.local_mode = c.local_mode;
        if (c.override_irq9) {
            door_state.port_override = 1;
            serial_port.base = 0x3F8;
            serial_port.vector = 9 + 8;
            serial_port.irq_mask = static_cast<uint8_t>(1 << 9);
        }
        const Vectors before = vectors(0x11);
        const uint8_t pic_mask = pc::inb(0x21);
        const uint32_t ticks_before = bios_ticks();
        machine().clear_port_log();

        door_serial_open(c.port);
        const Vectors during = vectors(0x11);
        EXPECT_EQ(during.port, before.port);
        EXPECT_EQ(during.timer, &tick_hook);
        EXPECT_EQ(during.video, &video_hook);
        EXPECT_EQ(during.dos, &dos_output_hook);
        EXPECT_EQ(during.ctrl_break, &serial_break_hook);
        EXPECT_EQ(serial_port.open, 0);
        EXPECT_EQ(door_state.carrier_lost, c.call_ends);
        EXPECT_EQ(door_state.exit_requested, c.call_ends);

        // what the rest of the door does during a call: ticks with carrier sampling, the status
        // page's modem sample, output, input
        run(3 * s);
        for (int i = 0; i < 20; ++i) carrier_tick();
        (void)door_modem_status();
        (void)door_carrier_present();
        door_serial_put_byte('x');
        door_serial_put_string("hello");
        door_modem_put_direct(7);
        door_force_off_hook();
        EXPECT_EQ(door_serial_get_byte(), 0);
        door_serial_close();

        EXPECT_EQ(vectors(0x11), before);
        EXPECT_EQ(serial_port.tx_count, 0);
        EXPECT_FALSE(line().touched());
        uint32_t end_of_interrupts = 0;
        for (const pc::PortAccess& a : machine().port_log()) {
            EXPECT_TRUE(a.write && a.port == 0x20 && a.value == 0x20)
                << "port " << std::hex << a.port << (a.write ? " written" : " read");
            ++end_of_interrupts;
        }
        EXPECT_EQ(end_of_interrupts, bios_ticks() - ticks_before);  // one per tick, the BIOS's
        EXPECT_EQ(pc::inb(0x21), pic_mask);
    }
}

TEST_F(UartDriver, no_carrier_at_open_ends_the_call_with_dtr_rts_and_out2_dropped) {
    line().set_dcd(false);
    const Vectors before = vectors(0x0C);
    const uint8_t pic_mask = pc::inb(0x21);
    door_serial_open(1);

    EXPECT_EQ(serial_port.open, 0);
    EXPECT_EQ(door_state.carrier_lost, 1);
    EXPECT_EQ(door_state.exit_requested, 1);
    EXPECT_EQ(serial_port.dtr_raised, 0);
    EXPECT_EQ(com1(4) & 0x0B, 0);
    EXPECT_FALSE(line().dtr());
    EXPECT_EQ(pc::dos::get_vector(0x0C), before.port);
    EXPECT_EQ(pc::inb(0x21), pic_mask);

    machine().clear_port_log();
    door_serial_close();
    for (const pc::PortAccess& a : machine().port_log()) EXPECT_NE(a.port & 0xFFF8, 0x3F8);
    EXPECT_EQ(vectors(0x0C), before);
}

// The board left 7 data bits, even parity (LCR 1Ah) and IRQ 4 and 5 masked; during the call
// something else unmasks IRQ 5, which close must leave alone.
TEST_F(UartDriver, close_gives_back_uart_interrupt_controller_and_every_vector) {
    for (const bool carrier_lost : {false, true}) {
        SCOPED_TRACE(carrier_lost ? "after carrier loss" : "normal end");
        boot();
        pc::outb(0x3FB, 0x1A);
        pc::outb(0x21, pc::inb(0x21) | 0x30);
        const Vectors before = vectors(0x0C);
        const uint8_t pic_mask = pc::inb(0x21);

        door_serial_open(1);
        EXPECT_EQ(vectors(0x0C).port, &serial_isr);
        pc::outb(0x21, pc::inb(0x21) & ~0x20);
        if (carrier_lost) {
            line().set_dcd(false);
            ASSERT_TRUE(run_until([] { return door_state.carrier_lost == 1; }, 10 * s));
        }
        door_serial_put_string("bye");
        door_serial_close();
        run(5 * ms);  // the last byte leaves the shift register

        EXPECT_EQ(line().received(), carrier_lost ? "" : "bye");
        EXPECT_EQ(com1(1), 0x00);         // IER
        EXPECT_EQ(com1(2) & 0xC0, 0x00);  // FIFO off
        EXPECT_EQ(com1(3), 0x1A);         // LCR as found
        EXPECT_EQ(com1(4), carrier_lost ? 0x09 : 0x0B);
        EXPECT_EQ(pc::inb(0x21), (pic_mask & ~0x20));
        EXPECT_EQ(vectors(0x0C), before);
        EXPECT_EQ(serial_port.open, 0);
    }
}

TEST_F(UartDriver, ctrl_break_ends_the_call_in_order_instead_of_the_program) {
    door_serial_open(1);
    machine().request_break();
    run(1 * ms);
    (void)pc::dos::get_date();
    EXPECT_EQ(door_state.exit_requested, 1);
    door_serial_close();
}

// 49 bytes arrive while the door is busy sending: at the 48th XOFF jumps the queue, the 49th is
// lost, and XON jumps it again once the main line has taken 16.
TEST_F(UartDriver, forty_eight_unread_bytes_throttle_the_caller_until_sixteen_are_read) {
    door_serial_open(1);
    const std::string text = text_of(2000);
    door_serial_put_string(text.c_str());
    std::string typed;
    for (int i = 0; i < 49; ++i) typed.push_back(static_cast<char>('0' + i));
    run(20 * ms);
    line().send(typed);
    run(50 * ms);

    EXPECT_EQ(door_serial_rx_count(), 48);
    EXPECT_EQ(serial_port.xoff_sent, 1);
    std::string sent = line().received();
    ASSERT_EQ(std::count(sent.begin(), sent.end(), static_cast<char>(xoff)), 1);
    const std::size_t xoff_at = sent.find(static_cast<char>(xoff));
    EXPECT_EQ(sent.substr(0, xoff_at), text.substr(0, xoff_at));
    EXPECT_LT(xoff_at, 400u);  // long before the queued text is out

    for (int i = 0; i < 15; ++i) EXPECT_EQ(door_serial_get_byte(), typed[i]);
    run(5 * ms);
    EXPECT_EQ(line().received().find(static_cast<char>(xon)), std::string::npos);
    EXPECT_EQ(door_serial_get_byte(), typed[15]);
    EXPECT_EQ(serial_port.xoff_sent, 0);
    run(5 * ms);
    sent = line().received();
    const std::size_t xon_at = sent.find(static_cast<char>(xon));
    ASSERT_NE(xon_at, std::string::npos);
    EXPECT_LT(xon_at, 1000u);

    for (int i = 16; i < 48; ++i) EXPECT_EQ(door_serial_get_byte(), typed[i]);
    EXPECT_EQ(door_serial_rx_count(), 0);
    EXPECT_EQ(door_serial_get_byte(), 0);

    ASSERT_TRUE(run_until_sent(text.size() + 2));
    EXPECT_EQ(without_flow_control(line().received()), text);
}

TEST_F(UartDriver, the_callers_xoff_pauses_output_and_any_next_byte_resumes_it_undelivered) {
    door_serial_open(1);
    const std::string text = text_of(3000);
    door_serial_put_string(text.c_str());
    run(50 * ms);

    line().send(std::string(1, static_cast<char>(xoff)));
    const std::size_t before_pause = line().sent().size();
    run(20 * ms);
    const std::size_t paused_at = line().sent().size();
    // a lone byte waits four character times for the FIFO's time-out; after that only what the
    // transmit FIFO and the shift register already held goes out
    EXPECT_LE(paused_at - before_pause, 24u);
    EXPECT_EQ(serial_port.remote_paused, 1);
    run(500 * ms);
    EXPECT_EQ(line().sent().size(), paused_at);

    // nothing more is queued: the resuming byte alone must restart the transmitter
    line().send("x");
    ASSERT_TRUE(run_until_sent(text.size(), 2 * s));
    EXPECT_EQ(line().received(), text);
    EXPECT_EQ(serial_port.remote_paused, 0);
    EXPECT_EQ(door_serial_rx_count(), 0);
}

TEST_F(UartDriver, xon_while_output_runs_is_an_ordinary_byte) {
    door_serial_open(1);
    line().send(std::string(1, static_cast<char>(xon)) + "a");
    run(5 * ms);
    EXPECT_EQ(door_serial_rx_count(), 2);
    EXPECT_EQ(door_serial_get_byte(), xon);
    EXPECT_EQ(door_serial_get_byte(), 'a');
}

TEST_F(UartDriver, ctrl_k_with_abort_off_is_swallowed_and_forgotten_after_the_next_text) {
    door_serial_open(1);
    const std::string text = text_of(500);
    door_serial_put_string(text.c_str());
    line().send(std::string(1, static_cast<char>(ctrl_k)));
    run(5 * ms);
    EXPECT_EQ(serial_port.output_abort_requested, 1);
    EXPECT_EQ(door_serial_rx_count(), 0);
    EXPECT_EQ(door_output_aborted(), 0);

    door_serial_put_string("next");
    EXPECT_EQ(serial_port.output_abort_requested, 0);
    ASSERT_TRUE(run_until_sent(text.size() + 4));
    EXPECT_EQ(line().received(), text + "next");
}

TEST_F(UartDriver, ctrl_k_with_abort_on_empties_the_queue_at_once) {
    door_serial_open(1);
    serial_port.output_abort_enabled = 1;
    const std::string text = text_of(3000);
    door_serial_put_string(text.c_str());
    run(50 * ms);
    const std::size_t before = line().sent().size();
    line().send(std::string(1, static_cast<char>(ctrl_k)));
    run(2 * ms);

    EXPECT_EQ(serial_port.tx_count, 0);
    EXPECT_EQ(serial_port.ier_shadow, 0x0D);
    EXPECT_EQ(door_output_aborted(), 1);
    EXPECT_EQ(door_serial_rx_count(), 0);
    // the rest of a text is dropped while the abort stands
    door_serial_put_string("more");
    EXPECT_EQ(serial_port.tx_count, 0);
    run(500 * ms);
    EXPECT_LE(line().sent().size() - before, 25u);
    EXPECT_EQ(line().received(), text.substr(0, line().sent().size()));
}

}  // namespace
}  // namespace serial_test
