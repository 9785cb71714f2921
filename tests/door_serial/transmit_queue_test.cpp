// The transmit queue: long texts across the wrap, bytes refused at the wrap point, XON/XOFF ahead
// of everything queued, the waits of a full queue, and the drain before the port goes back.
#include "serial_fixture.h"

namespace serial_test {
namespace {

using TransmitQueue = SerialFixture;

TEST_F(TransmitQueue, a_ten_thousand_byte_text_arrives_complete_and_in_order_across_the_wrap) {
    door_serial_open(1);
    const std::string text = text_of(10'000);
    door_serial_put_string(text.c_str());
    ASSERT_TRUE(run_until_sent(text.size()));
    run(10 * ms);
    EXPECT_EQ(line().received(), text);
    EXPECT_EQ(serial_port.tx_refused, 0);
    EXPECT_EQ(serial_port.tx_count, 0);
}

// The queue is filled to its last slot while it is being sent; bytes offered then are lost and
// counted. A text queued after that is sent once, not with its first byte doubled by the count
// that the lost bytes left behind.
TEST_F(TransmitQueue, single_bytes_at_the_wrap_point_are_lost_and_counted) {
    door_serial_open(1);
    const std::string text = text_of(4095);
    for (char c : text) door_serial_put_byte(static_cast<uint8_t>(c));
    run(10 * ms);
    ASSERT_EQ(serial_port.tx_write, 4095);
    ASSERT_GT(serial_port.tx_read, 0);
    ASSERT_GT(door_serial_tx_free(), 0);

    for (char c : std::string("lost")) door_serial_put_byte(static_cast<uint8_t>(c));
    EXPECT_EQ(serial_port.tx_refused, 4);
    ASSERT_TRUE(run_until_sent(text.size()));
    run(10 * ms);
    EXPECT_EQ(line().received(), text);

    door_serial_put_string("AB");
    ASSERT_TRUE(run_until_sent(text.size() + 2));
    run(10 * ms);
    EXPECT_EQ(line().received(), text + "AB");
}

// XOFF inserted while the read index is 0 lands in the last slot, unsent because CTS is low. A
// long text then fills the queue all the way round to it; the XOFF must still go out first and
// every byte of the text after it.
TEST_F(TransmitQueue, xoff_put_in_front_at_read_index_zero_is_never_overwritten) {
    boot(pc::UartModel::uart16550a, false, 115200);  // the waits drain the whole queue: keep them short
    door_serial_open(1);
    line().set_cts(false);
    line().raise_cts_at(now() + 3 * s);
    line().send(std::string(48, 'k'));
    run(50 * ms);
    ASSERT_EQ(serial_port.xoff_sent, 1);
    ASSERT_EQ(serial_port.tx_read, 4095);
    ASSERT_EQ(serial_port.tx_count, 1);

    const std::string text = text_of(5000);
    door_serial_put_string(text.c_str());
    ASSERT_TRUE(run_until([&] { return serial_port.tx_count == 0; }, 10 * s));
    run(10 * ms);
    const std::string sent = line().received();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], static_cast<char>(xoff));
    EXPECT_EQ(without_flow_control(sent), text);
}

// While the caller holds output paused at the wrap point the wait goes on pausing and polling;
// it does not spin on the modem status register.
// The caller's Ctrl-K empties the queue from the interrupt routine while the main line is
// queueing a text. Whenever it comes, the queue must stay whole: what the door sends next reaches
// the caller as it was written. Swept over arrival times a little apart, so that some fall inside
// the queueing of a byte.
TEST_F(TransmitQueue, a_ctrl_k_whenever_it_comes_leaves_the_queue_whole) {
    for (pc::UartModel model : {pc::UartModel::uart8250, pc::UartModel::uart16550a}) {
        int broken = 0;
        for (int64_t offset_ns = 0; offset_ns < 60'000; offset_ns += 97) {
            boot(model, false, 115200);
            door_serial_open(1);
            serial_port.output_abort_enabled = 1;
            line().set_cts(false);  // nothing leaves: the queue only fills
            line().send_at(now() + offset_ns, "\x0b");
            door_serial_put_string(text_of(1000).c_str());
            run(1 * ms);
            const SerialPort& sp = serial_port;
            if ((sp.tx_read + sp.tx_count) % 4096 != sp.tx_write) ++broken;

            serial_port.output_abort_enabled = 0;
            serial_port.output_abort_requested = 0;
            line().clear_sent();
            line().set_cts(true);
            door_serial_put_string("HELLO WORLD");
            run(20 * ms);
            // a byte or so of the first text may still go out first: one the UART held, or one the
            // text had in hand when the Ctrl-K came
            const std::string got = line().received();
            if (got.size() < 11 || got.size() > 11 + 17 || got.substr(got.size() - 11) != "HELLO WORLD")
                ++broken;
        }
        EXPECT_EQ(broken, 0) << (model == pc::UartModel::uart8250 ? "8250" : "16550A");
    }
}

TEST_F(TransmitQueue, a_caller_pause_at_the_wrap_point_is_waited_out_and_output_resumes) {
    door_serial_open(1);
    line().send(std::string(1, static_cast<char>(xoff)));
    run(5 * ms);
    ASSERT_EQ(serial_port.remote_paused, 1);
    const int64_t start = now();
    line().send_at(start + 2 * s, "q");
    machine().clear_port_log();

    const std::string text = text_of(6000);
    door_serial_put_string(text.c_str());
    ASSERT_TRUE(run_until_sent(text.size()));
    EXPECT_EQ(line().received(), text);

    int uart_accesses_while_paused = 0;
    for (const pc::PortAccess& a : machine().port_log()) {
        const bool uart = (a.port & 0xFFF8) == 0x3F8;
        if (uart && a.time_ns > start + 500 * ms && a.time_ns < start + 1500 * ms)
            ++uart_accesses_while_paused;
    }
    // the carrier sample of the tick hook, about two a second
    EXPECT_LE(uart_accesses_while_paused, 4);
}

TEST_F(TransmitQueue, carrier_lost_while_waiting_at_the_wrap_drops_the_rest_and_ends_the_call) {
    door_serial_open(1);
    line().set_cts(false);
    line().drop_dcd_at(now() + 1 * s);
    const std::string text = text_of(6000);
    door_serial_put_string(text.c_str());

    EXPECT_EQ(door_state.carrier_lost, 1);
    EXPECT_EQ(door_state.exit_requested, 1);
    EXPECT_EQ(serial_port.tx_count, 4095);  // the rest of the text was never queued
    EXPECT_TRUE(line().sent().empty());
}

// The idle time-out falls into the last pass of a wait at the wrap point; the end it requests
// must survive the wait.
TEST_F(TransmitQueue, an_end_requested_during_the_last_pass_of_a_wait_is_kept) {
    door_serial_open(1);
    line().set_cts(false);
    serial_port.tx_write = 4095;
    serial_port.tx_read = 4094;
    serial_port.tx_count = 1;
    tick_state.idle_minutes = 4;
    tick_state.idle_seconds = 58;
    tick_state.tick_count = 18;

    door_serial_put_string("A");  // refused: one pass of 200 ms, the time-out strikes inside it
    EXPECT_EQ(door_state.keyboard_timed_out, 1);
    EXPECT_EQ(door_state.exit_requested, 1);
}

TEST_F(TransmitQueue, cts_held_low_at_close_gives_up_after_five_stalled_attempts) {
    door_serial_open(1);
    line().set_cts(false);
    const std::string text = text_of(20);
    door_serial_put_string(text.c_str());
    run(10 * ms);
    const int64_t start = now();
    door_serial_close();
    const int64_t waited = now() - start;

    EXPECT_EQ(serial_port.cts_blocked, 1);
    // five attempts of one 55 ms pause per queued byte
    EXPECT_GE(waited, 5 * 20 * 55 * ms);
    EXPECT_LT(waited, 6 * 20 * 55 * ms);
    EXPECT_TRUE(line().sent().empty());
    EXPECT_EQ(com1(1), 0x00);
    EXPECT_EQ(serial_port.open, 0);
}

TEST_F(TransmitQueue, close_waits_until_queued_output_has_left_the_uart) {
    door_serial_open(1);
    const std::string text = text_of(3000);
    door_serial_put_string(text.c_str());
    door_serial_close();
    EXPECT_GE(line().sent().size(), text.size() - 1);  // the last byte may still be shifting out
    run(5 * ms);
    EXPECT_EQ(line().received(), text);
    EXPECT_EQ(serial_port.cts_blocked, 0);
}

}  // namespace
}  // namespace serial_test
