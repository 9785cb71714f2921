// Whole calls: door start-up from a real drop file draws the status rows, the sysop's keys act on
// them, and the ways the console ends a call reach the caller through shut-down.
#include "console_fixture.h"
#include "door/call/lifecycle.h"
#include "door_call/drop_builders.h"

namespace door_console_test {
namespace {

using door_test::callinfo_file;
using door_test::generic_file;
using door_test::pcboard_sys_image;
using door_test::users_record;

// These tests write a drop file to a scratch directory, run the real start-up on it and then check
// the screen rows, the keys and what the caller receives. The door keeps its state in one shared
// door_state, so the fixture resets it before each test, and start() sets the USERS flag before it
// calls door_startup. CallEnd takes the same path for three ways a call can end: it waits in
// door_wait_key, calls door_shutdown, and only then reads the caller's output and the drop file.
constexpr char product[] = "QUARVEL Tape Door 1.0";

// The row adds up to 80 columns: the left part takes 45, the help text reaches 55 and is padded to
// 58, and the product's 21 characters and a blank fill the rest.
std::string main_row25(const std::string& left) {
    return fit(fit(left, 45) + "ALT-H=Help", 58) + product + " ";
}

class CallTest : public ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // start-up fills the state from the drop file alone
        door_state_reset();
    }

    // Starts the door on `drop_file` (and the USERS file when given), as the quarvel build does.
    void start(const std::string& drop_name, std::string_view drop_bytes, std::string_view users = {}) {
        drop_path_ = scratch.file(drop_name, drop_bytes);
        std::string users_path;
        if (!users.empty()) {
            users_path = scratch.file("USERS", users);
            door_state.use_users_file = 1;
        }
        first_ = drop_path_;
        second_ = users_path;
        door_startup(first_.data(), users.empty() ? nullptr : second_.data(), nullptr);
    }

    std::string drop_file_now() { return scratch.read(drop_path_); }

    std::string drop_path_;
    std::string first_, second_;
};

// Puts the record at its 1-based place: for number 3, two fillers come first. Their different name
// shows up on the status row if the wrong record is read.
std::string users_file_with(int record_number, const door_test::UsersRecord& record) {
    std::string file;
    for (int n = 1; n < record_number; ++n) file += users_record().name("SOMEONE ELSE").text();
    return file + record.text();
}

TEST_F(CallTest, pcboard_caller_with_users_record_on_the_status_rows) {
    start("PCBOARD.SYS", pcboard_sys_image().record(3).node(1).printer(true).text(),
          users_file_with(3, users_record()));

    // 68 columns of caller text and 12 of times make up the 80.
    ExpectedRow row24 = expected_row(fit("1 (2400) JOHN PUBLIC - SPRINGFIELD, IL", 68) + "10:00 10:00 ");
    paint(row24, 1, 2, 0x0B);
    expect_row(24, row24);
    expect_row(25, expected_row(main_row25("06/15/93  Sec=110          (P)")));
}

TEST_F(CallTest, users_record_one_is_shown_as_sysop) {
    start("PCBOARD.SYS", pcboard_sys_image().record(1).node(12).text(), users_file_with(1, users_record()));

    ExpectedRow row24 = expected_row(fit("12 (2400) SYSOP - SPRINGFIELD, IL", 68) + "10:00 10:00 ");
    // The painted stretch grows with the node number: its end is 3 for two digits and 2 for one.
    paint(row24, 1, 3, 0x0B);
    expect_row(24, row24);
    expect_row(25, expected_row(main_row25("06/15/93  Sec=110")));
}

TEST_F(CallTest, generic_caller_has_no_speed_no_level_and_the_flags_as_set) {
    // Queued before start-up, because this drop file has no name and start-up waits for the caller
    // to type one. The name comes back in capitals.
    caller().send_at(100 * ms, "john smith\r");
    start("GENERIC.SYS", generic_file().text());
    ASSERT_STREQ(door_state.caller_name, "JOHN SMITH");

    // a text drop file's logon is the door's start
    expect_row(24, expected_row(fit("   JOHN SMITH", 68) + "10:00 10:00 "));
    expect_row(25, expected_row(main_row25("06/15/93")));

    EXPECT_EQ(door_sysop_key(code_of(scan::f7)), 1);
    EXPECT_EQ(door_sysop_key(code_of(scan::f3)), 1);
    expect_row(25, expected_row(main_row25("06/15/93          (A)(P)")));
    // The flags have fixed places: (B) is switched on last but appears between the other two.
    EXPECT_EQ(door_sysop_key(code_of(scan::f4)), 1);
    expect_row(25, expected_row(main_row25("06/15/93          (A)(B)(P)")));
}

TEST_F(CallTest, callinfo_caller_shows_the_drop_files_level_and_no_flags) {
    start("CALLINFO.BBS", callinfo_file().line(30, "COM1").text());

    ExpectedRow row24 = expected_row(fit("7 (19200E) JOHN Q PUBLIC - SPRINGFIELD, IL", 68) + "10:00 10:00 ");
    paint(row24, 1, 2, 0x0B);
    expect_row(24, row24);
    expect_row(25, expected_row(main_row25("06/15/93  Sec=110")));
    // F3 is no hot key here: the flags stay off the row
    EXPECT_EQ(door_sysop_key(code_of(scan::f3)), 0);
    // Redraws the row, so that a flag changed without being shown would appear now.
    door_status_refresh();
    expect_row(25, expected_row(main_row25("06/15/93  Sec=110")));
}

// ---- the ways the console ends a call ----

struct EndCase {
    const char* name;
    int16_t minutes_left;
    int64_t f8_at_ns;  // 0: no key at all
    const char* message;
    double earliest_s, latest_s;
};
// Without this, a failing case would be printed as raw bytes instead of its name.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class CallEnd : public CallTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(CallEnd, the_wait_returns_and_shut_down_tells_the_caller_why) {
    const EndCase& c = GetParam();
    // Scheduled ahead, because the wait below does not return until the call ends.
    if (c.f8_at_ns != 0) sysop_presses_at(c.f8_at_ns, scan::f8);
    start("PCBOARD.SYS", pcboard_sys_image().minutes_left(c.minutes_left).text());
    // Read after start-up, so that only the wait is measured, and on the machine's own clock.
    const int64_t started = machine().now_ns();

    EXPECT_EQ(door_wait_key(), 1);
    const double waited_s = (machine().now_ns() - started) / 1e9;
    EXPECT_GE(waited_s, c.earliest_s);
    EXPECT_LT(waited_s, c.latest_s);

    door_shutdown();
    const std::string to_caller = received();
    // The message has to be the last thing sent, right after its colour sequence.
    EXPECT_TRUE(to_caller.ends_with(std::string("\x1b[1;35;40m") + c.message)) << to_caller;
    // the board gets the minutes left as the last check found them
    const std::string file = drop_file_now();
    // ASSERT stops the test here, because the lines below index into the file.
    ASSERT_EQ(file.size(), 144u);
    // The minutes are a signed 16-bit number with the low byte first. The casts to uint8_t keep a
    // byte above 127 from spreading its sign into the high byte.
    const int16_t left =
        static_cast<int16_t>(static_cast<uint8_t>(file[109]) | static_cast<uint8_t>(file[110]) << 8);
    // Whole minutes waited are taken off: 307 seconds turn 60 into 55, 5 seconds leave 60, and 120
    // seconds turn 1 into -1.
    EXPECT_EQ(left, c.minutes_left - static_cast<int16_t>(waited_s / 60));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CallEnd,
    ::testing::Values(
        EndCase{"keyboard_timeout", 60, 0, "\r\n\aAutomatic disconnect, Keyboard Timeout!", 307.0, 308.5},
        EndCase{"sysop_request", 60, 5 * seconds, "\r\n\aSysop has requested your return to the board...",
                4.9, 5.1},
        // a door waiting at a key sleeps through up to nine ticks (0.49 s) between two looks at
        // the clock
        EndCase{"time_expired", 1, 0, "\r\n\a Returning to system, time Expired!", 120.0, 120.6}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace door_console_test
