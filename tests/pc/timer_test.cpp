// The 8254's channel 0, the BIOS tick at 0040:006C and the fine reading built on both.
#include "machine_fixture.h"
#include "pc/bios.h"
#include "pc/pit8254.h"

namespace pc::testing {
namespace {

uint16_t latched_count() {
    outb(0x43, 0x00);
    const uint8_t low = inb(0x40);
    const uint8_t high = inb(0x40);
    return static_cast<uint16_t>(high << 8 | low);
}

// The door's fine timer: tick count in the high word, the rising part of the down-count in the
// low word, with a tick that is pending but not yet counted added in.
uint32_t fine_time() {
    cli();
    outb(0x20, 0x0A);
    outb(0x43, 0x00);
    const uint8_t irr = inb(0x20);
    const uint8_t count_low = inb(0x40);
    const uint8_t count_high = inb(0x40);
    const uint16_t low = static_cast<uint16_t>(0xFFFF - (count_high << 8 | count_low));
    const uint8_t mask = inb(0x21);
    outb(0x21, 0xFF);
    uint16_t high = peek16(0x40, 0x6C);
    outb(0x21, mask);
    sti();
    if ((irr & 1) && low <= 0x00FF) ++high;
    return static_cast<uint32_t>(high) << 16 | low;
}

using TimerTest = MachineTest;

TEST_F(TimerTest, the_tick_count_advances_18_or_19_a_second) {
    uint32_t before = bios::tick_count();
    const uint32_t first = before;
    for (int second = 0; second < 60; ++second) {
        machine().advance(seconds);
        const uint32_t now = bios::tick_count();
        EXPECT_TRUE(now - before == 18 || now - before == 19) << "second " << second << ": " << now - before;
        before = now;
    }
    // 60 s at 1193182 / 65536 Hz is 1092.4 ticks
    EXPECT_NEAR(static_cast<double>(before - first), 1092.4, 1.0);
}

TEST_F(TimerTest, the_count_starts_at_the_time_of_day_and_wraps_to_0_at_0x1800b0_setting_the_midnight_flag) {
    MachineConfig config = test_config();
    config.start = {1993, 6, 15, 0, 0, 0};
    boot(std::move(config));
    EXPECT_EQ(bios::tick_count(), 0u) << "midnight is tick 0";

    config = test_config();
    config.start = {1993, 6, 15, 23, 59, 59};
    boot(std::move(config));
    const uint32_t start = bios::tick_count();
    ASSERT_EQ(start, 86399ull * 1193182 / 65536);
    const int64_t tick_ns = machine().pit().period_ns();
    machine().advance(tick_ns / 2);
    for (uint32_t expected = start + 1; expected < 0x1800B0; ++expected) {
        machine().advance(tick_ns);
        ASSERT_EQ(bios::tick_count(), expected);
        ASSERT_EQ(peek8(0x40, 0x70), 0);
    }
    machine().advance(tick_ns);
    EXPECT_EQ(bios::tick_count(), 0u) << "0x1800B0 is never shown";
    EXPECT_EQ(peek8(0x40, 0x70), 1);
    machine().advance(10 * tick_ns);
    EXPECT_EQ(bios::tick_count(), 10u);
    EXPECT_EQ(peek8(0x40, 0x70), 1) << "the flag stays until someone reads and clears it";
}

TEST_F(TimerTest, the_count_runs_down_once_per_tick_from_65535) {
    // just after a tick the count is near the top, just before the next one near 0
    const uint32_t tick = bios::tick_count();
    while (bios::tick_count() == tick) {
    }
    const uint16_t early = latched_count();
    EXPECT_GT(early, 65000);
    uint16_t previous = early;
    while (bios::tick_count() == tick + 1) {
        const uint16_t c = latched_count();
        if (bios::tick_count() != tick + 1) break;
        EXPECT_LE(c, previous) << "the count only runs down within a tick";
        previous = c;
    }
    EXPECT_LT(previous, 1000) << "and reaches the bottom before the next tick";
}

TEST_F(TimerTest, a_latched_count_holds_until_both_bytes_are_read_and_a_second_latch_is_ignored) {
    outb(0x43, 0x00);
    const uint8_t low = inb(0x40);
    machine().advance(10 * ms);
    outb(0x43, 0x00);  // ignored: the high byte of the first latch is still unread
    const uint8_t high = inb(0x40);
    const uint16_t first = static_cast<uint16_t>(high << 8 | low);
    machine().advance(ms / 4);
    outb(0x43, 0x00);
    const uint8_t second_low = inb(0x40);
    const uint16_t second = static_cast<uint16_t>(inb(0x40) << 8 | second_low);
    // 10 ms is 11932 counts: the first latch was taken before the wait
    const int moved = (first - second + 65536) % 65536;
    EXPECT_NEAR(moved, 11932 + 298, 20);
}

TEST_F(TimerTest, the_fine_reading_never_goes_backwards_across_tick_boundaries) {
    uint32_t previous = fine_time();
    int tick_crossings = 0;
    for (int i = 0; i < 50000; ++i) {
        const uint32_t now = fine_time();
        ASSERT_GE(now, previous) << "reading " << i << std::hex << ": " << previous << " then " << now;
        if ((now >> 16) != (previous >> 16)) ++tick_crossings;
        previous = now;
    }
    EXPECT_GT(tick_crossings, 5) << "the readings crossed tick boundaries";
    // a delay of 100 ms by the fine timer, as the door's delay does it
    const int64_t start_ns = machine().now_ns();
    const uint32_t target = fine_time() + 100 * 1193;
    while (fine_time() < target) {
    }
    EXPECT_NEAR(static_cast<double>(machine().now_ns() - start_ns), 100.0 * ms, 0.2 * ms);
}

// The chip on its own, far from its load: the conversions between machine time and input clocks
// must stay exact once their plain products no longer fit 64 bits (after about two hours).
TEST(Pit8254Alone, counts_and_edges_stay_exact_however_long_ago_the_count_was_loaded) {
    constexpr int64_t second = 1'000'000'000;
    constexpr int64_t load = 5;
    for (const uint32_t reload : {65536u, 1193u, 3u, 2u}) {
        Pit8254 pit;
        pit.reset(0);
        pit.write(3, 0x34, load);  // channel 0, low then high byte, mode 2
        pit.write(0, static_cast<uint8_t>(reload), load);
        pit.write(0, static_cast<uint8_t>(reload >> 8), load);
        for (const int64_t seconds :
             {int64_t{1}, int64_t{7731}, int64_t{40} * 86400, int64_t{100} * 365 * 86400}) {
            SCOPED_TRACE(::testing::Message()
                         << "reload " << reload << ", " << seconds << " s after the load");
            // a whole number of seconds is a whole number of input clocks
            const int64_t at = load + seconds * second;
            const int64_t clocks = seconds * Pit8254::input_hz;
            EXPECT_EQ(pit.count_at(at), static_cast<uint16_t>(reload - clocks % reload));
            pit.advance(at);
            const int64_t edge = pit.next_event_ns();
            ASSERT_GT(edge, at);
            EXPECT_LE(edge - at, pit.period_ns() + 1);
            // the edge is the first instant of a new period: the count is back at the top there
            // and was at its last step the nanosecond before
            EXPECT_EQ(pit.count_at(edge), static_cast<uint16_t>(reload));
            EXPECT_EQ(pit.count_at(edge - 1), 1);
            EXPECT_TRUE(pit.advance(edge));
        }
    }
}

}  // namespace
}  // namespace pc::testing
