// The simulated clock's calendar: the wall time DOS reports as the machine runs.
#include "pc/clock.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

// Starts a SimulatedClock at a calendar time, moves it by nanoseconds, and checks the date, time
// and weekday it then gives; a second test checks that a jump into the past is ignored.
TEST(SimulatedClock, wall_time_follows_machine_time_across_days_months_and_leap_years) {
    struct Case {
        WallTime start;
        int64_t after_s;
        WallTime want;
        int weekday;
    };
    // Weekdays count from Sunday as 0, so Tuesday 15 June 1993 is 2.
    const Case cases[] = {
        {{1993, 6, 15, 10, 0, 0}, 0, {1993, 6, 15, 10, 0, 0}, 2},
        {{1993, 12, 31, 23, 59, 59}, 1, {1994, 1, 1, 0, 0, 0}, 6},
        {{2000, 2, 28, 12, 0, 0}, 86400, {2000, 2, 29, 12, 0, 0}, 2},  // 2000 is a leap year
        {{1900, 2, 28, 12, 0, 0}, 86400, {1900, 3, 1, 12, 0, 0}, 4},   // 1900 is not
        {{2024, 2, 29, 23, 0, 0}, 3600 * 25, {2024, 3, 2, 0, 0, 0}, 6},
        {{1999, 12, 31, 0, 0, 0}, 86400LL * 366, {2000, 12, 31, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SimulatedClock clock(c.start);
        // The extra quarter second must show up as 25 hundredths and leave the whole seconds
        // alone.
        clock.jump_to(c.after_s * 1'000'000'000 + 250'000'000);
        int hundredths = 0;
        const WallTime w = clock.wall(clock.now_ns(), hundredths);
        EXPECT_EQ(w.year, c.want.year) << c.start.year << "+" << c.after_s;
        EXPECT_EQ(w.month, c.want.month) << c.start.year << "+" << c.after_s;
        EXPECT_EQ(w.day, c.want.day) << c.start.year << "+" << c.after_s;
        EXPECT_EQ(w.hour, c.want.hour);
        EXPECT_EQ(w.minute, c.want.minute);
        EXPECT_EQ(w.second, c.want.second);
        EXPECT_EQ(hundredths, 25);
        EXPECT_EQ(weekday_of(w.year, w.month, w.day), c.weekday);
    }
}

TEST(SimulatedClock, never_moves_backwards) {
    SimulatedClock clock({});
    clock.spend(500);
    // Jumps name an absolute time: 100 is already past at 500 and does nothing, while 900 gives
    // 900, not 1400.
    clock.jump_to(100);
    EXPECT_EQ(clock.now_ns(), 500);
    clock.jump_to(900);
    EXPECT_EQ(clock.now_ns(), 900);
}

}  // namespace
}  // namespace pc
