// Carrier supervision from the timer tick and the off-hook sequence after carrier loss.
#include <set>

#include "serial_fixture.h"

namespace serial_test {
namespace {

using LineSupervision = SerialFixture;

// Waits for the next timer tick, so what follows starts at a known point of the tick.
void align_to_tick(pc::Machine& m) {
    const uint32_t start = pc::peek32(0x40, 0x6C);
    ASSERT_TRUE(m.advance_until([&] { return pc::peek32(0x40, 0x6C) != start; }, 2 * tick_ns, 100'000));
}

// Samples come every nine ticks, so a drop at each of nine consecutive ticks meets every phase
// of the sampling: the tenth missing sample comes 82 to 90 ticks after the drop.
TEST_F(LineSupervision, carrier_dropping_for_good_is_declared_lost_82_to_90_ticks_later) {
    std::set<uint32_t> delays;
    for (int phase = 0; phase < 9; ++phase) {
        boot();
        door_serial_open(1);
        run(2 * s);
        align_to_tick(machine());
        run(phase * tick_ns + tick_ns / 2);
        ASSERT_EQ(carrier_supervision.carrier_misses, 0);

        const uint32_t dropped_at = bios_ticks();
        line().set_dcd(false);
        ASSERT_TRUE(run_until([] { return door_state.carrier_lost == 1; }, 10 * s));
        delays.insert(bios_ticks() - dropped_at);
        EXPECT_EQ(door_state.exit_requested, 1);
        EXPECT_EQ(carrier_supervision.carrier_misses, 10);
    }
    EXPECT_EQ(delays, (std::set<uint32_t>{82, 83, 84, 85, 86, 87, 88, 89, 90}));
}

// CTS comes back while interrupts are off, and the carrier sample (from the timer, which outranks
// the UART) reads MSR before the serial interrupt can: the sample clears the UART's note of the
// change, so no modem-status interrupt is left to restart output. The sample restarts it.
TEST_F(LineSupervision, cts_back_first_seen_by_the_carrier_sample_still_lets_queued_output_go) {
    door_serial_open(1);
    line().set_cts(false);
    door_serial_put_string("hello");
    run(10 * ms);
    ASSERT_EQ(line().received(), "");
    ASSERT_EQ(serial_port.ier_shadow, 0x0D);  // the transmitter interrupt went off on CTS low

    pc::cli();
    line().set_cts(true);
    carrier_supervision.carrier_countdown = 1;  // this tick samples
    carrier_tick();
    pc::sti();
    ASSERT_TRUE(run_until_sent(5, 1 * s)) << "output stayed stopped with CTS high";
    EXPECT_EQ(line().received(), "hello");
}

// Carrier disappears just long enough for one sample to miss it.
void miss_one_sample(CallerLine& line) {
    const uint16_t misses = carrier_supervision.carrier_misses;
    line.set_dcd(false);
    ASSERT_TRUE(pc::Machine::current().advance_until(
        [&] { return carrier_supervision.carrier_misses != misses; }, 12 * tick_ns, ms));
    line.set_dcd(true);
}

// The caller stays busy (no idle time-out) while minutes pass.
void run_minutes(pc::Machine& m, int minutes) {
    for (int i = 0; i < minutes; ++i) {
        door_idle_reset();
        m.advance(60 * s);
    }
}

TEST_F(LineSupervision, nine_scattered_misses_are_forgiven_and_the_tenth_an_hour_later_ends_the_call) {
    door_serial_open(1);
    for (int miss = 1; miss <= 9; ++miss) {
        run_minutes(machine(), 1);
        miss_one_sample(line());
        EXPECT_EQ(carrier_supervision.carrier_misses, miss);
    }
    run_minutes(machine(), 60);
    EXPECT_EQ(door_state.carrier_lost, 0);
    EXPECT_EQ(door_state.exit_requested, 0);
    EXPECT_EQ(carrier_supervision.carrier_misses, 9);

    miss_one_sample(line());
    EXPECT_EQ(door_state.carrier_lost, 1);
    EXPECT_EQ(door_state.exit_requested, 1);
}

// DTR low for 2 s, up again for 1 s, then "ATH1" and CR written one byte at a time: each THR
// write waits for a line status read that shows THR empty.
TEST_F(LineSupervision, off_hook_drops_dtr_raises_it_and_sends_ath1_one_byte_at_a_time) {
    for (const pc::UartModel model : {pc::UartModel::uart8250, pc::UartModel::uart16550a}) {
        SCOPED_TRACE(model == pc::UartModel::uart8250 ? "8250" : "16550A");
        boot(model);
        door_serial_open(1);
        // held by CTS, then thrown away: the modem hears only the command
        line().set_cts(false);
        door_serial_put_string("queued, never sent");
        run(10 * ms);
        machine().clear_port_log();
        const std::size_t changes_before = line().dtr_changes().size();
        const int64_t start = now();

        door_force_off_hook();
        run(10 * ms);

        const auto& changes = line().dtr_changes();
        ASSERT_EQ(changes.size(), changes_before + 2);
        const pc::TestLine::Change dropped = changes[changes_before];
        const pc::TestLine::Change raised = changes[changes_before + 1];
        EXPECT_FALSE(dropped.on);
        EXPECT_TRUE(raised.on);
        EXPECT_LT(dropped.time_ns - start, 1 * ms);
        EXPECT_GE(raised.time_ns - dropped.time_ns, 2 * s);
        EXPECT_LT(raised.time_ns - dropped.time_ns, 2 * s + 5 * ms);

        EXPECT_EQ(line().received(), "ATH1\r");
        EXPECT_GE(line().sent().front().time_ns - raised.time_ns, 1 * s);
        bool thr_empty_seen = true;
        int writes = 0;
        for (const pc::PortAccess& a : machine().port_log()) {
            if (a.port == 0x3FD && !a.write && (a.value & 0x20)) thr_empty_seen = true;
            if (a.port == 0x3F8 && a.write) {
                EXPECT_TRUE(thr_empty_seen) << "byte " << writes << " written over a full THR";
                thr_empty_seen = false;
                ++writes;
            }
        }
        EXPECT_EQ(writes, 5);
        EXPECT_EQ(serial_port.carrier_watch, 0);
        door_serial_close();
        EXPECT_EQ(serial_port.carrier_watch, 1);
    }
}

}  // namespace
}  // namespace serial_test
