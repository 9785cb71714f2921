// Output to the caller and the local screen: colours, cursor, clearing, and the caller window that
// the video and DOS hooks keep above the status rows.

#include <functional>

#include "caller_screen.h"
#include "door_io_fixture.h"
#include "support/shell_child.h"

using namespace door_io_test;

namespace {

// Checks the door's output calls by what they leave in two places: the bytes the caller received,
// and the cells, attributes and cursor of the emulated local screen. A typical test forgets
// earlier bytes, sets door_state flags, cells or cursor, makes the call and then compares.
// Positions passed to door_goto and local_set_cursor count from 1, while row(), cursor(),
// cell_char() and cell_attr() count from 0. Tests that scroll or clear mark the status rows first,
// so that expect_status_rows_kept() can show that rows 23 and 24 were left alone.
class OutputTest : public DoorIoTest {};

TEST_F(OutputTest, every_colour_number_sends_its_sequence_and_sets_the_attribute) {
    struct Case {
        int n;
        const char* sequence;
        uint8_t attribute;
    };
    // The attribute recorded for 0 to 17 is the colour number itself, even for 16 and 17, whose
    // sequences ask for a white background. The last three cases fall outside the range, above,
    // below and just past its end, and must behave exactly like colour 7.
    const Case cases[] = {
        {0, "\x1b[0m", 0},         {1, "\x1b[34;40;40m", 1},  {2, "\x1b[0;32;40m", 2},
        {3, "\x1b[0;36;40m", 3},   {4, "\x1b[0;31;40m", 4},   {5, "\x1b[0;35;40m", 5},
        {6, "\x1b[0;33;40m", 6},   {7, "\x1b[0;37;40m", 7},   {8, "\x1b[1;30;40m", 8},
        {9, "\x1b[1;34;40m", 9},   {10, "\x1b[1;32;40m", 10}, {11, "\x1b[1;36;40m", 11},
        {12, "\x1b[1;31;40m", 12}, {13, "\x1b[1;35;40m", 13}, {14, "\x1b[1;33;40m", 14},
        {15, "\x1b[1;37;40m", 15}, {16, "\x1b[0;30;47m", 16}, {17, "\x1b[0;31;47m", 17},
        {20, "\x1b[0;37;40m", 7},  {-1, "\x1b[0;37;40m", 7},  {18, "\x1b[0;37;40m", 7},
    };
    for (const Case& c : cases) {
        forget_received();
        door_colour(c.n);
        EXPECT_EQ(received(), c.sequence) << "colour " << c.n;
        EXPECT_EQ(local_attribute(), c.attribute) << "colour " << c.n;
    }
}

TEST_F(OutputTest, a_colour_shows_on_both_screens_of_an_ansi_caller) {
    local_set_cursor(3, 1);
    door_colour(12);
    door_puts("plain");
    door_puts_console(" console");
    // "plain" is 5 cells and " console" 8, hence 13 columns; the console text has to come out in
    // the colour that door_colour set.
    for (int col = 0; col < 13; ++col) EXPECT_EQ(machine().cell_attr(2, col), 0x0C) << "column " << col;

    caller_screen::CallerScreen screen;
    screen.feed(received());
    EXPECT_EQ(screen.row(0), "plain console");
    // ANSI and PC attributes number colours differently: red is 1 in ANSI but 4 in an attribute,
    // where the intensity bit adds 8. So the caller's bold 1 and the local 0x0C are the same
    // colour.
    EXPECT_EQ(screen.cell(0, 0).fg, 1);  // red
    EXPECT_TRUE(screen.cell(0, 0).bold);
}

TEST_F(OutputTest, a_caller_without_ansi_never_gets_a_colour_and_the_local_screen_shows_colour_7) {
    // The flags are set again in each pass because both passes share one fixture set-up.
    for (uint16_t display : {1, 0}) {
        door_state.ansi_graphics = 0;
        door_state.local_display = display;
        // the console was left writing in bright red
        local_write_console("\x1b[1;31;40m");
        forget_received();
        door_colour(12);
        EXPECT_EQ(received(), "") << "local display " << display;
        EXPECT_EQ(local_attribute(), 7);
        // the console got the colour-7 sequence even with the local display off
        local_set_cursor(5, 1);
        // Writing a character is how the test sees the colour the console holds: the cell takes
        // it. Had the bright red stayed in force, the attribute would be 0x0C.
        local_write_console("Z");
        EXPECT_EQ(machine().cell_char(4, 0), 'Z');
        EXPECT_EQ(machine().cell_attr(4, 0), 0x07) << "local display " << display;
    }
}

TEST_F(OutputTest, cursor_and_line_sequences_go_to_ansi_callers_only_and_within_the_screen) {
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* to_ansi_caller;
    };
    // 25,80 and 1,1 are the outermost positions accepted. One step beyond on either axis sends
    // nothing at all; the position is not pulled back to the edge.
    const Case cases[] = {
        {"goto 5,7", [] { door_goto(5, 7); }, "\x1b[5;7H"},
        {"goto 25,80", [] { door_goto(25, 80); }, "\x1b[25;80H"},
        {"goto 1,1", [] { door_goto(1, 1); }, "\x1b[1;1H"},
        {"goto 26,1", [] { door_goto(26, 1); }, ""},
        {"goto 1,81", [] { door_goto(1, 81); }, ""},
        {"goto 0,5", [] { door_goto(0, 5); }, ""},
        {"goto 5,0", [] { door_goto(5, 0); }, ""},
        {"clear eol", [] { door_clear_eol(); }, "\x1b[K"},
        {"clear line 4", [] { door_clear_line(4); }, "\x1b[4;1H\x1b[K"},
    };
    for (uint16_t ansi : {1, 0}) {
        door_state.ansi_graphics = ansi;
        for (const Case& c : cases) {
            forget_received();
            c.call();
            // The same table serves both kinds of caller: with ansi 0 the expected text is empty
            // even for valid positions.
            EXPECT_EQ(received(), ansi ? c.to_ansi_caller : "") << c.what << ", ansi " << ansi;
        }
    }
}

TEST_F(OutputTest, door_goto_places_the_text_on_the_callers_screen) {
    door_goto(5, 7);
    door_puts("here");
    // "end" starts at column 77 and fills 77 to 79, so it stops short of column 80 and the bottom
    // row does not wrap.
    door_goto(25, 77);
    door_puts("end");
    caller_screen::CallerScreen screen;
    screen.feed(received());
    EXPECT_EQ(screen.row(4), "      here");
    EXPECT_EQ(screen.row(24), std::string(76, ' ') + "end");
}

TEST_F(OutputTest, clear_screen_is_an_escape_for_ansi_a_form_feed_otherwise_and_keeps_the_status_rows) {
    struct Case {
        uint16_t ansi;
        const char* to_caller;
    };
    for (const Case& c : {Case{1, "\x1b[2J\x1b[H"}, Case{0, "\f"}}) {
        door_state.ansi_graphics = c.ansi;
        mark_status_rows();
        for (int r = 0; r < 23; ++r) fill_cells(r, 0, 'x', 0x1E, 80);
        local_set_cursor(10, 10);
        forget_received();
        door_clear_screen();
        EXPECT_EQ(received(), c.to_caller) << "ansi " << c.ansi;
        for (int r = 0; r < 23; ++r) EXPECT_EQ(row(r), "") << "row " << r << ", ansi " << c.ansi;
        expect_status_rows_kept();
    }
}

TEST_F(OutputTest, clear_screen_does_nothing_once_the_call_is_ending) {
    for (uint16_t ansi : {1, 0}) {
        door_state.ansi_graphics = ansi;
        fill_cells(3, 0, 'x', 0x07, 80);
        forget_received();
        // Set after the fill, so the row is known to be full when the clear is refused. The x's
        // still standing show that the local half is skipped as well as the caller's.
        door_state.exit_requested = 1;
        door_clear_screen();
        EXPECT_EQ(received(), "");
        EXPECT_EQ(row(3), std::string(80, 'x'));
    }
}

TEST_F(OutputTest, local_display_and_carrier_each_switch_off_one_side) {
    struct Case {
        uint16_t local_display, carrier_lost;
        bool shown_locally, sent;
    };
    // Covers the four combinations, so that neither flag can be seen to affect the other side: a
    // lost carrier still leaves text on the local screen, and a hidden local screen still sends.
    const Case cases[] = {{1, 0, true, true}, {0, 0, false, true}, {1, 1, true, false}, {0, 1, false, false}};
    for (const Case& c : cases) {
        door_state.local_display = c.local_display;
        door_state.carrier_lost = c.carrier_lost;
        // Blanks the row left by the previous case; otherwise its text would be taken for output
        // of this one.
        fill_cells(6, 0, ' ', 0x07, 80);
        local_set_cursor(7, 1);
        forget_received();
        door_puts("both");
        door_puts_console(" sides");
        const std::string expected_local = c.shown_locally ? "both sides" : "";
        EXPECT_EQ(row(6), expected_local) << c.local_display << c.carrier_lost;
        EXPECT_EQ(received(), c.sent ? "both sides" : "") << c.local_display << c.carrier_lost;
    }
}

TEST_F(OutputTest, door_putc_still_queues_its_byte_after_carrier_loss) {
    door_state.carrier_lost = 1;
    forget_received();
    // Differs from door_puts, which sends nothing in the same state, as the test above shows.
    door_putc('!');
    EXPECT_EQ(received(), "!");
}

TEST_F(OutputTest, printf_lists_newline_and_backspace_send_their_bytes) {
    forget_received();
    door_printf("%s has %d minutes", "JOHN", 42);
    door_newline();
    // The null pointer ends the list; the separator is just another string in it.
    door_puts_list("one", ", ", "two", nullptr);
    door_backspace(3);
    door_backspace(0);
    door_backspace(-2);
    // A backspace count of 3 gives three groups of back, space, back. The counts 0 and -2 add
    // nothing, so exactly three groups follow "two".
    EXPECT_EQ(received(), "JOHN has 42 minutes\r\none, two\b \b\b \b\b \b");
}

TEST_F(OutputTest, a_printf_longer_than_81_characters_is_cut_at_81) {
    const std::string long_name(200, 'N');
    forget_received();
    door_printf("name: %s", long_name.c_str());
    const std::string sent = received();
    EXPECT_EQ(sent.size(), 81u);
    // The limit applies to the whole formatted text, not to the argument: "name: " takes 6
    // characters, which leaves room for 75 of the 200 N's.
    EXPECT_EQ(sent, "name: " + std::string(75, 'N'));
}

TEST_F(OutputTest, a_line_feed_on_the_windows_bottom_row_scrolls_rows_0_to_22_only) {
    // the door's own newline (teletype), the console (DOS 02h) and a handle write (DOS 40h)
    struct Case {
        const char* what;
        std::function<void()> line_feed;
    };
    const Case cases[] = {
        {"door_puts", [] { door_puts("\n"); }},
        {"console", [] { local_write_console("\n"); }},
        {"handle 1",
         [] {
             uint16_t put = 0;
             pc::dos::write(1, "\n", 1, put);
         }},
    };
    for (const Case& c : cases) {
        mark_status_rows();
        // Gives each row its own letter, 'A' in row 0 up to 'W' in row 22, so a scroll by one can
        // be read off directly: 'B' arrives in row 0 and 'W' in row 21.
        for (int r = 0; r < 23; ++r) fill_cells(r, 0, static_cast<uint8_t>('A' + r), 0x07, 80);
        local_set_cursor(23, 6);
        c.line_feed();
        EXPECT_EQ(row(0), std::string(80, 'B')) << c.what;
        EXPECT_EQ(row(21), std::string(80, 'W')) << c.what;
        EXPECT_EQ(row(22), "") << c.what;
        EXPECT_EQ(machine().cell_attr(22, 0), 0x07) << c.what;
        // A bare line feed keeps the column: column 6 counted from 1 is still 5 counted from 0,
        // and the row stays at 22 because the text moved instead.
        EXPECT_EQ(cursor(), std::make_pair(22, 5)) << c.what;
        expect_status_rows_kept();
    }
}

TEST_F(OutputTest, a_line_feed_above_the_bottom_row_only_moves_the_cursor) {
    fill_cells(0, 0, 'A', 0x07, 80);
    local_set_cursor(10, 4);
    door_puts("\n");
    EXPECT_EQ(cursor(), std::make_pair(10, 3));
    // Row 0 would have lost its A's if the window had scrolled.
    EXPECT_EQ(row(0), std::string(80, 'A'));
}

TEST_F(OutputTest, a_cell_in_the_last_column_wraps_or_with_a_status_line_goes_to_row_25) {
    local_set_cursor(11, 80);
    local_put_cell('x');
    EXPECT_EQ(machine().cell_char(10, 79), 'x');
    EXPECT_EQ(cursor(), std::make_pair(11, 0));

    // at the window's bottom the wrap scrolls the window
    mark_status_rows();
    local_set_cursor(23, 80);
    local_put_cell('y');
    // The 'y' was written in row 22; the wrap scrolled the window, which lifted it to row 21 while
    // the cursor stayed on the bottom row.
    EXPECT_EQ(machine().cell_char(21, 79), 'y');
    EXPECT_EQ(cursor(), std::make_pair(22, 0));
    expect_status_rows_kept();

    // a status row that reaches column 80 never scrolls
    local_window_full();
    // Changes what happens after column 80: from row 24 as well as from row 25 the cursor ends at
    // row 24, column 0, counted from 0. Without a scroll, row 0 keeps its A's.
    door_state.drawing_status_line = 1;
    fill_cells(0, 0, 'A', 0x07, 80);
    for (int status_row : {24, 25}) {
        local_set_cursor(status_row, 80);
        local_put_cell('z');
        EXPECT_EQ(machine().cell_char(status_row - 1, 79), 'z') << "row " << status_row;
        EXPECT_EQ(cursor(), std::make_pair(24, 0)) << "row " << status_row;
        EXPECT_EQ(row(0), std::string(80, 'A')) << "row " << status_row;
    }
}

TEST_F(OutputTest, printable_cells_take_the_current_attribute_and_graphics_characters_keep_their_cells) {
    // The starting attribute 0x1E differs from the 0x0A set next, so each cell shows whether the
    // write replaced its attribute or kept it.
    fill_cells(5, 0, '.', 0x1E, 10);
    local_set_attribute(0x0A);
    local_set_cursor(6, 1);
    local_write("a\x80\xb3\xff\x7f");
    EXPECT_EQ(machine().cell_char(5, 0), 'a');
    EXPECT_EQ(machine().cell_attr(5, 0), 0x0A);
    // Unsigned bytes, because a plain char may be signed and 0x80 would then compare as a negative
    // number.
    const uint8_t graphics[] = {0x80, 0xB3, 0xFF};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(machine().cell_char(5, 1 + i), graphics[i]);
        EXPECT_EQ(machine().cell_attr(5, 1 + i), 0x1E) << "byte " << int(graphics[i]);
    }
    // DEL is a cell like any printable character
    EXPECT_EQ(machine().cell_char(5, 4), 0x7F);
    EXPECT_EQ(machine().cell_attr(5, 4), 0x0A);
    EXPECT_EQ(cursor(), std::make_pair(5, 5));
}

TEST_F(OutputTest, the_current_attribute_follows_the_colour_the_console_last_wrote_in) {
    local_set_cursor(2, 1);
    local_write_console("\x1b[1;32;40mG");
    // Bold green, 1;32, is green 2 plus intensity 8, so 0x0A; local_attribute() must report the
    // same value although only the console was written to.
    EXPECT_EQ(machine().cell_attr(1, 0), 0x0A);
    EXPECT_EQ(local_attribute(), 0x0A);
}

TEST_F(OutputTest, a_childs_output_through_dos_stays_in_the_caller_window_and_never_reaches_the_caller) {
    mark_status_rows();
    local_set_cursor(1, 1);
    forget_received();
    // what the tape program prints: lines on standard output and error, a clear screen, and a
    // cursor position in the status rows
    std::string out;
    for (int i = 1; i <= 30; ++i) out += "line " + std::to_string(i) + "\r\n";
    uint16_t put = 0;
    ASSERT_EQ(pc::dos::write(1, out.data(), static_cast<uint16_t>(out.size()), put), 0);
    EXPECT_EQ(put, out.size());
    for (int r = 0; r <= 21; ++r) EXPECT_EQ(row(r), "line " + std::to_string(r + 9)) << "row " << r;
    EXPECT_EQ(row(22), "");
    expect_status_rows_kept();

    ASSERT_EQ(pc::dos::write(2, "\x1b[2J", 4, put), 0);
    EXPECT_EQ(put, 4);
    for (int r = 0; r <= 22; ++r) EXPECT_EQ(row(r), "") << "row " << r;
    // Row 25 lies in the status rows, so the text must land on the window's last row, index 22,
    // instead.
    const std::string at_bottom = "\x1b[25;1Hbottom";
    ASSERT_EQ(pc::dos::write(1, at_bottom.data(), static_cast<uint16_t>(at_bottom.size()), put), 0);
    EXPECT_EQ(row(22), "bottom");
    expect_status_rows_kept();

    // Nothing was forgotten since the start of the test, so this covers the lines, the clear and
    // the positioned text together.
    EXPECT_EQ(received(), "");
}

TEST_F(OutputTest, a_real_child_program_prints_inside_the_caller_window_only) {
    mark_status_rows();
    local_set_cursor(1, 1);
    forget_received();
    const pc::test::ScratchTree scratch("quarvel-output");
    const std::string program = pc::test::make_shell_child(scratch, "child", {30, "child $i", 0, 1, "err"});
    const char* argv[] = {"child", nullptr};
    int error_number = -1;
    ASSERT_EQ(pc::dos::spawn(program.c_str(), argv, error_number), 0) << "errno " << error_number;
    // 31 lines from the top: the last LF left row 22 empty and lifted everything above it
    EXPECT_EQ(row(21), "err");
    EXPECT_EQ(row(20), "child 30");
    EXPECT_EQ(row(0), "child 10");
    EXPECT_EQ(row(22), "");
    expect_status_rows_kept();
    EXPECT_EQ(received(), "");
}

TEST_F(OutputTest, a_handle_write_through_the_hook_reports_every_byte_written) {
    pc::Regs regs;
    regs.set_ah(0x40);
    regs.bx = 1;
    regs.cx = 5;
    regs.ptr = const_cast<char*>("hello");
    // Set beforehand so that finding it clear afterwards proves the call reported success, rather
    // than leaving the flag untouched.
    regs.carry = true;
    local_set_cursor(4, 1);
    // Raises the DOS interrupt with raw registers: AH 40h is the write call, BX the handle and CX
    // the byte count, and AX comes back with the number written.
    pc::int86(0x21, regs);
    EXPECT_FALSE(regs.carry);
    EXPECT_EQ(regs.ax, 5);
    EXPECT_EQ(row(3), "hello");
}

TEST_F(OutputTest, clearing_the_local_screen_takes_every_row_and_asks_for_the_status_rows) {
    mark_status_rows();
    fill_cells(3, 0, 'x', 0x1E, 80);
    // Zeroed first, so the 1 checked at the end can only come from the clear.
    door_state.status_redraw = 0;
    local_clear_screen();
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(row(r), "") << "row " << r;
        EXPECT_EQ(machine().cell_attr(r, 0), 0x07) << "row " << r;
    }
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
    // The clear also opens the window to the last row, unlike door_clear_screen, which keeps the
    // status rows.
    EXPECT_EQ(caller_window.bottom, 24);
    EXPECT_EQ(door_state.status_redraw, 1);
}

TEST_F(OutputTest, the_full_window_lets_text_reach_the_last_row_until_it_is_restored) {
    local_window_full();
    EXPECT_EQ(caller_window.bottom, 24);
    EXPECT_EQ(cursor(), std::make_pair(22, 0));
    local_set_cursor(25, 1);
    EXPECT_EQ(cursor(), std::make_pair(24, 0));

    local_window_restore();
    EXPECT_EQ(caller_window.bottom, 22);
    // The cursor was on row 24, outside the restored window, so it is brought up to the window's
    // bottom row.
    EXPECT_EQ(cursor(), std::make_pair(22, 0));
    local_set_cursor(25, 3);
    // Only the row is limited: 25 becomes index 22, while column 3 is still index 2.
    EXPECT_EQ(cursor(), std::make_pair(22, 2));
}

TEST_F(OutputTest, restoring_the_window_with_the_cursor_high_up_keeps_the_window_whole) {
    local_window_full();
    local_set_cursor(5, 9);
    local_window_restore();
    EXPECT_EQ(caller_window.bottom, 22);
    // A cursor already inside the smaller window stays where it was, and its row must not become
    // the new bottom.
    EXPECT_EQ(cursor(), std::make_pair(4, 8));
}

TEST_F(OutputTest, local_cursor_operations_are_one_based) {
    local_set_cursor(12, 34);
    EXPECT_EQ(cursor(), std::make_pair(11, 33));
    EXPECT_EQ(local_cursor_row(), 12);
    EXPECT_EQ(local_cursor_col(), 34);
    // Moves to the first column as well as down a row, unlike the bare line feed sent through
    // door_puts, which keeps the column.
    local_newline();
    EXPECT_EQ(local_cursor_row(), 13);
    EXPECT_EQ(local_cursor_col(), 1);
}

}  // namespace
