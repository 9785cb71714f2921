// The text-file display with its paging and abort, the More prompt, and the prompt operations.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "caller_screen.h"
#include "door_io_fixture.h"
#include "support/scratch.h"

using namespace door_io_test;

namespace {

// The prompt as a caller without ANSI gets it, 44 characters. The double blank is where two pieces
// meet: the ANSI form puts a colour change between "More: " and the rest. Most checks look for
// "More: " alone, which fits both forms.
constexpr const char* more_prompt = "More:  (Enter) or (Y)es, (N)o, (NS)nonstop? ";

// "line 1\r\n" ... "line n\r\n", numbered from `first`
std::string numbered_lines(int n, int first = 1) {
    std::string text;
    for (int i = first; i < first + n; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

class DisplayTest : public DoorIoTest {
  protected:
    void SetUp() override {
        DoorIoTest::SetUp();
        // plain bytes are easier to read; the ANSI forms have their own tests
        door_state.ansi_graphics = 0;
    }

    // A file of the given bytes; returns its path as the door is given it.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(pc::test::host_path(path), std::ios::binary) << bytes;
        return path;
    }

    // The timer tick sends one answer each time the count of "More: " on the caller's side exceeds
    // `answered`. A test that displays several files must therefore reset the responder together
    // with the received text, or the first prompt of the next run would look already answered.
    void answer_more_prompts(std::initializer_list<Answer> answers) {
        responder.prompt = "More: ";
        responder.answers = answers;
    }

    // What the caller got of the display: everything after the newline that starts it.
    std::string shown() {
        // received() runs the machine until the transmit side is empty but clears nothing, so a
        // second display in the same test needs forget_received() before it.
        const std::string sent = received();
        EXPECT_EQ(sent.substr(0, 2), "\r\n");
        return sent.substr(2);
    }

    // The state each display must leave behind, however it ended. Text left in the input line
    // would act as a stacked answer to a later display, and the abort flags belong to the running
    // display alone.
    void expect_display_finished() {
        EXPECT_EQ(input_line[0], 0);
        EXPECT_EQ(serial_port.output_abort_enabled, 0);
        EXPECT_EQ(serial_port.output_abort_requested, 0);
    }

    pc::test::ScratchTree scratch_{"quarvel-display"};
    std::string dir_ = scratch_.path();
};

TEST_F(DisplayTest, a_missing_file_is_reported_to_both_sides_with_result_1) {
    const std::string name = dir_ + "/NOSUCH.INS";
    // local_set_cursor counts rows from 1 and row() from 0. From the top row, the two newlines
    // sent before the message lead to row(2).
    local_set_cursor(1, 1);
    EXPECT_EQ(door_display_file(name.c_str()), 1);
    EXPECT_EQ(received(), "\r\n\a\r\nERROR: Unable to open: " + name);
    EXPECT_EQ(row(2), "ERROR: Unable to open: " + name);
    expect_display_finished();
}

TEST_F(DisplayTest, the_file_reaches_the_caller_unchanged_but_for_tabs_and_nuls) {
    // escape sequences, CR and form feed pass; a TAB becomes one blank; a NUL alone is dropped
    const std::string bytes = std::string("a\tb\r\nab\0cd\r\n\x1b[1mx\fy\r\n\0", 22);
    const std::string path = file("QUARVEL.INS", bytes);
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    // Of the 22 bytes in the file 20 arrive: both NULs are gone, the one after the last newline
    // too, and the TAB still takes up one byte.
    EXPECT_EQ(shown(), "a b\r\nabcd\r\n\x1b[1mx\fy\r\n");
    expect_display_finished();
}

TEST_F(DisplayTest, every_byte_of_a_long_file_is_sent_once_in_order) {
    std::string bytes;
    // The loop makes 94 lines of 0 to 93 letters, 4559 bytes in all. That is two full reads of
    // 2000 bytes and a rest, with line ends at irregular places around the read borders.
    for (int i = 0; bytes.size() < 4500; ++i)
        bytes += std::string(static_cast<std::size_t>(i % 97), 'a' + i % 26) + "\r\n";
    // A page length of 0 turns paging off, so no prompt gets mixed into the bytes compared below.
    door_state.page_length = 0;
    const std::string path = file("LONG.TXT", bytes);
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    EXPECT_EQ(shown(), bytes);
}

TEST_F(DisplayTest, the_more_prompt_stands_between_full_pages_only) {
    struct Case {
        int lines;
        uint8_t page_length;
        int prompts;
    };
    // The expected count is (lines - 1) / page_length in whole numbers, since a prompt needs a
    // further line after the full page: 46 lines give 45 / 23 = 1, and 47 give 46 / 23 = 2. A
    // length of 0 means no paging.
    const Case cases[] = {
        {23, 23, 0}, {24, 23, 1}, {46, 23, 1}, {47, 23, 2}, {60, 0, 0}, {3, 1, 2},
    };
    for (const Case& c : cases) {
        forget_received();
        // `answered` must return to 0 along with the cleared text. If it stayed at 1, the first
        // prompt of the next case would get no answer and the display would go on waiting.
        responder = Responder{};
        answer_more_prompts({{"\r"}, {"\r"}, {"\r"}});
        door_state.page_length = c.page_length;
        const std::string path = file("PAGES.TXT", numbered_lines(c.lines));
        EXPECT_EQ(door_display_file(path.c_str()), 0);
        const std::string sent = shown();
        EXPECT_EQ(count_of(sent, "More: "), c.prompts) << c.lines << " lines, page " << int(c.page_length);
        EXPECT_EQ(count_of(sent, "line "), c.lines) << c.lines << " lines, page " << int(c.page_length);
        // each prompt follows the last line of a page
        if (c.prompts > 0) {
            const std::string first_page = sent.substr(0, sent.find("More: "));
            EXPECT_EQ(first_page, numbered_lines(c.page_length)) << c.lines << " lines";
        }
    }
}

TEST_F(DisplayTest, a_line_longer_than_81_bytes_counts_as_two) {
    answer_more_prompts({{"\r"}});
    door_state.page_length = 23;
    const std::string path = file("WIDE.TXT", std::string(100, 'w') + "\r\n" + numbered_lines(22, 2));
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    const std::string sent = shown();
    ASSERT_EQ(count_of(sent, "More: "), 1);
    EXPECT_EQ(sent.substr(0, sent.find("More: ")), std::string(100, 'w') + "\r\n" + numbered_lines(21, 2));
}

TEST_F(DisplayTest, a_page_that_ends_a_2000_byte_read_prompts_only_when_the_file_goes_on) {
    // twenty 100-byte lines are 40 page lines and exactly one read
    std::string page;
    // 98 letters and CR LF make 100 bytes, and each such line counts as two on the page.
    for (int i = 0; i < 20; ++i) page += std::string(98, 'a' + i) + "\r\n";
    ASSERT_EQ(page.size(), 2000u);
    door_state.page_length = 40;

    const std::string exact = file("EXACT.TXT", page);
    // The page fills up on the last byte of the read, so the display has to find out whether more
    // follows before it prompts. No answer is set up for this run: a prompt here would find nobody
    // to reply.
    EXPECT_EQ(door_display_file(exact.c_str()), 0);
    EXPECT_EQ(shown(), page);

    forget_received();
    answer_more_prompts({{"\r"}});
    const std::string longer = file("LONGER.TXT", page + "tail\r\n");
    EXPECT_EQ(door_display_file(longer.c_str()), 0);
    const std::string sent = shown();
    ASSERT_EQ(count_of(sent, "More: "), 1);
    EXPECT_EQ(sent.substr(0, 2000), page);
    EXPECT_EQ(sent.substr(sent.size() - 6), "tail\r\n");
}

TEST_F(DisplayTest, the_more_answer_decides_how_the_display_goes_on) {
    struct Case {
        const char* typed;
        int prompts;
        int lines_shown;
    };
    const Case cases[] = {
        {"\r", 2, 15}, {"y\r", 2, 15}, {"x\r", 2, 15}, {"ns\r", 1, 15}, {"n\r", 1, 5}, {"no\r", 1, 5},
    };
    door_state.page_length = 5;
    for (const Case& c : cases) {
        forget_received();
        responder = Responder{};
        answer_more_prompts({{c.typed}, {c.typed}});
        const std::string path = file("ANSWER.TXT", numbered_lines(15));
        EXPECT_EQ(door_display_file(path.c_str()), 0);
        const std::string sent = shown();
        EXPECT_EQ(count_of(sent, "More: "), c.prompts) << c.typed;
        EXPECT_EQ(count_of(sent, "line "), c.lines_shown) << c.typed;
        expect_display_finished();
    }
}

TEST_F(DisplayTest, the_more_prompt_is_erased_61_characters_past_the_answer) {
    answer_more_prompts({{"ns\r"}});
    door_state.page_length = 2;
    const std::string path = file("ERASE.TXT", numbered_lines(3));
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    // The count is fixed at 61 plus the length of the answer, here 61 + 2 = 63 steps. The prompt
    // itself has 44 characters, so the erase runs 17 steps further than needed.
    EXPECT_EQ(shown(), numbered_lines(2) + more_prompt + "ns" + repeat("\b \b", 63) + "line 3\r\n");
}

TEST_F(DisplayTest, the_more_prompt_of_an_ansi_caller_is_coloured_and_leaves_the_screen_clean) {
    door_state.ansi_graphics = 1;
    answer_more_prompts({{"\r"}});
    door_state.page_length = 2;
    const std::string path = file("ANSI.TXT", numbered_lines(3));
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    const std::string sent = shown();
    EXPECT_EQ(sent, numbered_lines(2) +
                        "\x1b[1;33;40mMore: \x1b[1;32;40m (Enter) or (Y)es, (N)o, (NS)nonstop? " +
                        "\x1b[0;37;40m" + repeat("\b \b", 61) + "line 3\r\n");
    caller_screen::CallerScreen screen;
    screen.feed(sent);
    EXPECT_EQ(screen.text(), (std::vector<std::string>{"line 1", "line 2", "line 3"}));
}

TEST_F(DisplayTest, a_stacked_ns_from_the_previous_answer_shows_the_file_nonstop) {
    caller_types("ns\r");
    // This stores "NS" in the input line, where the display finds it before its first page is
    // full. Without it, 30 lines at a page length of 5 would stop at five prompts.
    door_input();
    forget_received();
    door_state.page_length = 5;
    const std::string path = file("NONSTOP.TXT", numbered_lines(30));
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    EXPECT_EQ(shown(), numbered_lines(30));
    expect_display_finished();
}

TEST_F(DisplayTest, a_local_ctrl_k_stops_the_display_before_the_next_byte) {
    // The key is in the BIOS buffer before the display starts, so the check ahead of the first
    // byte finds it and just the opening newline goes out. The result is still 0: an abort is not
    // an error.
    sysop_presses(scan::k, 0x0B);
    const std::string path = file("STOP.TXT", numbered_lines(10));
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    EXPECT_EQ(shown(), "");
    expect_display_finished();
}

TEST_F(DisplayTest, a_callers_ctrl_k_stops_the_output_within_a_fifo_of_bytes) {
    // more than the transmit queue holds, so the display is still running when Ctrl-K comes
    door_state.page_length = 0;
    // 8892 bytes. At 260 us each about 1150 have left when Ctrl-K arrives after 300 ms, far below
    // the half that is allowed further down.
    const std::string bytes = numbered_lines(900);
    const std::string path = file("ABORT.TXT", bytes);
    const int64_t ctrl_k_at = machine().now_ns() + 300 * ms;
    caller().send_at(ctrl_k_at, "\x0b");
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    const std::string sent = shown();
    EXPECT_LT(sent.size(), bytes.size() / 2);
    // What was sent must be an exact beginning of the file: an abort may cut the output short but
    // not leave a gap in it.
    EXPECT_EQ(bytes.compare(0, sent.size(), sent), 0);
    // a character time at 38400 is 260 us: what the UART's FIFO held may still go out
    for (const auto& byte : caller().sent()) EXPECT_LT(byte.time_ns, ctrl_k_at + 6 * ms);
    expect_display_finished();
}

TEST_F(DisplayTest, a_local_ctrl_k_stops_a_display_that_waits_for_room_in_the_queue) {
    // more than the transmit queue holds: the display waits for room when the sysop presses it
    door_state.page_length = 0;
    const std::string bytes = numbered_lines(900);
    const std::string path = file("ABORT.TXT", bytes);
    const int64_t ctrl_k_at = machine().now_ns() + 300 * ms;
    // The key is scheduled for later because one pushed now would stop the display before its
    // first byte, as in the local Ctrl-K test above, and the wait for room would not be reached.
    sysop_presses_at(ctrl_k_at, scan::k, 0x0B);
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    const std::string sent = shown();
    EXPECT_LT(sent.size(), bytes.size() / 2);
    EXPECT_EQ(bytes.compare(0, sent.size(), sent), 0);
    // The queue goes with the display. The key lands in the buffer at the first timer tick from
    // `ctrl_k_at` (55 ms apart); after it only what the UART's FIFO held and a few milliseconds
    // until the wait looked at the keyboard leave. (Missed, the key lets all 9 KB go, 2.4 s.)
    for (const auto& byte : caller().sent()) EXPECT_LT(byte.time_ns, ctrl_k_at + 55 * ms + 12 * ms);
    expect_display_finished();
    EXPECT_EQ(door_serial_tx_count(), 0);
}

TEST_F(DisplayTest, f8_at_the_more_prompt_ends_the_display_at_once) {
    responder.prompt = "More: ";
    // A scan code makes the responder push a local key instead of sending caller bytes. It does so
    // once the prompt has reached the caller, so the key meets a prompt that is already waiting.
    responder.answers = {Answer{"", scan::f8}};
    door_state.page_length = 3;
    const std::string path = file("F8.TXT", numbered_lines(9));
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    EXPECT_EQ(door_state.exit_requested, 1);
    const std::string sent = shown();
    EXPECT_EQ(count_of(sent, "More: "), 1);
    EXPECT_EQ(count_of(sent, "line "), 3);
    expect_display_finished();
}

TEST_F(DisplayTest, the_file_acts_on_the_local_screen_and_the_colour_comes_back_after) {
    door_state.ansi_graphics = 1;
    door_colour(11);
    const std::string path = file("COLOUR.TXT", "plain \x1b[1;31;40mRED\r\n");
    local_set_cursor(1, 1);
    forget_received();
    EXPECT_EQ(door_display_file(path.c_str()), 0);
    EXPECT_EQ(row(1), "plain RED");
    // "plain " fills columns 0 to 5, so column 6 is the R. Bright red is 0x0C as a PC attribute: 4
    // for red plus 8 for intensity.
    EXPECT_EQ(machine().cell_attr(1, 6), 0x0C);
    EXPECT_EQ(local_attribute(), 11);
    const std::string sent = received();
    // Nothing follows the file's own bytes: the return to colour 11 checked above takes place on
    // the local screen and is not sent to the caller.
    EXPECT_EQ(sent, "\r\nplain \x1b[1;31;40mRED\r\n");
    caller_screen::CallerScreen screen;
    screen.feed(sent);
    EXPECT_EQ(screen.row(1), "plain RED");
    // ANSI numbers red as 1 where the PC attribute uses 4, so the two sides give different numbers
    // for the same colour.
    EXPECT_EQ(screen.cell(1, 6).fg, 1);
}

TEST_F(DisplayTest, the_prompt_operations_show_the_question_and_choices_in_their_colours) {
    struct Case {
        const char* what;
        std::function<void()> ask;
        std::string choices;
    };
    const Case cases[] = {
        {"ask", [] { door_ask("Name? ", "(JOHN) "); }, "(JOHN) "},
        {"ask default", [] { door_ask_default("Name? ", "(JOHN) "); }, "(JOHN) \x1b[1;36;40m(Enter=none)? "},
        {"ask none", [] { door_ask_none("Name? "); }, "(Enter=none)? "},
        {"yes no, yes", [] { door_ask_yes_no("Name? ", 1); }, "(Enter=yes) "},
        {"yes no, no", [] { door_ask_yes_no("Name? ", 0); }, "(Enter=no) "},
    };
    door_state.ansi_graphics = 1;
    for (const Case& c : cases) {
        door_colour(11);
        forget_received();
        caller_types("ok\r");
        c.ask();
        EXPECT_STREQ(input_line, "OK") << c.what;
        std::string expected = "\x1b[1;33;40mName? \x1b[1;32;40m" + c.choices;
        // The answer is typed in cyan. "ask default" already switches to cyan for its
        // "(Enter=none)? " part and sends no second switch; the other forms switch right after the
        // choices.
        if (c.choices.find("\x1b[1;36;40m") == std::string::npos) expected += "\x1b[1;36;40m";
        EXPECT_EQ(received(), expected + "ok") << c.what;
        // The caller's bytes end with the echoed answer, so the old colour is restored locally
        // without a sequence going out.
        EXPECT_EQ(local_attribute(), 11) << c.what;
    }
}

// F1 completes the line "no" as Enter would, but door_ask discards that text and reads again
// without repeating the question. All seven keys can be pushed at once because the BIOS buffer
// holds 15.
TEST_F(DisplayTest, an_answer_ended_by_a_plain_function_key_is_read_again) {
    sysop_types("no");
    sysop_presses(scan::f1);
    sysop_types("yes\r");
    door_ask("Sure? ", "");
    EXPECT_STREQ(input_line, "YES");
    EXPECT_EQ(count_of(received(), "Sure? "), 1);
}

}  // namespace
