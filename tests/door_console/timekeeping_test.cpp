#include <cstring>
#include <vector>

#include "console_fixture.h"
#include "door/base/delay.h"
#include "pc/internal.h"

namespace door_console_test {
namespace {

// The default date matters as well: the 10:00:59 test below expects it back as "06/15/93".
pc::WallTime at_time(int hour, int minute, int second, int year = 1993, int month = 6, int day = 15) {
    pc::WallTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

uint16_t image_word(const uint8_t* image, int offset) {
    // Low byte first; the shift binds tighter than the |, so bytes 0x34 0x12 give 0x1234.
    return static_cast<uint16_t>(image[offset] | image[offset + 1] << 8);
}

// ---- clock texts ----

TEST_F(ConsoleTest, clock_texts_are_two_digits_each_from_the_dos_clock) {
    struct Case {
        pc::WallTime at;
        const char* time;
        const char* date;
    };
    const Case cases[] = {
        {at_time(23, 59, 59, 1999, 12, 31), "23:59:59", "12/31/99"},
        {at_time(0, 0, 0, 2000, 1, 1), "00:00:00", "01/01/00"},
        {at_time(9, 5, 7, 1993, 6, 15), "09:05:07", "06/15/93"},
        {at_time(14, 30, 0, 2026, 2, 3), "14:30:00", "02/03/26"},
    };
    for (const Case& c : cases) {
        boot(c.at);
        // Eight characters and the terminator. Filling the buffer with 'x' first keeps leftover
        // zeros from standing in for a terminator that was never written.
        char time[9];
        char date[9];
        std::memset(time, 'x', sizeof time);
        std::memset(date, 'x', sizeof date);
        door_time_string(time);
        door_date_string(date);
        EXPECT_STREQ(time, c.time);
        EXPECT_STREQ(date, c.date);
    }
}

TEST_F(ConsoleTest, minutes_of_reads_hours_and_minutes_around_any_third_character) {
    struct Case {
        const char* text;
        int16_t minutes;
    };
    // Hours come from the first two characters and minutes from the text after the third, whatever
    // the third is. So "9:05" still gives 545: "9:" reads as 9, the '0' is skipped and "5" is
    // left, 9 * 60 + 5. Reading stops at a character that is no digit ("07:5x" is 7 * 60 + 5 =
    // 425), and a negative hour counts as 0, so "-1:30" is 30 and not -30.
    const Case cases[] = {
        {"10:30", 630}, {"10x30", 630}, {"00:00", 0},   {"23:59:59", 1439},
        {" 9:05", 545}, {"9:05", 545},  {"07:5x", 425}, {"ab:cd", 0},
        {"12", 720},    {"", 0},        {" 8: 7", 487}, {"-1:30", 30},
    };
    for (const Case& c : cases) EXPECT_EQ(door_minutes_of(c.text), c.minutes) << '"' << c.text << '"';
}

// ---- the time check ----

TEST_F(ConsoleTest, start_at_10_00_59_with_5_minutes_fails_the_check_first_at_10_06_00) {
    boot(at_time(10, 0, 59));
    door_state.minutes_available = 5;
    door_start_stamp();
    EXPECT_STREQ(door_state.start_time, "10:00:59");
    EXPECT_STREQ(door_state.start_date, "06/15/93");

    // Minutes used are differences between clock minutes, with the seconds ignored, so one second
    // from 10:00:59 to 10:01:00 already counts as a full minute.
    machine().advance(1 * seconds);
    EXPECT_EQ(door_minutes_used(), 1);
    EXPECT_STREQ(door_state.time_now, "10:01:00");

    // Five minutes are used and 0 are left here. Zero is still within the allowance; the call ends
    // when the count goes below it.
    machine().advance(299 * seconds + 900 * ms);  // 10:05:59.9
    door_check_time();
    EXPECT_EQ(door_state.time_expired, 0);
    EXPECT_EQ(door_state.exit_requested, 0);
    EXPECT_EQ(image_word(image(), 109), 0);

    machine().advance(200 * ms);  // 10:06:00.1
    door_check_time();
    EXPECT_EQ(door_minutes_left(), -1);
    EXPECT_EQ(door_state.time_expired, 1);
    EXPECT_EQ(door_state.exit_requested, 1);
    // -1 minutes left, stored in the image as a 16-bit two's complement word.
    EXPECT_EQ(image_word(image(), 109), 0xFFFF);
}

TEST_F(ConsoleTest, minutes_used_keep_counting_across_midnight) {
    boot(at_time(23, 58, 0));
    door_state.minutes_available = 10;
    door_start_stamp();
    // 23:58 to 00:03 is 5 minutes used, although the clock reading has become smaller; 10 - 5
    // leaves the 5 expected in the image.
    machine().advance(5 * 60 * seconds);
    EXPECT_EQ(door_minutes_used(), 5);
    EXPECT_STREQ(door_state.time_now, "00:03:00");
    door_check_time();
    EXPECT_EQ(image_word(image(), 109), 5);
    EXPECT_EQ(door_state.exit_requested, 0);
}

TEST_F(ConsoleTest, the_check_keeps_the_minutes_left_only_in_a_newer_pcboard_image) {
    struct Case {
        DropFileKind kind;
        uint16_t old_layout;
    };
    // Each case misses one condition: the first has the right kind but the old layout, the other
    // two have another kind of drop file. The bytes at 109 and 110 must then keep their blanks.
    for (const Case c :
         {Case{DropFileKind::pcboard, 1}, Case{DropFileKind::callinfo, 0}, Case{DropFileKind::door_sys, 0}}) {
        boot();
        door_state.drop_file_kind = c.kind;
        door_state.pcboard_old_layout = c.old_layout;
        door_start_stamp();
        door_check_time();
        EXPECT_EQ(image()[109], ' ');
        EXPECT_EQ(image()[110], ' ');
    }
    // a short image has no field to keep
    boot();
    // The word occupies bytes 109 and 110, and a size of 110 ends at byte 109. Half a field must
    // not be written, so the low byte stays blank too. The kind is left at the start-up default,
    // with which the tests above do get the word stored.
    door_state.drop_image_size = 110;
    door_start_stamp();
    door_check_time();
    EXPECT_EQ(image()[109], ' ');
}

// ---- start-up adjustments ----

struct EventCase {
    // Also becomes the googletest case name, so it must be unique and hold just letters, digits
    // and underscores.
    const char* name;
    const char* event_time;
    int16_t available;
    uint16_t active;
    uint16_t slide;
    DropFileKind kind;
    uint16_t old_layout;
    int16_t expected;
    bool warned;
};
// googletest finds this overload through the parameter's namespace and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

class EventAdjustment : public ConsoleTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventAdjustment, cuts_the_time_to_the_event_and_warns_once) {
    const EventCase& c = GetParam();
    std::strcpy(door_state.event_time, c.event_time);
    door_state.minutes_available = c.available;
    door_state.event_active = c.active;
    door_state.event_slide = c.slide;
    door_state.drop_file_kind = c.kind;
    door_state.pcboard_old_layout = c.old_layout;
    // The credit must be moved to time_credit_saved and cleared in every case, including those
    // where the event changes nothing.
    door_state.time_credit = 15;
    door_start_stamp();

    door_event_adjust();

    EXPECT_EQ(door_state.minutes_available, c.expected);
    EXPECT_EQ(door_state.time_credit_saved, 15);
    EXPECT_EQ(door_state.time_credit, 0);
    int warnings = 0;
    // trimmed_row counts rows from 1 and cell_attr from 0, hence the row - 1. Scanning the rows
    // and counting matches also catches a warning printed twice.
    for (int row = 1; row <= 23; ++row) {
        const std::string text = trimmed_row(row);
        if (text == "Warning, Time adjusted due to upcoming event!") {
            ++warnings;
            EXPECT_EQ(machine().cell_attr(row - 1, 0), 0x0C);  // bright red
        }
    }
    EXPECT_EQ(warnings, c.warned ? 1 : 0);
}

// The expected values rest on a start at 10:00, so 10:30 is 30 minutes away. An event at 09:00 is
// taken as tomorrow's, 23 * 60 = 1380 minutes away: 1380 available minutes fit exactly and give no
// warning, 1381 are cut by one and do. 0xFFFE has bit 0 clear, so it means neither active nor
// sliding.
const EventCase event_cases[] = {
    {"half_an_hour_away", "10:30", 60, 1, 0, DropFileKind::pcboard, 0, 30, true},
    {"more_time_than_needed_is_kept", "10:30", 20, 1, 0, DropFileKind::pcboard, 0, 20, false},
    {"exactly_the_time_to_the_event", "10:30", 30, 1, 0, DropFileKind::pcboard, 0, 30, false},
    {"sliding_event", "10:30", 60, 1, 1, DropFileKind::pcboard, 0, 60, false},
    {"inactive_event", "10:30", 60, 0, 0, DropFileKind::pcboard, 0, 60, false},
    {"only_bit_0_counts", "10:30", 60, 0xFFFE, 0xFFFE, DropFileKind::pcboard, 0, 60, false},
    {"slide_bit_0_only", "10:30", 60, 1, 2, DropFileKind::pcboard, 0, 30, true},
    {"old_layout", "10:30", 60, 1, 0, DropFileKind::pcboard, 1, 60, false},
    {"text_drop_file", "10:30", 60, 1, 0, DropFileKind::callinfo, 0, 60, false},
    {"event_earlier_today_is_23_hours_away", "09:00", 1380, 1, 0, DropFileKind::pcboard, 0, 1380, false},
    {"beyond_23_hours", "09:00", 1381, 1, 0, DropFileKind::pcboard, 0, 1380, true},
    {"event_at_the_start_minute", "10:00", 60, 1, 0, DropFileKind::pcboard, 0, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Events, EventAdjustment, ::testing::ValuesIn(event_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, an_event_at_the_start_minute_ends_the_call_at_the_next_minute) {
    std::strcpy(door_state.event_time, "10:00");
    door_state.event_active = 1;
    door_start_stamp();
    door_event_adjust();
    // The adjustment left 0 minutes, which the check still accepts within the starting minute; 60
    // seconds later the count is -1 and the call ends.
    door_check_time();
    EXPECT_EQ(door_state.exit_requested, 0);
    machine().advance(60 * seconds);
    door_check_time();
    EXPECT_EQ(door_state.time_expired, 1);
}

TEST_F(ConsoleTest, old_layout_minutes_are_counted_from_the_logon) {
    struct Case {
        pc::WallTime now;
        const char* logon;
        int16_t allowed;
        int16_t expected;
    };
    // Expected is allowed minus the minutes since logon: 09:45 to 10:00 takes 15 of 60, and 23:50
    // to 00:10 takes 20 across midnight. The third case has used 180 of 60, and the overdrawn -120
    // is kept rather than raised to 0.
    for (const Case c : {Case{at_time(10, 0, 0), "09:45", 60, 45}, Case{at_time(0, 10, 30), "23:50", 60, 40},
                         Case{at_time(12, 0, 0), "09:00", 60, -120}}) {
        boot(c.now);
        door_state.pcboard_old_layout = 1;
        std::strcpy(door_state.logon_time, c.logon);
        door_state.minutes_allowed = c.allowed;
        door_minutes_available_from_logon();
        EXPECT_EQ(door_state.minutes_available, c.expected) << c.logon;
    }
}

TEST_F(ConsoleTest, drop_put_word_stores_little_endian) {
    door_drop_put_word(0x1234, 78);
    EXPECT_EQ(image()[78], 0x34);
    EXPECT_EQ(image()[79], 0x12);
    door_drop_put_word(0xABCD, 142);
    EXPECT_EQ(image_word(image(), 142), 0xABCD);
    // Offset 142 holds the last word that fits. A write at 143 must be dropped whole, leaving the
    // 0xAB that the previous call put there as its high byte.
    door_drop_put_word(0x1111, 143);  // the field would run past the image
    EXPECT_EQ(image()[143], 0xAB);
}

// ---- inactivity ----

TEST_F(ConsoleTest, no_key_for_130_s_rings_one_bell_and_a_key_restarts_the_count) {
    start_call(Connection::carrier);
    // An idle minute lasts about 61.6 seconds here, so 62 seconds is just past the first. The
    // first bell comes with the second idle minute, near 123 seconds, which the 130 seconds
    // reached below include.
    machine().advance(62 * seconds);
    EXPECT_EQ(tick_state.idle_minutes, 1);
    EXPECT_EQ(door_state.status_redraw, 1);  // the clock is shown again each idle minute
    machine().advance(68 * seconds);
    EXPECT_EQ(bells_sent(), 1);

    sysop_presses(scan::a, 'a');
    EXPECT_EQ(door_get_local_key(), 'a');
    // 120 seconds after the key is short of the next bell and 125 is past it. bells_sent is a
    // running total, so it goes from 1 to 2.
    machine().advance(120 * seconds);
    EXPECT_EQ(bells_sent(), 1);
    machine().advance(5 * seconds);
    EXPECT_EQ(bells_sent(), 2);
    EXPECT_EQ(door_state.exit_requested, 0);
}

TEST_F(ConsoleTest, keys_every_100_s_never_ring_a_bell) {
    start_call(Connection::carrier);
    // The six gaps add up to 600 seconds, well beyond the five idle minutes that end a call, yet
    // each gap is shorter than the time to the first bell.
    for (int i = 0; i < 6; ++i) {
        machine().advance(100 * seconds);
        sysop_presses(scan::a, 'a');
        ASSERT_EQ(door_get_local_key(), 'a');
    }
    EXPECT_EQ(bells_sent(), 0);
    EXPECT_EQ(door_state.exit_requested, 0);
}

TEST_F(ConsoleTest, a_callers_ctrl_s_that_is_not_delivered_still_resets_the_count) {
    start_call(Connection::carrier);
    const int64_t t0 = machine().now_ns();
    // The bytes are scheduled ahead at absolute times, 100 to 600 seconds after the start, so one
    // long advance covers them all. 0x13 is Ctrl-S; the receive count of 0 below shows that it was
    // not passed on as input.
    for (int i = 1; i <= 6; ++i) caller().send_at(t0 + i * 100 * seconds, "\x13");
    machine().advance(610 * seconds);
    EXPECT_EQ(door_serial_rx_count(), 0);
    EXPECT_EQ(bells_sent(), 0);
    EXPECT_EQ(door_state.keyboard_timed_out, 0);
    EXPECT_EQ(door_state.exit_requested, 0);
}

struct TimeoutCase {
    const char* name;
    Connection connection;
    int caller_bells;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyboardTimeout : public ConsoleTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(KeyboardTimeout, five_idle_minutes_end_the_call_after_three_warning_bells) {
    start_call(GetParam().connection);
    // No key is pressed in this test; the idle count runs from the start of the call. Five idle
    // minutes of about 61.6 seconds make 308, which the limits below enclose. The 10 ms steps keep
    // the measured end close to the real one.
    const int64_t last_key = machine().now_ns();
    ASSERT_TRUE(
        machine().advance_until([] { return door_state.exit_requested == 1; }, 400 * seconds, 10 * ms));
    const double after_s = (machine().now_ns() - last_key) / 1e9;
    EXPECT_GE(after_s, 307.0);
    EXPECT_LT(after_s, 308.5);
    EXPECT_EQ(door_state.keyboard_timed_out, 1);
    EXPECT_EQ(tick_state.idle_minutes, 5);

    // the final bell is for the sysop only
    ASSERT_EQ(bells_sent(), GetParam().caller_bells);
    std::vector<double> bell_s;
    for (const auto& sent : caller().sent()) {
        if (sent.byte == 7) bell_s.push_back((sent.time_ns - last_key) / 1e9);
    }
    // A local caller is sent no bells, so the list stays empty and there is no spacing to check.
    if (!bell_s.empty()) {
        EXPECT_GE(bell_s[0], 122.0);
        EXPECT_LT(bell_s[0], 123.5);
        EXPECT_NEAR(bell_s[1] - bell_s[0], 61.6, 0.1);
        EXPECT_NEAR(bell_s[2] - bell_s[1], 61.6, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, KeyboardTimeout,
                         ::testing::Values(TimeoutCase{"with_carrier", Connection::carrier, 3},
                                           TimeoutCase{"local_caller", Connection::local_caller, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller's carrier drops at a chosen machine time.
class CarrierDropAt : public pc::internal::Device {
  public:
    CarrierDropAt(pc::TestLine& line, int64_t at_ns) : line_(line), at_ns_(at_ns) {}
    void advance(int64_t now_ns) override {
        if (!dropped_ && now_ns >= at_ns_) {
            dropped_ = true;
            line_.set_dcd(false);
        }
    }
    int64_t next_event_ns() const override { return dropped_ ? pc::never_ns : at_ns_; }
    int64_t due_ns() const override { return next_event_ns(); }

  private:
    pc::TestLine& line_;
    int64_t at_ns_;
    bool dropped_ = false;
};

// When the bells went to the caller and when the call was ended, from the start of the call.
struct CallEnding {
    std::vector<int64_t> bells_ns;
    int64_t ended_ns = 0;
    uint64_t owed_ticks = 0;  // ticks the machine served after sleeping through them
};

TEST_F(ConsoleTest, at_a_prompt_the_bells_the_time_out_and_carrier_loss_come_at_most_half_a_second_late) {
    // Each ending twice from the same fresh machine: once with the CPU halted, every tick served as
    // it falls due, and once with the door waiting at a key, where the machine may sleep through
    // up to nine ticks and serve them after.
    struct Case {
        const char* what;
        int64_t carrier_drop_ns;  // from the start of the call; 0: the carrier stays
    };
    for (const Case c : {Case{"five idle minutes", 0}, Case{"carrier loss", 3 * seconds + 123 * ms}}) {
        CallEnding endings[2];
        for (int waiting = 0; waiting < 2; ++waiting) {
            boot();
            start_call(Connection::carrier);
            const int64_t start = machine().now_ns();
            CarrierDropAt drop(caller(), start + c.carrier_drop_ns);
            if (c.carrier_drop_ns != 0) pc::internal::attach_device(&drop);
            const uint64_t owed_before = machine().idle_stats().owed_ticks;
            if (waiting) {
                ASSERT_EQ(door_wait_key(), 1) << c.what;
            } else {
                ASSERT_TRUE(machine().advance_until([] { return door_state.exit_requested == 1; },
                                                    400 * seconds, 100'000))
                    << c.what;
            }
            CallEnding& e = endings[waiting];
            e.ended_ns = machine().now_ns() - start;
            e.owed_ticks = machine().idle_stats().owed_ticks - owed_before;
            for (const auto& sent : caller().sent())
                if (sent.byte == 7) e.bells_ns.push_back(sent.time_ns - start);
            if (c.carrier_drop_ns != 0) pc::internal::detach_device(&drop);
            EXPECT_EQ(door_state.carrier_lost, c.carrier_drop_ns != 0 ? 1 : 0) << c.what;
        }
        const CallEnding& served = endings[0];
        const CallEnding& slept = endings[1];
        EXPECT_EQ(served.owed_ticks, 0u) << c.what;
        EXPECT_GT(slept.owed_ticks, 0u) << c.what << ": the waiting door never slept through a tick";
        // the halted CPU sees the end within its 100 us steps
        EXPECT_GE(slept.ended_ns, served.ended_ns - 100'000) << c.what;
        EXPECT_LT(slept.ended_ns - served.ended_ns, 500 * ms) << c.what;
        ASSERT_EQ(slept.bells_ns.size(), served.bells_ns.size()) << c.what;
        for (std::size_t i = 0; i < served.bells_ns.size(); ++i) {
            EXPECT_GE(slept.bells_ns[i], served.bells_ns[i]) << c.what << ", bell " << i;
            EXPECT_LT(slept.bells_ns[i] - served.bells_ns[i], 500 * ms) << c.what << ", bell " << i;
        }
    }
}

TEST_F(ConsoleTest, during_the_shell_the_idle_count_stands_still_and_resumes_after) {
    start_call(Connection::carrier);
    machine().advance(100 * seconds);
    // A copy taken after 100 idle seconds, to compare with the live counters once the shell has
    // run.
    const TickState before = tick_state;
    const uint32_t bios_ticks = pc::bios::tick_count();

    const ShellContext context = door_shell_prepare();
    machine().advance(600 * seconds);
    EXPECT_EQ(tick_state.idle_minutes, before.idle_minutes);
    EXPECT_EQ(tick_state.idle_seconds, before.idle_seconds);
    EXPECT_EQ(bells_sent(), 0);
    EXPECT_EQ(door_state.exit_requested, 0);
    // the BIOS still counts every tick
    EXPECT_NEAR(static_cast<double>(pc::bios::tick_count() - bios_ticks), 600 * 18.2065, 2);

    door_shell_resume(context.attribute);
    // The 100 seconds from before the shell still count: 121 in total is just short of the first
    // bell, and 3 more pass it. Had the shell reset the count, no bell would be due yet.
    machine().advance(21 * seconds);
    EXPECT_EQ(bells_sent(), 0);
    machine().advance(3 * seconds);
    EXPECT_EQ(bells_sent(), 1);
}

// The sysop's shell is a program the door runs: a caller who waited through it has five idle
// minutes afresh, not what was left of them before (the shell is started here without the F5 key,
// whose own press would restart the count).
TEST_F(ConsoleTest, after_the_shell_the_caller_has_five_idle_minutes_afresh) {
    pc::test::set_env("COMSPEC", scratch.shell("shell", {0, "", 0}));
    start_call(Connection::carrier);
    machine().advance(290 * seconds);
    ASSERT_EQ(tick_state.idle_minutes, 4);
    const int bells_before = bells_sent();

    door_shell();
    const int64_t back = machine().now_ns();
    ASSERT_TRUE(
        machine().advance_until([] { return door_state.exit_requested == 1; }, 400 * seconds, 10 * ms));
    EXPECT_EQ(door_state.keyboard_timed_out, 1);
    EXPECT_GE((machine().now_ns() - back) / 1e9, 306.0);
    EXPECT_EQ(bells_sent() - bells_before, 3);
}

TEST_F(ConsoleTest, after_carrier_loss_the_hook_rings_and_counts_nothing) {
    start_call(Connection::carrier);
    caller().set_dcd(false);
    ASSERT_TRUE(machine().advance_until([] { return door_state.carrier_lost == 1; }, 6 * seconds));
    // Copied only once the loss has been noticed, because the counters may still move until then.
    // The 400 seconds that follow would otherwise be enough for a full keyboard timeout.
    const TickState at_loss = tick_state;
    machine().advance(400 * seconds);
    EXPECT_EQ(tick_state.idle_minutes, at_loss.idle_minutes);
    EXPECT_EQ(tick_state.tick_count, at_loss.tick_count);
    EXPECT_EQ(door_state.keyboard_timed_out, 0);
    EXPECT_EQ(bells_sent(), 0);
}

TEST_F(ConsoleTest, idle_reset_inside_an_interrupt_routine_leaves_interrupts_off) {
    tick_state.idle_minutes = 3;
    pc::cli();
    // The reset must leave the interrupt flag as it found it. Enabling interrupts unconditionally
    // would pass the second half of this test but fail here, where the caller has them off.
    door_idle_reset();
    EXPECT_FALSE(pc::interrupts_enabled());
    pc::sti();
    EXPECT_EQ(tick_state.idle_minutes, 0);
    door_idle_reset();
    EXPECT_TRUE(pc::interrupts_enabled());
}

// ---- fine timer and delays ----

TEST_F(ConsoleTest, delays_wait_at_least_the_milliseconds_asked_and_less_than_one_more) {
    struct Case {
        pc::WallTime start;
        uint16_t delay_ms;
    };
    const Case cases[] = {
        {at_time(10, 0, 0), 1},
        {at_time(10, 0, 0), 55},
        {at_time(10, 0, 0), 200},
        {at_time(10, 0, 0), 1000},
        // the low word of the BIOS tick count wraps at 00:59:59.6
        {at_time(0, 59, 59), 1000},
        // the BIOS tick count starts again at midnight
        {at_time(23, 59, 59), 2000},
    };
    for (const Case& c : cases) {
        boot(c.start);
        // Moves the start away from the boot moment, so the delay does not begin exactly there.
        machine().advance(3 * ms);
        const int64_t before = machine().now_ns();
        door_delay_ms(c.delay_ms);
        const int64_t waited_ns = machine().now_ns() - before;
        EXPECT_GE(waited_ns, c.delay_ms * ms)
            << c.delay_ms << " ms at " << c.start.hour << ":" << c.start.minute;
        EXPECT_LT(waited_ns, (c.delay_ms + 1) * ms)
            << c.delay_ms << " ms at " << c.start.hour << ":" << c.start.minute;
    }
}

TEST_F(ConsoleTest, delay_in_seconds_is_a_delay_of_that_many_thousand_milliseconds) {
    // 66 seconds are 66000 ms, more than 16 bits hold; cut to 16 bits they would become a wait of
    // 464 ms. The upper limit allows 2 ms of overrun per second.
    for (uint16_t s : {1, 2, 66}) {
        boot();
        const int64_t before = machine().now_ns();
        door_delay_s(s);
        const int64_t waited_ns = machine().now_ns() - before;
        EXPECT_GE(waited_ns, s * seconds) << s;
        EXPECT_LT(waited_ns, s * seconds + 2 * s * ms) << s;
    }
}

TEST_F(ConsoleTest, fine_time_rises_at_the_timer_rate_through_every_tick) {
    const int64_t start = machine().now_ns();
    uint32_t previous = fine_time();
    const uint32_t first = previous;
    int readings = 0;
    // Nothing in the loop advances the machine, so it ends only because taking a reading itself
    // uses simulated time. Two seconds span about 36 timer ticks, and a reading that fell back at
    // one of them would fail the assertion.
    while (machine().now_ns() - start < 2 * seconds) {
        const uint32_t now = fine_time();
        ASSERT_GE(now, previous) << "reading " << readings;
        previous = now;
        ++readings;
    }
    EXPECT_GT(readings, 1000);
    EXPECT_NEAR(static_cast<double>(previous - first), 2 * 1'193'182.0, 2'000.0);
}

TEST_F(ConsoleTest, fine_time_counts_a_tick_that_the_bios_has_not_counted_yet) {
    machine().advance(10 * ms);
    pc::cli();
    // hold the tick back: wait with interrupts off until the timer has just asked for one
    const uint16_t ticks_before = pc::peek16(0x40, 0x6C);
    for (;;) {
        // 50 microseconds per step, so the request is noticed soon after it is raised. That is
        // about 60 timer counts, within the 0xFF allowed for the low word below.
        machine().advance(50'000);
        // 0x0A makes the interrupt controller return its request register on the next read; bit 0
        // is the timer's line, pending while interrupts are off.
        pc::outb(0x20, 0x0A);
        if (pc::inb(0x20) & 0x01) break;
    }
    const uint32_t reading = fine_time();  // enables interrupts at its end: the BIOS counts now
    // The upper 16 bits are the tick count and the lower 16 the timer counts within the tick. The
    // pending tick must already be included; without it, the reading would drop by nearly a whole
    // tick. The cast keeps the comparison right when the tick word wraps.
    EXPECT_EQ(reading >> 16, static_cast<uint16_t>(ticks_before + 1));
    EXPECT_LE(reading & 0xFFFF, 0x00FFu);
    // The tick has now moved from pending to counted, and that change must not make time run
    // backwards.
    EXPECT_GE(fine_time(), reading);
}

}  // namespace
}  // namespace door_console_test
