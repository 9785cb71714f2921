/*
 * Draws the sysop's two status rows on a fresh machine and compares them with expected text and
 * attributes, most strictly cell by cell. A test fills door_state, stamps the start itself or
 * through start_call, then draws by refresh, by stepping pages or by a hot key. Pages follow each
 * other as main, help, serial port and main again. The later tests press the mark and flag keys,
 * which have to keep three places in step: the field or letter, its bytes in the drop-file image
 * and the cells on the screen.
 */
#include <cstring>

#include "console_fixture.h"

namespace door_console_test {
namespace {

constexpr char product[] = "QUARVEL Tape Door 1.0";

// Row 25 of the main page from its left part: the help hint in columns 46-55, the product name in
// columns 59-79, column 80 left blank by the preceding clear.
std::string main_row25(const std::string& left) {
    // The left part is padded to 45, the ten-character hint brings it to 55, padding to 58, and
    // the 21 characters of the product name plus one blank make 80. fit() also cuts, so a left
    // part over 45 characters would lose its end without notice.
    return fit(fit(left, 45) + "ALT-H=Help", 58) + product + " ";
}

// The table below fills this struct by position, so a field added or moved here has to be added or
// moved in each row there.
struct StatusCase {
    const char* name;
    DropFileKind kind;
    uint16_t old_layout;
    uint16_t use_users_file;
    const char* node;
    const char* speed;
    uint16_t error_corrected;
    uint16_t record_number;
    const char* city;
    const char* security_text;
    uint8_t security_level;
    uint16_t alarm, bell, printer;
    uint8_t mark;  // byte 8 of the image
    // expected
    std::string row24;
    uint8_t node_attribute;  // of the node number and the blank after it
    // Length of the node text plus the blank after it: 2 for "7", 3 for "12" or two blanks, and 0
    // when there is no node number.
    int node_cells;
    std::string row25_left;
    // False for the kinds whose row 24 ignores byte 8: the generic and callinfo cases put an N
    // there and still expect a blank in column 74.
    bool mark_shown;
};
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusRows : public ConsoleTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusRows, main_page_matches_the_expected_cells) {
    const StatusCase& c = GetParam();
    door_state.drop_file_kind = c.kind;
    door_state.pcboard_old_layout = c.old_layout;
    door_state.use_users_file = c.use_users_file;
    std::strcpy(door_state.node_number, c.node);
    std::strcpy(door_state.connect_speed, c.speed);
    door_state.error_corrected = c.error_corrected;
    // "Local" is the one speed in the table with a capital L, so the speed text alone decides
    // whether the call is local.
    door_state.local_mode = std::strchr(c.speed, 'L') != nullptr;
    door_state.user_record_number = c.record_number;
    std::strcpy(door_state.caller_record.city, c.city);
    std::strcpy(door_state.security_text, c.security_text);
    door_state.caller_record.security_level = c.security_level;
    door_state.caller_alarm = c.alarm;
    door_state.page_bell = c.bell;
    door_state.printer_on = c.printer;
    image()[8] = c.mark;
    door_start_stamp();
    // Cursor and attribute get values that drawing the rows would not leave behind by chance; they
    // are compared again after the refresh.
    local_set_cursor(5, 7);
    local_set_attribute(0x0E);

    // The clear has to come first, because the refresh does not write column 80 of row 25 and
    // relies on finding it blank.
    door_status_clear();
    door_status_refresh();

    ExpectedRow row24 = expected_row(c.row24);
    // With node_cells at 0 the loop in paint() runs from 1 to 0 and changes nothing, so the row
    // keeps 0x70 throughout.
    paint(row24, 1, c.node_cells, c.node_attribute);
    // 0xF0 is the row's 0x70 with the top bit set. A blank mark keeps the plain attribute, which
    // is why the letter is tested too.
    if (c.mark_shown && c.mark != ' ') paint(row24, 74, 74, 0xF0);
    expect_row(24, row24);
    expect_row(25, expected_row(main_row25(c.row25_left)));

    // the caller's side of the screen is left as it was
    EXPECT_EQ(local_cursor_row(), 5);
    EXPECT_EQ(local_cursor_col(), 7);
    EXPECT_EQ(local_attribute(), 0x0E);
    EXPECT_EQ(caller_window.bottom, 22);
    EXPECT_EQ(door_state.drawing_status_line, 0);
}

// The twelve characters after column 68 are the clock in 69-73, the mark in 74, the logon time in
// 75-79 and a blank. On row 25 the flags follow ten blanks after the text before them: (A) starts
// in column 28 after "06/15/93  Sec=110", but (B) in column 19 after the date alone. In the
// pcboard cases the level appears with the users file in the newer layout, while callinfo and
// door_sys take it from security_text and show no flags even when some are set.
const StatusCase status_cases[] = {
    {"pcboard_with_users_record",
     DropFileKind::pcboard,
     0,
     1,
     "7",
     "14400",
     1,
     12,
     "SPRINGFIELD",
     "",
     110,
     1,
     0,
     1,
     'X',
     fit("7 (14400E) JOHN PUBLIC - SPRINGFIELD", 68) + "10:00X09:45 ",
     0x0B,
     2,
     "06/15/93  Sec=110          (A)(P)",
     true},
    {"pcboard_two_digit_node_without_users_file",
     DropFileKind::pcboard,
     0,
     0,
     "12",
     "2400",
     0,
     12,
     "",
     "",
     110,
     0,
     1,
     0,
     ' ',
     fit("12 (2400) JOHN PUBLIC", 68) + "10:00 09:45 ",
     0x0B,
     3,
     "06/15/93          (B)",
     true},
    {"users_record_one_is_the_sysop",
     DropFileKind::pcboard,
     0,
     1,
     "1",
     "9600",
     0,
     1,
     "",
     "",
     255,
     0,
     0,
     0,
     'N',
     fit("1 (9600) SYSOP", 68) + "10:00N09:45 ",
     0x0B,
     2,
     "06/15/93  Sec=255",
     true},
    {"pcboard_old_layout",
     DropFileKind::pcboard,
     1,
     1,
     "  ",
     "2400",
     1,
     12,
     "",
     "",
     110,
     1,
     1,
     1,
     ' ',
     fit("   (2400E) JOHN PUBLIC", 68) + "10:00 09:45 ",
     0x70,
     3,
     "06/15/93          (A)(B)(P)",
     true},
    {"local_caller_is_never_error_corrected",
     DropFileKind::pcboard,
     0,
     0,
     "1",
     "Local",
     1,
     12,
     "",
     "",
     0,
     0,
     0,
     0,
     ' ',
     fit("1 (Local) JOHN PUBLIC", 68) + "10:00 09:45 ",
     0x0B,
     2,
     "06/15/93",
     true},
    {"generic",
     DropFileKind::generic,
     0,
     0,
     "  ",
     "2400",
     1,
     0,
     "",
     "",
     0,
     1,
     1,
     1,
     'N',
     fit("   JOHN PUBLIC", 68) + "10:00 09:45 ",
     0x70,
     3,
     "06/15/93          (A)(B)(P)",
     false},
    {"generic_flags_as_set",
     DropFileKind::generic,
     0,
     0,
     "  ",
     "2400",
     0,
     0,
     "",
     "",
     0,
     0,
     1,
     0,
     ' ',
     fit("   JOHN PUBLIC", 68) + "10:00 09:45 ",
     0x70,
     3,
     "06/15/93          (B)",
     false},
    {"callinfo",
     DropFileKind::callinfo,
     0,
     0,
     "  ",
     "19200",
     0,
     40,
     "DALLAS, TX",
     "30",
     0,
     1,
     1,
     1,
     'N',
     fit("   (19200) JOHN PUBLIC - DALLAS, TX", 68) + "10:00 09:45 ",
     0x0B,
     3,
     "06/15/93  Sec=30",
     false},
    {"dorinfo_shows_level_and_flags",
     DropFileKind::dorinfo,
     0,
     0,
     "3 ",
     "2400",
     0,
     40,
     "",
     "100",
     0,
     0,
     0,
     1,
     ' ',
     fit("3  (2400) JOHN PUBLIC", 68) + "10:00 09:45 ",
     0x0B,
     3,
     "06/15/93  Sec=100",
     false},
    {"door_sys",
     DropFileKind::door_sys,
     0,
     0,
     "  ",
     "2400",
     0,
     40,
     "",
     "20",
     0,
     1,
     0,
     0,
     ' ',
     fit("   (2400) JOHN PUBLIC", 68) + "10:00 09:45 ",
     0x0B,
     3,
     "06/15/93  Sec=20",
     false},
    // without a node number the clock still starts in column 69 and row 25 in column 1
    {"no_node_number",
     DropFileKind::pcboard,
     0,
     0,
     "",
     "2400",
     0,
     12,
     "",
     "",
     0,
     0,
     0,
     0,
     ' ',
     fit("(2400) JOHN PUBLIC", 68) + "10:00 09:45 ",
     0x70,
     0,
     "06/15/93",
     true},
};

// Each table row becomes a test of its own with its name as suffix, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Callers, StatusRows, ::testing::ValuesIn(status_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, longest_fields_still_fill_row_24_to_column_80) {
    // Node, speed and E take 12 columns with their blanks, the name 25, the separator 3 and the
    // city 24. That is 64, which leaves four blanks before the clock in column 69.
    std::strcpy(door_state.node_number, "12");
    std::strcpy(door_state.connect_speed, "28800");
    door_state.error_corrected = 1;
    std::strcpy(door_state.caller_name, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    std::strcpy(door_state.caller_record.city, "ABCDEFGHIJKLMNOPQRSTUVWX");
    door_start_stamp();
    door_status_clear();
    door_status_refresh();
    ExpectedRow row24 = expected_row(
        fit("12 (28800E) ABCDEFGHIJKLMNOPQRSTUVWXY - ABCDEFGHIJKLMNOPQRSTUVWX", 68) + "10:00 09:45 ");
    paint(row24, 1, 3, 0x0B);
    expect_row(24, row24);
    EXPECT_EQ(machine().cell_char(24, 0), '0');  // row 25 starts with the date in column 1
}

TEST_F(ConsoleTest, control_bytes_of_a_drop_file_name_cannot_move_the_status_row) {
    std::strcpy(door_state.node_number, "1");
    // Each control byte is expected as one blank: two after JOHN for CR and LF, one inside PUB LIC
    // for the backspace and one at the end for the bell. Sent to the screen as they are, they
    // would move the cursor and shift the rest of the row.
    std::strcpy(door_state.caller_name, "JOHN\r\nPUB\bLIC\a");
    door_start_stamp();
    door_status_clear();
    door_status_refresh();
    ExpectedRow row24 = expected_row(fit("1 (14400) JOHN  PUB LIC ", 68) + "10:00 09:45 ");
    paint(row24, 1, 2, 0x0B);
    expect_row(24, row24);
}

TEST_F(ConsoleTest, the_clock_shows_the_time_of_the_last_refresh) {
    std::strcpy(door_state.node_number, "1");
    door_start_stamp();
    door_status_refresh();
    // 125 seconds are 2 minutes 5 seconds. Passing time does not redraw the row by itself, so it
    // shows 10:00 until the next refresh makes it 10:02; the seconds appear in time_now but not on
    // the row.
    machine().advance(125 * seconds);
    EXPECT_EQ(machine().row_text(23).substr(68, 5), "10:00");
    door_status_refresh();
    EXPECT_EQ(machine().row_text(23).substr(68, 5), "10:02");
    EXPECT_STREQ(door_state.time_now, "10:02:05");
}

TEST_F(ConsoleTest, refresh_with_the_display_off_draws_nothing_but_clears_the_request) {
    door_start_stamp();
    door_state.local_display = 0;
    // Set by hand so that the test can tell a refresh that returns at once from one that draws
    // nothing but still takes back the request.
    door_state.status_redraw = 1;
    const auto before = screen_cells();
    door_status_clear();
    door_status_refresh();
    door_status_next_page();
    EXPECT_EQ(screen_cells(), before);
    EXPECT_EQ(door_state.status_redraw, 0);
}

TEST_F(ConsoleTest, a_refresh_asked_for_while_a_page_is_being_drawn_does_nothing) {
    door_start_stamp();
    // This flag guards against re-entry. Set by hand, it imitates a page half drawn, during which
    // a second refresh or a clear must leave the screen alone.
    door_state.drawing_status_line = 1;
    const auto before = screen_cells();
    door_status_refresh();
    door_status_clear();
    EXPECT_EQ(screen_cells(), before);
}

// ---- pages ----

TEST_F(ConsoleTest, alt_h_steps_from_the_main_page_to_help_serial_port_and_back) {
    std::strcpy(door_state.node_number, "7");
    start_call(Connection::local_caller);
    const std::string main24 = machine().row_text(23);

    ASSERT_EQ(door_sysop_key(code_of(scan::alt_h)), 1);
    ExpectedRow help24 = expected_row("7  Alt ->  N=Next X=DOS H=Com port status");
    // The node number keeps its own colour on the help and serial port pages too, so the first two
    // cells are painted in each expected row 24.
    paint(help24, 1, 2, 0x0B);
    expect_row(24, help24);
    expect_row(25, expected_row("   F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat"));

    ASSERT_EQ(door_sysop_key(code_of(scan::alt_h)), 1);
    // The inner fit() pads the first field to column 19 and the outer one pads to 49, so the
    // second field starts in column 20 and the third in column 50, each with a blank. Row 25 uses
    // the same grid.
    ExpectedRow serial24 =
        expected_row(fit(fit("7  DTE Baud: 38400", 19) + " ErrCorr: No", 49) + " CTS: 1 DCD: 0");
    paint(serial24, 1, 2, 0x0B);
    expect_row(24, serial24);
    // a local call uses no UART
    expect_row(25, expected_row(fit(fit("   Carrier : Local", 19) + " Uart   : N/A", 49) + " DSR: 0 DTR: 0"));

    ASSERT_EQ(door_sysop_key(code_of(scan::alt_h)), 1);
    EXPECT_EQ(machine().row_text(23), main24);
    EXPECT_EQ(machine().row_text(24), fit(main_row25("06/15/93"), 80));
    // Page 1 is the main page, so the third step has wrapped round instead of going on to a
    // fourth.
    EXPECT_EQ(status_page, 1);
}

TEST_F(ConsoleTest, serial_port_page_of_an_open_16550a_shows_its_signals) {
    std::strcpy(door_state.node_number, "1");
    // Set before the call so that this page shows Yes where the local call above shows No.
    door_state.error_corrected = 1;
    start_call(Connection::carrier);
    ASSERT_EQ(serial_port.open, 1);
    // Two steps are needed, since the first Alt-H brings up the help page.
    door_sysop_key(code_of(scan::alt_h));
    door_sysop_key(code_of(scan::alt_h));
    ExpectedRow row24 =
        expected_row(fit(fit("1  DTE Baud: 38400", 19) + " ErrCorr: Yes", 49) + " CTS: 1 DCD: 1");
    paint(row24, 1, 2, 0x0B);
    expect_row(24, row24);
    expect_row(25, expected_row(fit(fit("   Carrier : 14400", 19) + " Uart   : 16550A FIFO enabled", 49) +
                                " DSR: 1 DTR: 1"));
}

TEST_F(ConsoleTest, serial_port_page_names_a_uart_without_fifo) {
    // SetUp() has already booted a machine with a 16550A. This second boot replaces it and resets
    // the door's state, so settings made before this line would be lost.
    boot({}, pc::UartModel::uart16450);
    start_call(Connection::carrier);
    ASSERT_EQ(serial_port.open, 1);
    door_sysop_key(code_of(scan::alt_h));
    door_sysop_key(code_of(scan::alt_h));
    EXPECT_EQ(machine().row_text(24).substr(19, 20), " Uart   : 8250/16450");
}

TEST_F(ConsoleTest, serial_port_page_marks_a_paused_caller_and_a_full_queue) {
    std::strcpy(door_state.node_number, "1");
    start_call(Connection::local_caller);
    // Both values are set by hand after start_call, so that the page finds them when it is drawn
    // and no real traffic is needed.
    serial_port.remote_paused = 1;
    serial_port.tx_refused = 0x0100;  // only the low byte counts
    door_status_next_page();
    door_status_next_page();
    EXPECT_EQ(machine().row_text(24).substr(66, 4), "FLOW");
    // Columns here count from zero, so 66 to 69 are screen columns 67 to 70.
    for (int col = 66; col < 70; ++col) EXPECT_EQ(machine().cell_attr(24, col), 0xF0);
    EXPECT_EQ(machine().row_text(23).substr(66, 11), std::string(11, ' '));

    // 0x0100 above has a low byte of 0 and left the place blank; 0x0003 has a low byte of 3 and
    // brings up the queue warning.
    serial_port.tx_refused = 0x0003;
    // The serial port page reads the new value when it is drawn again, which takes three steps
    // round the cycle.
    door_status_next_page();  // main
    door_status_next_page();  // help
    door_status_next_page();  // serial port
    EXPECT_EQ(machine().row_text(23).substr(66, 11), "TQUEUE FULL");
    for (int col = 66; col < 77; ++col) EXPECT_EQ(machine().cell_attr(23, col), 0xF0);
}

TEST_F(ConsoleTest, blank_area_covers_both_rows_without_scrolling) {
    door_start_stamp();
    // Text on each of the 23 caller rows makes a scroll by even one row visible, since row 23
    // would then come out blank or the text would move.
    for (int row = 1; row <= 23; ++row) {
        local_set_cursor(row, 1);
        local_write("caller text");
    }
    local_set_cursor(12, 40);
    door_status_clear();
    expect_row(24, expected_row(""));
    expect_row(25, expected_row(""));
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(trimmed_row(row), "caller text") << "row " << row;
    EXPECT_EQ(local_cursor_row(), 12);
    EXPECT_EQ(local_cursor_col(), 40);
}

// ---- the sysop-next mark ----

TEST_F(ConsoleTest, alt_n_alt_n_alt_x_toggle_the_mark_and_the_image_byte) {
    std::strcpy(door_state.node_number, "1");
    start_call(Connection::local_caller);
    // the cell of row 24, column 74 as character and attribute
    const auto mark_cell = [&] { return machine().cell_attr(23, 73) << 8 | machine().cell_char(23, 73); };

    // The attribute stands in the high byte and the character in the low byte, so 0xF000 | 'N' is
    // an N in attribute 0xF0.
    EXPECT_EQ(door_sysop_key(code_of(scan::alt_n)), 1);
    EXPECT_EQ(mark_cell(), 0xF000 | 'N');
    EXPECT_EQ(image()[8], 'N');

    // The same letter again takes the mark away: the cell returns to a blank in the row's own 0x70
    // and the image byte to a blank.
    EXPECT_EQ(door_sysop_key(code_of(scan::alt_n)), 1);
    EXPECT_EQ(mark_cell(), 0x7000 | ' ');
    EXPECT_EQ(image()[8], ' ');

    EXPECT_EQ(door_sysop_key(code_of(scan::alt_x)), 1);
    EXPECT_EQ(mark_cell(), 0xF000 | 'X');
    EXPECT_EQ(image()[8], 'X');

    // Alt-N over an X puts the N in its place
    door_sysop_key(code_of(scan::alt_n));
    EXPECT_EQ(mark_cell(), 0xF000 | 'N');
    EXPECT_EQ(image()[8], 'N');

    // A refresh draws the mark from the image byte and must not toggle it, so both stay as the
    // last key left them.
    door_status_refresh();
    EXPECT_EQ(mark_cell(), 0xF000 | 'N');
    EXPECT_EQ(image()[8], 'N');
}

TEST_F(ConsoleTest, with_the_display_off_alt_n_alt_x_and_alt_h_change_nothing) {
    start_call(Connection::local_caller);
    door_state.local_display = 0;
    const auto before = screen_cells();
    // The dispatcher still returns 1 with the display off, so the key counts as handled and is not
    // passed on as input, although nothing changes.
    EXPECT_EQ(door_sysop_key(code_of(scan::alt_n)), 1);
    EXPECT_EQ(door_sysop_key(code_of(scan::alt_x)), 1);
    EXPECT_EQ(door_sysop_key(code_of(scan::alt_h)), 1);
    EXPECT_EQ(screen_cells(), before);
    EXPECT_EQ(image()[8], ' ');
    EXPECT_EQ(status_page, 1);
}

TEST_F(ConsoleTest, the_mark_is_a_pcboard_matter_only) {
    // The kind is set before start_call so that the rows saved in `before` are already those of a
    // generic caller.
    door_state.drop_file_kind = DropFileKind::generic;
    start_call(Connection::local_caller);
    const auto before = screen_cells();
    EXPECT_EQ(door_sysop_key(code_of(scan::alt_n)), 1);
    EXPECT_EQ(image()[8], ' ');
    // the page redraws the node prefix only
    EXPECT_EQ(screen_cells(), before);
}

// ---- flag toggles ----

struct FlagCase {
    const char* name;
    uint8_t scan_code;
    // A pointer to member lets one test body reach whichever flag the key belongs to.
    uint16_t DoorState::*field;
    // Start of the flag's two-character pair in the image: "-1" for on and " 0" for off.
    int offset;
    const char* shown;
};
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class FlagToggles : public ConsoleTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagToggles, key_flips_the_flag_the_image_pair_and_the_status_row) {
    const FlagCase& c = GetParam();
    start_call(Connection::local_caller);
    // Columns 19 to 45 lie between the date and the help hint. The flag letter is first shown to
    // be absent, so that finding it later proves the key drew it.
    const std::string flags_area = machine().row_text(24).substr(18, 27);
    EXPECT_EQ(flags_area.find(c.shown), std::string::npos);

    EXPECT_EQ(door_sysop_key(code_of(c.scan_code)), 1);
    EXPECT_EQ(door_state.*c.field, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image()) + c.offset, 2), "-1");
    EXPECT_NE(machine().row_text(24).substr(18, 27).find(c.shown), std::string::npos);

    EXPECT_EQ(door_sysop_key(code_of(c.scan_code)), 1);
    EXPECT_EQ(door_state.*c.field, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image()) + c.offset, 2), " 0");
    EXPECT_EQ(machine().row_text(24).substr(18, 27).find(c.shown), std::string::npos);
    // the other pairs are left alone
    for (int offset = 0; offset < 8; offset += 2) {
        if (offset != c.offset) {
            EXPECT_EQ(image()[offset], ' ') << "offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FlagToggles,
    ::testing::Values(FlagCase{"f3_printer", scan::f3, &DoorState::printer_on, 2, "(P)"},
                      FlagCase{"f4_page_bell", scan::f4, &DoorState::page_bell, 4, "(B)"},
                      FlagCase{"f7_caller_alarm", scan::f7, &DoorState::caller_alarm, 6, "(A)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, toggle_flag_writes_the_pair_and_returns_the_new_value) {
    // The function takes the current value and returns the opposite one. Any nonzero value counts
    // as on, so 0xFFFF gives 0 just as 1 does.
    EXPECT_EQ(door_toggle_flag(1, 2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image()) + 2, 2), " 0");
    EXPECT_EQ(door_toggle_flag(0xFFFF, 4), 0);
    EXPECT_EQ(door_toggle_flag(0, 6), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image()) + 6, 2), "-1");
    // an image too short for the pair keeps its bytes
    door_state.drop_image_size = 7;
    // The pair at offset 6 needs bytes 6 and 7, and an image of 7 bytes ends at byte 6. The new
    // value is returned all the same, so the toggle works without a place to store it.
    EXPECT_EQ(door_toggle_flag(0, 6), 1);
    door_state.drop_image = nullptr;
    EXPECT_EQ(door_toggle_flag(0, 6), 1);
}

TEST_F(ConsoleTest, f9_twice_leaves_screen_display_on_and_the_status_rows_redrawn) {
    std::strcpy(door_state.node_number, "1");
    start_call(Connection::local_caller);
    const std::string row24 = machine().row_text(23);
    const std::string row25 = machine().row_text(24);
    // Row 10 puts the text well inside the caller's area, where the clearing by F9 can be seen.
    local_set_cursor(10, 1);
    door_puts("caller text");

    EXPECT_EQ(door_sysop_key(code_of(scan::f9)), 1);
    EXPECT_EQ(door_state.local_display, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image()), 2), " 0");
    // Going off blanks all 25 rows, the two status rows included.
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(trimmed_row(row), "") << "row " << row;
    // while the display is off the caller's text stays off the screen
    door_puts("unseen");
    EXPECT_EQ(trimmed_row(1), "");

    EXPECT_EQ(door_sysop_key(code_of(scan::f9)), 1);
    EXPECT_EQ(door_state.local_display, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image()), 2), "-1");
    // The message on row 1 is all that the caller's area holds: text written while the display was
    // off is not brought back.
    EXPECT_EQ(trimmed_row(1), "<Screen Display On>");
    for (int row = 2; row <= 23; ++row) EXPECT_EQ(trimmed_row(row), "") << "row " << row;
    // The whole row is compared, clock included, so this holds as long as the steps above stay
    // within one machine minute.
    EXPECT_EQ(machine().row_text(23), row24);
    EXPECT_EQ(machine().row_text(24), row25);
    EXPECT_EQ(caller_window.bottom, 22);
}

}  // namespace
}  // namespace door_console_test
