// The ANSI console driver behind DOS function 02h: sequences in, int 10h calls and cells out.
#include <algorithm>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "pc/bios_keyboard.h"

namespace pc::testing {
namespace {

// Sends escape sequences through dos_puts and checks them from two sides: the int 10h function
// numbers a spy records, and the cells, attributes, cursor and keyboard buffer the machine is left
// with. SetUp puts the spy in front of the routine it finds at vector 10h, so a recorded call
// still does its work. The list of recorded calls is shared by the tests, so SetUp empties it and
// a test that cares about the first call empties it again.
std::vector<uint8_t> video_functions;
Handler bios_video = nullptr;

// AH is noted before chaining, because the old routine is handed the same registers and may change
// them.
void video_spy(Regs& regs) {
    video_functions.push_back(regs.ah());
    chain(bios_video, regs);
}

class AnsiTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        video_functions.clear();
        // The old routine must be read before the spy goes in; the other way round bios_video
        // would be the spy itself and its chain call would never end.
        bios_video = get_vector(0x10);
        set_vector(0x10, video_spy);
    }
    std::pair<int, int> cursor() {
        int row = 0, col = 0;
        machine().cursor(row, col);
        return {row, col};
    }
    // Each row gets 79 characters, not 80: a character in the last column wraps, and on the bottom
    // row that would scroll the picture away. The position is sent in three separate calls, so the
    // driver has to remember a half-received sequence between them.
    void fill_screen() {
        for (int row = 0; row < 25; ++row) {
            dos_puts("\x1b[");
            dos_puts(std::to_string(row + 1).c_str());
            dos_puts(";1H");
            dos_puts(std::string(79, '#').c_str());
        }
    }
};

TEST_F(AnsiTest, erase_display_reaches_int_10h_as_a_scroll_and_homes_the_cursor) {
    fill_screen();
    // Drops the calls made by fill_screen, so that element 0 is the first call of the erase
    // itself.
    video_functions.clear();
    dos_puts("\x1b[2J");
    ASSERT_FALSE(video_functions.empty());
    EXPECT_EQ(video_functions[0], 0x06);
    for (int row = 0; row < 25; ++row) EXPECT_EQ(machine().row_text(row), std::string(80, ' ')) << row;
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
}

TEST_F(AnsiTest, graphic_rendition_sets_the_attribute_of_the_cells_written) {
    struct Case {
        const char* sequence;
        uint8_t attribute;
    };
    // ANSI numbers red 1 and blue 4, the PC the other way round. So 44;33;1 is blue background
    // 10h, plus brown 06h, plus the bright bit 08h, giving 1Eh.
    const Case cases[] = {
        {"\x1b[1;31m", 0x0C},     // bright red
        {"\x1b[0m", 0x07},        // back to normal
        {"\x1b[m", 0x07},         // an empty SGR is a reset
        {"\x1b[44;33;1m", 0x1E},  // yellow on blue
        {"\x1b[5;32m", 0x82},     // blinking green
        {"\x1b[7m", 0x70},        // reverse
        {"\x1b[1;7m", 0x78},      // bright reverse
        {"\x1b[31;1m\x1b[0;36m", 0x03},
        {"\x1b[1;31;38m", 0x0C},  // a rendition the PC has not got changes nothing
    };
    for (const Case& c : cases) {
        dos_puts("\x1b[0m\x1b[H");
        dos_puts(c.sequence);
        dos_puts("A");
        // The messages skip the first byte of the sequence, the escape, so that a failure prints
        // readable text.
        EXPECT_EQ(machine().cell_char(0, 0), 'A') << c.sequence + 1;
        EXPECT_EQ(machine().cell_attr(0, 0), c.attribute) << c.sequence + 1;
        EXPECT_EQ(cursor(), std::make_pair(0, 1)) << c.sequence + 1;
    }
    // The list ends with the calls for the last "A" written, so its tail is looked at from the
    // back.
    EXPECT_EQ(video_functions[video_functions.size() - 3], 0x09) << "printable text is written with 09h";
    EXPECT_EQ(video_functions.back(), 0x02) << "and the cursor moved on with 02h";
}

TEST_F(AnsiTest, cursor_position_movement_save_and_restore) {
    struct Case {
        const char* sequence;
        int row, col;  // 0-based, afterwards
    };
    // The cases depend on their order, as each starts where the one before left the cursor: 3A
    // after 12;40f goes from row 11 to 8. Sequences count from 1 and the results from 0; a missing
    // count moves by one, and a move too far stops at the edge.
    const Case cases[] = {
        {"\x1b[5;10H", 4, 9},
        {"\x1b[H", 0, 0},
        {"\x1b[12;40f", 11, 39},
        {"\x1b[3A", 8, 39},
        {"\x1b[A", 7, 39},
        {"\x1b[2B", 9, 39},
        {"\x1b[5C", 9, 44},
        {"\x1b[D", 9, 43},
        {"\x1b[99A", 0, 43},
        {"\x1b[99B", 24, 43},
        {"\x1b[99C", 24, 79},
        {"\x1b[99D", 24, 0},
        {"\x1b[30;90H", 24, 79},
        {"\x1b[0;0H", 0, 0},
        {"\x1b[7H", 6, 0},
        {"\x1b[;7H", 0, 6},
        {"\x1b[20;20H\x1b[s\x1b[1;1H", 0, 0},
        {"\x1b[u", 19, 19},
    };
    for (const Case& c : cases) {
        dos_puts(c.sequence);
        EXPECT_EQ(cursor(), std::make_pair(c.row, c.col)) << c.sequence + 1;
    }
    for (int row = 0; row < 25; ++row)
        EXPECT_EQ(machine().row_text(row), std::string(80, ' ')) << "nothing printed";
}

TEST_F(AnsiTest, unknown_and_cut_off_sequences_print_nothing) {
    const char* cases[] = {
        "\x1b[5z",       // unknown final byte
        "\x1b[?7h",      // a private mode
        "\x1b[1J",       // an erase this driver does not do
        "\x1bX",         // an escape without a bracket
        "\x1b[12;3",     // cut off by the next escape...
        "\x1b[1;2\x80",  // ...or by a byte that cannot belong to it
        "\x1b[\x1b[0m",
        "\x1b[0;68;\"DIR\";13p",  // a key reassignment, with its text in quotes
    };
    for (const char* c : cases) {
        // The leading escape also ends whatever the previous case left open: 12;3 has no final
        // byte of its own and is cut off here, on the next round.
        dos_puts("\x1b[0m\x1b[H");
        dos_puts(c);
        EXPECT_EQ(machine().row_text(0), std::string(80, ' ')) << c + 1;
        EXPECT_EQ(cursor(), std::make_pair(0, 0)) << c + 1;
    }
    // The cursor is at the top left, so "ok" lands on row 1 only if the line feed inside the
    // unfinished sequence was obeyed.
    dos_puts("\x1b[12;3\r\nok");
    EXPECT_EQ(machine().row_text(1).substr(0, 2), "ok")
        << "a control character cuts a sequence off and still acts";
}

TEST_F(AnsiTest, control_characters_go_through_the_teletype_and_lines_wrap) {
    // The carriage return puts "c" over "a"; the line feed goes down without changing the column,
    // which is why the cursor ends at column 1.
    dos_puts("ab\rc\n");
    EXPECT_EQ(machine().row_text(0).substr(0, 2), "cb");
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    EXPECT_NE(std::find(video_functions.begin(), video_functions.end(), 0x0E), video_functions.end());
    dos_puts("\x1b[25;1H");
    dos_puts(std::string(80, 'w').c_str());
    EXPECT_EQ(machine().row_text(23), std::string(80, 'w'))
        << "the 80th column wraps and scrolls at the bottom";
    EXPECT_EQ(cursor(), std::make_pair(24, 0));
    dos_puts("\x1b[1;1Hx\ty");
    EXPECT_EQ(machine().row_text(0).substr(0, 10), "x       y ") << "a tab goes to the next eighth column";
    dos_puts("\a");
    EXPECT_EQ(machine().video().bell_count(), 1u);
}

TEST_F(AnsiTest, erase_to_end_of_line_clears_from_the_cursor_in_the_current_colours) {
    fill_screen();
    // Position 3;10 is row 2, column 9, so nine characters stay and the 71 cells from there to
    // column 79 are blanked. They take 17h, blue background with normal foreground, while column 8
    // keeps 07h.
    dos_puts("\x1b[3;10H\x1b[44m\x1b[K");
    EXPECT_EQ(machine().row_text(2), std::string(9, '#') + std::string(71, ' '));
    EXPECT_EQ(machine().cell_attr(2, 79), 0x17);
    EXPECT_EQ(machine().cell_attr(2, 8), 0x07);
    EXPECT_EQ(machine().row_text(3).substr(0, 79), std::string(79, '#'));
    EXPECT_EQ(cursor(), std::make_pair(2, 9));
}

TEST_F(AnsiTest, a_cursor_report_is_typed_into_the_keyboard_buffer) {
    dos_puts("\x1b[7;42H\x1b[6n");
    std::string typed;
    // Only the low byte of each key word, the character, is compared. The loop runs until the
    // buffer is empty, so extra keys would fail the test too.
    uint16_t key = 0;
    while (machine().keyboard().pop(key)) typed.push_back(static_cast<char>(key & 0xFF));
    EXPECT_EQ(typed, "\x1b[7;42R");
}

}  // namespace
}  // namespace pc::testing
