// BIOS video (int 10h) on the one text page and the BIOS keyboard (int 16h).
#include <chrono>

#include "machine_fixture.h"
#include "pc/bios.h"
#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/internal.h"

namespace pc::testing {
namespace {

using VideoTest = MachineTest;

// Row 0 becomes 80 A's and row 24 becomes 80 Y's, so after a scroll the letter in a cell tells
// which row it came from. The count of 80 from column 0 covers exactly one row.
void fill_rows_with_their_letter() {
    for (uint8_t row = 0; row < 25; ++row) {
        bios::set_cursor(row, 0);
        bios::write_char_attr(static_cast<uint8_t>('A' + row), 0x07, 80);
    }
}

TEST_F(VideoTest, teletype_lf_on_the_bottom_row_scrolls_the_screen) {
    fill_rows_with_their_letter();
    bios::set_cursor(24, 5);
    // The letter stays 'Y' and only the attribute differs from the 0x07 of the other rows, so the
    // check on the new blank row can tell where its colour was taken from.
    bios::write_char_attr('Y', 0x1E, 80);  // the bottom row in yellow on blue
    bios::teletype_output('\n');
    EXPECT_EQ(machine().cell_char(0, 0), 'B');
    EXPECT_EQ(machine().cell_char(23, 79), 'Y');
    EXPECT_EQ(machine().row_text(24), std::string(80, ' '));
    EXPECT_EQ(machine().cell_attr(24, 0), 0x1E) << "the new line takes the attribute at the cursor";
    int row = 0, col = 0;
    machine().cursor(row, col);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(col, 5) << "LF does not return the carriage";
}

TEST_F(VideoTest, teletype_moves_wraps_and_rings_the_bell) {
    struct Case {
        uint8_t row, col, ch;
        int want_row, want_col;
        const char* what;
    };
    // The cursor is set afresh for each case, but the screen and the bell count carry over. The
    // checks after the loop depend on that: the 'x' written at (3,7) has to come before the BEL at
    // the same cell.
    const Case cases[] = {
        {3, 0, '\b', 3, 0, "BS stops at the left edge"},
        {3, 7, '\b', 3, 6, "BS"},
        {3, 7, '\r', 3, 0, "CR"},
        {3, 7, '\n', 4, 7, "LF"},
        {3, 7, 'x', 3, 8, "a character advances"},
        {3, 79, 'x', 4, 0, "and wraps at column 80"},
        {3, 7, '\a', 3, 7, "BEL does not move"},
    };
    for (const Case& c : cases) {
        bios::set_cursor(c.row, c.col);
        bios::teletype_output(c.ch);
        uint8_t row = 0, col = 0;
        bios::get_cursor(row, col);
        EXPECT_EQ(row, c.want_row) << c.what;
        EXPECT_EQ(col, c.want_col) << c.what;
    }
    // Counted over the whole table, so the six cases other than BEL must not ring.
    EXPECT_EQ(machine().video().bell_count(), 1u);
    EXPECT_EQ(machine().cell_char(3, 79), 'x');
    EXPECT_EQ(machine().cell_char(3, 7), 'x') << "BEL writes nothing over it";
}

TEST_F(VideoTest, write_char_attr_keeps_the_cursor_and_reads_back_with_08h) {
    bios::set_cursor(10, 78);
    // Three cells from column 78 are (10,78), (10,79) and (11,0), which is why (11,1) must still
    // be blank.
    bios::write_char_attr('Q', 0x4F, 3);
    uint8_t row = 0, col = 0;
    bios::get_cursor(row, col);
    EXPECT_EQ(row, 10);
    EXPECT_EQ(col, 78);
    // The attribute is in the high byte and the character in the low one: 0x4F and 'Q' (0x51) give
    // 0x4F51.
    EXPECT_EQ(bios::read_char_attr(), 0x4F00 | 'Q');
    EXPECT_EQ(machine().cell_char(11, 0), 'Q') << "a long count runs on into the next row";
    EXPECT_EQ(machine().cell_char(11, 1), ' ');
    bios::set_cursor(24, 79);
    bios::write_char_attr('Z', 0x07, 500);  // stops at the end of the page
    EXPECT_EQ(machine().cell_char(24, 79), 'Z');
}

TEST_F(VideoTest, scrolling_with_zero_lines_clears_only_the_window) {
    fill_rows_with_their_letter();
    // The arguments are line count, attribute, top row, left column, bottom row, right column,
    // with both corners inside the window. The checks take two opposite corners and one cell just
    // beyond each side.
    bios::scroll_up(0, 0x17, 5, 10, 7, 20);
    EXPECT_EQ(machine().cell_char(5, 10), ' ');
    EXPECT_EQ(machine().cell_attr(7, 20), 0x17);
    EXPECT_EQ(machine().cell_char(7, 21), 'H') << "right of the window";
    EXPECT_EQ(machine().cell_char(5, 9), 'F') << "left of the window";
    EXPECT_EQ(machine().cell_char(4, 10), 'E') << "above";
    EXPECT_EQ(machine().cell_char(8, 10), 'I') << "below";
}

TEST_F(VideoTest, scrolling_moves_the_window_up_or_down_and_blanks_what_it_opens) {
    fill_rows_with_their_letter();
    // Rows 0-9 move up by two: row 2's 'C' lands on row 0, row 9's 'J' on row 7, and rows 8 and 9
    // open blank. Row 10 lies outside the window and keeps its 'K'.
    bios::scroll_up(2, 0x07, 0, 0, 9, 79);
    EXPECT_EQ(machine().cell_char(0, 0), 'C');
    EXPECT_EQ(machine().cell_char(7, 40), 'J');
    EXPECT_EQ(machine().cell_char(8, 0), ' ');
    EXPECT_EQ(machine().cell_char(10, 0), 'K');
    // Works on what the scroll up left behind, so 'C' goes back down only one row, to row 1, and
    // the blank that opens at the top takes 0x70 instead of 0x07.
    bios::scroll_down(1, 0x70, 0, 0, 9, 79);
    EXPECT_EQ(machine().cell_char(0, 0), ' ');
    EXPECT_EQ(machine().cell_attr(0, 0), 0x70);
    EXPECT_EQ(machine().cell_char(1, 0), 'C');
    EXPECT_EQ(machine().cell_char(9, 0), ' ') << "row 8's blank moved down to 9";
}

TEST_F(VideoTest, the_video_mode_is_80_column_colour_text) {
    Regs regs = call(0x10, 0x0F);
    EXPECT_EQ(regs.al(), 3);
    EXPECT_EQ(regs.ah(), 80);
    EXPECT_EQ(regs.bh(), 0);
    EXPECT_EQ(bios::video_mode(), 3);
}

using KeyboardTest = MachineTest;

TEST_F(KeyboardTest, status_shows_the_key_without_taking_it_and_read_takes_it) {
    uint16_t key = 0;
    EXPECT_FALSE(bios::key_available(key));
    machine().push_key(0x3B, 0x00);  // F1
    // A key is one word with the scan code high and the character low, so this one reads back as
    // 0x1E61.
    machine().push_key(0x1E, 'a');
    ASSERT_TRUE(bios::key_available(key));
    EXPECT_EQ(key, 0x3B00);
    ASSERT_TRUE(bios::key_available(key));
    EXPECT_EQ(key, 0x3B00) << "01h leaves the key in the buffer";
    EXPECT_EQ(bios::read_key(), 0x3B00);
    EXPECT_EQ(bios::read_key(), 0x1E61);
    EXPECT_FALSE(bios::key_available(key));
}

TEST_F(KeyboardTest, the_buffer_holds_fifteen_keys_and_drops_the_next) {
    BiosKeyboard& k = machine().keyboard();
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(k.push(0x02, static_cast<uint8_t>('a' + i)));
    EXPECT_FALSE(k.push(0x02, 'z'));
    // The mask drops the scan code 0x02 that all the keys share. The characters run from 'a' to
    // 'o', which shows that the refused 'z' displaced none of them.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(bios::read_key() & 0xFF, 'a' + i);
    uint16_t key = 0;
    EXPECT_FALSE(bios::key_available(key));
}

TEST_F(KeyboardTest, the_first_pcs_functions_translate_or_drop_what_only_the_101_key_keyboard_makes) {
    struct Case {
        uint16_t stored;
        // An int, because -1 has to stay distinct from every 16-bit key word.
        int standard;  // what 00h and 01h give, -1 when they drop the key
        uint16_t extended;
    };
    const Case cases[] = {
        {0x3B00, 0x3B00, 0x3B00},  // F1
        {0x8500, -1, 0x8500},      // F11
        {0x8D00, -1, 0x8D00},      // Ctrl-Up
        {0xA500, -1, 0xA500},      // Alt-Tab
        {0x8400, 0x8400, 0x8400},  // Ctrl-PgUp, which the first keyboard had
        {0x0E00, -1, 0x0E00},      // Alt-Backspace
        {0x1C00, -1, 0x1C00},      // Alt-Enter
        {0x1A00, -1, 0x1A00},      // Alt-[
        {0x0EF0, -1, 0x0E00},      // a placeholder character
        {0xE00D, 0x1C0D, 0xE00D},  // keypad Enter
        {0xE02F, 0x352F, 0xE02F},  // keypad /
        {0x48E0, 0x4800, 0x48E0},  // grey Up
        {0x1E00, 0x1E00, 0x1E00},  // Alt-A
        {0x1C0D, 0x1C0D, 0x1C0D},  // Enter
    };
    // Queued behind each key so that 00h and 01h still find something when they drop the key in
    // front; with an empty buffer, read_key would wait.
    const uint16_t marker = 0x1F73;  // 's', which every function passes
    for (const Case& c : cases) {
        machine().push_key(static_cast<uint8_t>(c.stored >> 8), static_cast<uint8_t>(c.stored));
        machine().push_key(0x1F, 's');
        uint16_t key = 0;
        ASSERT_TRUE(bios::key_available(key));
        EXPECT_EQ(key, c.standard < 0 ? marker : c.standard) << std::hex << c.stored << " seen by 01h";
        EXPECT_EQ(bios::read_key(), c.standard < 0 ? marker : c.standard) << std::hex << c.stored;
        // If the key was dropped, the read above already returned the marker. Otherwise the marker
        // is still queued and must go before the second half starts on an empty buffer.
        if (c.standard >= 0) {
            EXPECT_EQ(bios::read_key(), marker);
        }

        // The same key again for 10h and 11h, this time with no marker, so the zero flag at the
        // end proves that 10h took the only key there was.
        machine().push_key(static_cast<uint8_t>(c.stored >> 8), static_cast<uint8_t>(c.stored));
        Regs status = call(0x16, 0x11);
        EXPECT_FALSE(status.zero);
        EXPECT_EQ(status.ax, c.extended) << std::hex << c.stored << " seen by 11h";
        EXPECT_EQ(call(0x16, 0x10).ax, c.extended) << std::hex << c.stored;
        EXPECT_TRUE(call(0x16, 0x11).zero);
    }
    // 00h waits past a dropped key for the next one it may give
    machine().push_key(0x85, 0);
    machine().push_key(0x1E, 'a');
    EXPECT_EQ(call(0x16, 0x00).ax, 0x1E61);
}

TEST_F(KeyboardTest, function_02h_reports_the_shift_flags) {
    machine().keyboard().set_shift_flags(0x0C);
    EXPECT_EQ(bios::shift_flags(), 0x0C);
}

// A device that has a key typed at a chosen time.
class KeyAt : public internal::Device {
  public:
    explicit KeyAt(int64_t at_ns) : at_ns_(at_ns) {}
    // Types once, however often it is called, and records the time it was given instead of the
    // time it asked for, so a machine that overshoots the event shows up in typed_at_ns.
    void advance(int64_t now_ns) override {
        if (!typed_ && now_ns >= at_ns_) {
            typed_ = true;
            typed_at_ns = now_ns;
            internal::keyboard().push(0x1C, '\r');
        }
    }
    // Once the key is typed there must be no event left in the past, or a machine that jumps to
    // the next event would keep finding this one.
    int64_t next_event_ns() const override { return typed_ ? never_ns : at_ns_; }
    int64_t typed_at_ns = -1;

  private:
    int64_t at_ns_;
    bool typed_ = false;
};

TEST_F(KeyboardTest, reading_a_key_waits_for_it_while_the_timer_keeps_ticking) {
    KeyAt device(3 * seconds + 12345);
    // The machine is handed the address of a local object, so the device has to be detached before
    // the test returns.
    internal::attach_device(&device);
    const uint32_t ticks = bios::tick_count();
    EXPECT_EQ(bios::read_key(), 0x1C0D);
    internal::detach_device(&device);
    EXPECT_EQ(device.typed_at_ns, 3 * seconds + 12345) << "the idle wait stops at the event, never past it";
    // The PC timer ticks about 18.2 times a second, so three seconds make 54.6 ticks.
    EXPECT_NEAR(bios::tick_count() - ticks, 55, 1) << "ticks were served during the wait";
}

TEST_F(KeyboardTest, polling_for_a_key_stops_at_the_next_event_and_not_past_it) {
    KeyAt device(5 * seconds + 777);
    internal::attach_device(&device);
    uint16_t key = 0;
    // Nothing but the polls moves the clock here, so the loop ends only if polling itself brings
    // the machine to the device's event.
    while (!bios::key_available(key)) {
    }
    internal::detach_device(&device);
    EXPECT_EQ(device.typed_at_ns, 5 * seconds + 777);
    EXPECT_LT(machine().now_ns() - device.typed_at_ns, 10'000);
}

TEST_F(KeyboardTest, ten_virtual_minutes_of_polling_take_well_under_a_second) {
    // Counted in polls, not in host seconds, so the result is the same on any machine: a machine
    // that spun through the ten minutes at the cost of a call would need 2.4 billion polls; one
    // that jumps to the next event when the polls find nothing needs a few per timer tick.
    const uint32_t ticks = bios::tick_count();
    uint16_t key = 0;
    uint64_t polls = 0;
    while (machine().now_ns() < 600 * seconds) {
        ASSERT_FALSE(bios::key_available(key));
        ++polls;
    }
    EXPECT_LT(polls, 50 * 10922u) << "the machine did not skip the idle time";
    // the last sleep may run on some ticks past the ten minutes: each of them was served too
    const double ticks_by_now = static_cast<double>(machine().now_ns()) / machine().pit().period_ns();
    EXPECT_LT(machine().now_ns(), 600 * seconds + 500 * ms);
    EXPECT_NEAR(bios::tick_count() - ticks, ticks_by_now, 2) << "every tick of the ten minutes was served";
}

}  // namespace
}  // namespace pc::testing
