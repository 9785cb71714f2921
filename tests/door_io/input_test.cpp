// Key input from both sides, the waits, the line editor and stacked answers.

#include <cstring>
#include <functional>

#include "caller_screen.h"
#include "door_io_fixture.h"

using namespace door_io_test;

namespace {

// Tests of input from single key polls up to whole lines and the answers stacked in them. Caller
// bytes travel over the simulated line and need machine time to arrive, while sysop keys go
// straight into the BIOS buffer, so a test that depends on which is there first must wait for the
// ring.
class InputTest : public DoorIoTest {
  protected:
    // Lets the caller's bytes arrive in the receive ring.
    void wait_for_ring(uint16_t count) {
        // Running the machine until the bytes are counted makes the polls that follow independent
        // of line timing. After one second without them the assertion fails.
        ASSERT_TRUE(machine().advance_until([count] { return door_serial_rx_count() >= count; }, 1000 * ms));
    }
};

// key_source tells where the last poll found its key: 1 for the local keyboard, 2 for the caller,
// 0 for none. The caller's byte is not lost when the local key wins; it stays in the ring for the
// next poll.
TEST_F(InputTest, a_waiting_local_key_wins_over_the_callers_byte) {
    caller().send("c");
    wait_for_ring(1);
    sysop_types("l");
    EXPECT_EQ(door_get_key(), 'l');
    EXPECT_EQ(key_state.key_source, 1);
    EXPECT_EQ(door_get_key(), 'c');
    EXPECT_EQ(key_state.key_source, 2);
    EXPECT_EQ(door_get_key(), 0);
    EXPECT_EQ(key_state.key_source, 0);
}

TEST_F(InputTest, a_local_function_key_arrives_as_13_with_its_scan_code) {
    sysop_presses(scan::f1);
    EXPECT_EQ(door_get_key(), 13);
    // The scan code sits in the high byte with 0 below it, so F1 (0x3B) reads as 0x3B00. The 13
    // returned makes such a key look like Enter to code that does not check extended_key.
    EXPECT_EQ(key_state.extended_key, 0x3B00);
    EXPECT_EQ(key_state.local_extended, 1);
    EXPECT_EQ(key_state.key_source, 1);
    // the next poll forgets it
    EXPECT_EQ(door_get_key(), 0);
    EXPECT_EQ(key_state.extended_key, 0);
    EXPECT_EQ(key_state.local_extended, 0);
}

TEST_F(InputTest, a_callers_nul_and_scan_code_give_one_extended_key_even_across_polls) {
    struct Case {
        const char* what;
        std::string bytes;
        uint16_t scan_code;
    };
    const Case cases[] = {
        {"NUL 3B", std::string("\0\x3b", 2), 0x3B00},
        {"NUL 0E 3B", std::string("\0\x0e\x3b", 3), 0x3B00},
        {"NUL 0E 0E 48", std::string("\0\x0e\x0e\x48", 4), 0x4800},
        {"NUL NUL", std::string("\0\0", 2), 0x0000},
    };
    for (const Case& c : cases) {
        caller().send(c.bytes);
        wait_for_ring(static_cast<uint16_t>(c.bytes.size()));
        // Each poll takes one byte, and remote_nul_pending carries the half-read key over to the
        // next. For NUL 0E 3B two polls return 0 with the flag up, 0E being skipped, and the third
        // returns 13 with 0x3B00.
        for (std::size_t i = 0; i + 1 < c.bytes.size(); ++i) {
            EXPECT_EQ(door_get_key(), 0) << c.what << ", byte " << i;
            EXPECT_EQ(key_state.remote_nul_pending, 1) << c.what;
        }
        EXPECT_EQ(door_get_key(), 13) << c.what;
        EXPECT_EQ(key_state.extended_key, c.scan_code) << c.what;
        // A caller's extended key looks like a local one except for this flag, which stays 0. It
        // lets the waits tell a sysop's hot key from the same code sent over the line.
        EXPECT_EQ(key_state.local_extended, 0) << c.what;
        EXPECT_EQ(key_state.remote_nul_pending, 0) << c.what;
    }
}

TEST_F(InputTest, a_callers_hot_key_code_never_reaches_the_dispatcher_in_any_wait) {
    // NUL 0x44 is F10 (chat) on the local keyboard
    struct Case {
        const char* what;
        std::function<void()> wait;
    };
    const Case cases[] = {
        {"wait key", [] { EXPECT_EQ(door_wait_key(), 13); }},
        {"line input", [] { door_input(); }},
        {"press enter", [] { door_press_enter(); }},
        {"poll key",
         [] {
             // door_poll_key returns without waiting for a key, so it is called until it reports
             // the 13. The limit turns a key that does not come into a failure instead of an
             // endless loop.
             uint16_t got = 0;
             for (int i = 0; i < 100000 && got == 0; ++i) got = door_poll_key(13);
             EXPECT_EQ(got, 1);
         }},
    };
    for (const Case& c : cases) {
        forget_received();
        // The length is given because the text starts with a NUL, which would end a plain C string
        // at once.
        caller_types(std::string("\0\x44", 2));
        c.wait();
        EXPECT_EQ(door_state.exit_requested, 0) << c.what;
        EXPECT_EQ(received().find("chat"), std::string::npos) << c.what;
    }
}

TEST_F(InputTest, the_line_editor_keeps_128_characters_and_rings_once_for_the_129th) {
    caller_types(std::string(129, 'a') + "\r");
    door_input();
    EXPECT_EQ(std::string(input_line), std::string(128, 'A'));
    const std::string sent = received();
    // The echo keeps the case as typed while the stored line is upper case. The character that
    // does not fit is answered with a bell instead of an echo, and the closing CR is not echoed.
    EXPECT_EQ(sent, std::string(128, 'a') + "\a");
}

TEST_F(InputTest, the_line_editor_echoes_what_it_stores_and_erases_with_backspace) {
    // BS on the empty line sends nothing; control characters and 128..255 are ignored; DEL is kept
    caller_types(std::string("\bab\x01\x1b\x80\xff\x7f\bc\td\r", 13));
    door_input();
    // The DEL was stored after "ab" and the BS behind it took it away again, so it shows in the
    // echo but not in the line.
    EXPECT_EQ(std::string(input_line), "ABCD");
    EXPECT_EQ(received(), "ab\x7f\b \bcd");

    // Without a BS after it, the DEL stays in the stored line like any other character.
    caller_types("x\x7fy\r");
    door_input();
    EXPECT_EQ(std::string(input_line), "X\x7FY");
}

TEST_F(InputTest, the_line_editor_leaves_case_alone_and_door_input_upper_cases) {
    char buffer[11];
    // The buffer has 11 bytes for a limit of 10 plus the terminator. Filling it with 'z' means the
    // comparison can succeed only if the editor ends the text itself.
    std::memset(buffer, 'z', sizeof buffer);
    caller_types("MiXed 1;\r");
    door_input_line(buffer, 10);
    EXPECT_STREQ(buffer, "MiXed 1;");

    caller_types("MiXed 1;\r");
    door_input();
    EXPECT_STREQ(input_line, "MIXED 1;");
}

TEST_F(InputTest, a_callers_extended_key_completes_the_line_with_what_was_typed) {
    // NUL 48 ends the line as Enter would, so "more" is neither stored nor echoed by this call.
    caller_types(std::string("up\0\x48more\r", 9));
    door_input();
    EXPECT_STREQ(input_line, "UP");
    EXPECT_EQ(key_state.extended_key, 0x4800);
    EXPECT_EQ(received(), "up");
}

TEST_F(InputTest, a_local_hot_key_during_input_is_carried_out_and_the_input_goes_on) {
    // F9 twice: the local display goes off and comes back, the line keeps what was typed
    sysop_types("ab");
    sysop_presses(scan::f9);
    sysop_presses(scan::f9);
    sysop_types("c\r");
    door_input();
    EXPECT_STREQ(input_line, "ABC");
    EXPECT_EQ(door_state.local_display, 1);
    // "ab" is no longer on the screen after the display has been off and on, yet the input line
    // still holds it: the editor keeps its text apart from the screen.
    EXPECT_EQ(row(0), "<Screen Display On>c");
}

TEST_F(InputTest, a_local_function_key_that_is_no_hot_key_completes_the_line) {
    // The difference from F9 above is that F1 has no action of its own, so it ends the line. "cd"
    // and its Enter are not part of the result.
    sysop_types("ab");
    sysop_presses(scan::f1);
    sysop_types("cd\r");
    door_input();
    EXPECT_STREQ(input_line, "AB");
    EXPECT_EQ(key_state.local_extended, 1);
    EXPECT_EQ(key_state.extended_key, 0x3B00);
}

TEST_F(InputTest, the_line_input_returns_with_what_was_typed_when_the_call_ends) {
    caller_types("abc");
    // No Enter is ever typed. F8 arrives long after the three letters, while the editor is already
    // waiting, and the end of the call has to break that wait without losing them.
    sysop_presses_at(machine().now_ns() + 500 * ms, scan::f8);
    door_input();
    EXPECT_STREQ(input_line, "ABC");
    EXPECT_EQ(door_state.exit_requested, 1);
    EXPECT_EQ(door_state.sysop_return_requested, 1);
}

TEST_F(InputTest, the_input_line_holds_the_name_prompt_until_the_first_input) {
    EXPECT_STREQ(input_line, "Please enter first and last name (MAX 25) -> ");
    EXPECT_EQ(std::strlen(input_line), 45u);
}

TEST_F(InputTest, stacked_answers_come_out_one_at_a_time) {
    struct Case {
        const char* typed;
        std::vector<std::string> answers;
    };
    // Blanks and semicolons both separate answers, and a run of them counts as one. Leading and
    // trailing separators give no empty answer: "  ;; q ;" holds just "Q".
    const Case cases[] = {
        {"y;ns", {"Y", "NS"}},
        {"y ns", {"Y", "NS"}},
        {"  ;; q ;", {"Q"}},
        {"a;;b  c", {"A", "B", "C"}},
        {"", {}},
        {" ; ", {}},
    };
    for (const Case& c : cases) {
        caller_types(std::string(c.typed) + "\r");
        door_input();
        for (const std::string& answer : c.answers) {
            EXPECT_EQ(door_next_param(), 1) << c.typed;
            EXPECT_EQ(std::string(input_param), answer) << c.typed;
            EXPECT_EQ(param_scan_active, 1) << c.typed;
        }
        // The call that finds nothing more returns 0 and also ends the scan: it empties
        // input_param and input_line and clears param_scan_active, so a used line cannot be taken
        // for a new answer.
        EXPECT_EQ(door_next_param(), 0) << c.typed;
        EXPECT_STREQ(input_param, "") << c.typed;
        EXPECT_EQ(param_scan_active, 0) << c.typed;
        EXPECT_EQ(input_line[0], 0) << c.typed;
        // and it stays empty
        EXPECT_EQ(door_next_param(), 0) << c.typed;
    }
}

TEST_F(InputTest, a_new_line_input_starts_a_new_scan) {
    caller_types("a b c\r");
    door_input();
    ASSERT_EQ(door_next_param(), 1);
    EXPECT_STREQ(input_param, "A");
    caller_types("x y\r");
    // "B" and "C" were still waiting in the old line. The new input drops them and clears the scan
    // flag, so the next answer comes from the start of the new text.
    door_input();
    EXPECT_EQ(param_scan_active, 0);
    ASSERT_EQ(door_next_param(), 1);
    EXPECT_STREQ(input_param, "X");
    ASSERT_EQ(door_next_param(), 1);
    EXPECT_STREQ(input_param, "Y");
    EXPECT_EQ(door_next_param(), 0);
}

TEST_F(InputTest, an_answer_of_a_whole_line_fits_the_answer_buffer) {
    caller_types(std::string(128, 'w') + "\r");
    door_input();
    ASSERT_EQ(door_next_param(), 1);
    // 128 characters are typed but 127 come out, and the next call returns 0: the last character
    // does not turn up as an answer of its own.
    EXPECT_EQ(std::string(input_param), std::string(127, 'W'));
    EXPECT_EQ(door_next_param(), 0);
}

TEST_F(InputTest, input_erase_takes_back_the_answer_and_the_prompt) {
    door_puts("Name? ");
    caller_types("bob\r");
    // The argument is the length of the prompt already on the screen. The 3 characters typed are
    // added to it, giving 6 + 3 = 9 erase steps.
    door_input_erase(6);
    EXPECT_STREQ(input_line, "BOB");
    EXPECT_EQ(received(), "Name? bob" + repeat("\b \b", 9));
}

TEST_F(InputTest, press_enter_erases_its_28_character_prompt_in_the_callers_form) {
    struct Case {
        uint16_t ansi;
        std::string step;
    };
    // A step writes a blank and goes back two, so it clears the cell under the cursor and ends one
    // to the left. From column 34, 28 steps clear columns 34 down to 7 and stop at 6, where the
    // prompt began with a blank of its own. The two forms differ just in how they move back.
    for (const Case& c : {Case{0, " \b\b"}, Case{1, " \x1b[2D"}}) {
        door_state.ansi_graphics = c.ansi;
        forget_received();
        door_puts("Ready.");
        caller_types("x\r");
        door_press_enter();
        const std::string sent = received();
        EXPECT_EQ(sent, "Ready. Press (Enter) to continue: " + repeat(c.step, 28)) << "ansi " << c.ansi;
        // on the caller's screen the prompt is gone and the cursor stands right after the text
        caller_screen::CallerScreen screen;
        screen.feed(sent);
        EXPECT_EQ(screen.row(0), "Ready.") << "ansi " << c.ansi;
        int r = 0, col = 0;
        screen.cursor(r, col);
        EXPECT_EQ(col, 6) << "ansi " << c.ansi;
    }
}

TEST_F(InputTest, press_enter_ends_on_the_callers_extended_key_and_carries_out_local_hot_keys) {
    // The local key is already in the buffer and is handled first; it must not end the wait. The
    // caller's NUL 50 does end it, in place of Enter.
    sysop_presses(scan::alt_h);
    caller_types(std::string("\0\x50", 2));
    door_press_enter();
    EXPECT_EQ(door_state.exit_requested, 0);
    // Alt-H showed the help page in the status rows
    EXPECT_NE(machine().row_text(23).find("Alt ->"), std::string::npos);
}

TEST_F(InputTest, wait_key_returns_keys_as_typed_and_1_for_the_end_of_the_call_or_a_plain_function_key) {
    caller_types("q");
    EXPECT_EQ(door_wait_key(), 'q');

    // Alt-H is a hot key: the wait goes on to the next key
    sysop_presses(scan::alt_h);
    sysop_types("Z");
    EXPECT_EQ(door_wait_key(), 'Z');

    sysop_presses(scan::f1);
    EXPECT_EQ(door_wait_key(), 1);

    // With the end of the call already requested the wait returns 1, although the caller is about
    // to type "k". A loop around door_wait_key can therefore not get stuck after a hang-up
    // request.
    door_state.exit_requested = 1;
    caller_types("k");
    EXPECT_EQ(door_wait_key(), 1);
}

// A timer tick that asks for a status redraw once, as the tick hook does each idle minute.
struct RedrawRequest {
    // It restores the previous handler before chaining to it, so the request is made on one tick
    // only and a redraw that clears the flag is not asked for again. `previous` must be set before
    // the hook is installed.
    static void tick(pc::Regs& regs) {
        door_state.status_redraw = 1;
        pc::dos::set_vector(0x08, previous);
        pc::chain(previous, regs);
    }
    static inline pc::Handler previous = nullptr;
};

TEST_F(InputTest, a_wait_redraws_the_status_rows_when_asked) {
    // The status rows lie outside the caller window, so the window is opened to the full screen
    // for the marks and then restored. Both the 'S' and attribute 0x07 differ from what the redraw
    // leaves.
    local_window_full();
    fill_cells(23, 0, 'S', 0x07, 80);
    local_window_restore();
    // Ticks come about 55 ms apart, so the redraw is requested several ticks before this key ends
    // the wait. The key still arrives because the one-shot hook chains to the fixture's tick.
    sysop_presses_at(machine().now_ns() + 300 * ms, 0, 'k');
    RedrawRequest::previous = pc::dos::get_vector(0x08);
    pc::dos::set_vector(0x08, RedrawRequest::tick);
    EXPECT_EQ(door_wait_key(), 'k');
    EXPECT_EQ(door_state.status_redraw, 0);
    // the main page is drawn in black on grey
    EXPECT_EQ(machine().cell_attr(23, 10), 0x70);
    EXPECT_NE(machine().cell_char(23, 10), 'S');
}

}  // namespace
