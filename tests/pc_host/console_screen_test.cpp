// The PC's text screen drawn on an ANSI terminal, checked on a terminal emulator (libvterm).
#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

#include "pc/host/cp437.h"
#include "pc/host/terminal_screen.h"

namespace {

using pc::host::ScreenRenderer;

class Terminal {
  public:
    explicit Terminal(int rows = 25, int cols = 80) : vt_(vterm_new(rows, cols)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            if (prop == VTERM_PROP_CURSORVISIBLE)
                static_cast<Terminal*>(user)->cursor_visible_ = value->boolean;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    ~Terminal() { vterm_free(vt_); }
    void write(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int row, int col) {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        return c;
    }
    VTermPos cursor() {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }

    bool cursor_visible() const { return cursor_visible_; }

  private:
    VTerm* vt_;
    VTermScreen* screen_;
    VTermScreenCallbacks callbacks_{};
    bool cursor_visible_ = true;
};

int colour_index(const VTermColor& c) {
    return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

ScreenRenderer::Cells blank_screen() {
    ScreenRenderer::Cells cells;
    cells.fill(0x0720);
    return cells;
}

void put(ScreenRenderer::Cells& cells, int row, int col, const std::string& text, uint8_t attribute) {
    for (char ch : text)
        cells[row * 80 + col++] = static_cast<uint16_t>(attribute << 8 | static_cast<uint8_t>(ch));
}

TEST(ConsoleScreen, cells_appear_with_their_glyphs_colours_brightness_and_blink) {
    ScreenRenderer::Cells cells = blank_screen();
    put(cells, 1, 10, "QUARVEL", 0x1E);          // yellow on blue
    put(cells, 2, 0, "\xC9\xCD\xBB\x01", 0x07);  // box corners and a control code's glyph
    put(cells, 24, 79, "!", 0xCC);               // blinking bright red on red, in the last cell
    ScreenRenderer renderer;
    std::string out;
    renderer.render(cells, 3, 4, out);
    Terminal t;
    t.write(out);

    const VTermScreenCell q = t.cell(1, 10);
    EXPECT_EQ(q.chars[0], U'Q');
    EXPECT_EQ(colour_index(q.fg), 11);  // bright yellow
    EXPECT_EQ(colour_index(q.bg), 4);   // blue
    EXPECT_FALSE(q.attrs.blink);
    EXPECT_EQ(t.cell(2, 0).chars[0], U'\u2554');
    EXPECT_EQ(t.cell(2, 1).chars[0], U'\u2550');
    EXPECT_EQ(t.cell(2, 3).chars[0], U'\u263A');
    EXPECT_EQ(colour_index(t.cell(2, 0).fg), 7);
    const VTermScreenCell last = t.cell(24, 79);
    EXPECT_EQ(last.chars[0], U'!');
    EXPECT_TRUE(last.attrs.blink);
    EXPECT_EQ(colour_index(last.fg), 9);
    EXPECT_EQ(colour_index(last.bg), 1);
    EXPECT_EQ(t.cell(0, 0).chars[0], U' ');
    EXPECT_EQ(t.cursor().row, 3);
    EXPECT_EQ(t.cursor().col, 4);
}

TEST(ConsoleScreen, each_of_the_256_characters_takes_one_cell_and_sends_no_control_code) {
    // Four rows of 64 characters, with a marker after each row: a glyph two cells wide, a
    // combining one, or a control code that the terminal acts on would move or eat the marker.
    ScreenRenderer::Cells cells = blank_screen();
    for (int ch = 0; ch < 256; ++ch) cells[(ch / 64) * 80 + ch % 64] = static_cast<uint16_t>(0x0700 | ch);
    for (int row = 0; row < 4; ++row) put(cells, row, 64, "|", 0x07);
    ScreenRenderer renderer;
    std::string out;
    renderer.render(cells, 0, 0, out);
    for (char byte : out.substr(std::string("\x1b[0m\x1b[2J").size())) {
        const auto b = static_cast<uint8_t>(byte);
        EXPECT_TRUE(b >= 0x20 || b == 0x1B) << "control code " << int(b) << " sent";
    }
    Terminal t;
    t.write(out);
    for (int ch = 0; ch < 256; ++ch) {
        const VTermScreenCell c = t.cell(ch / 64, ch % 64);
        EXPECT_EQ(c.width, 1) << ch;
        EXPECT_EQ(c.chars[1], 0u) << ch;  // nothing combined into it
        EXPECT_EQ(c.chars[0], ch == 0 ? U' ' : pc::host::cp437_glyph(static_cast<uint8_t>(ch))) << ch;
    }
    for (int row = 0; row < 4; ++row) EXPECT_EQ(t.cell(row, 64).chars[0], U'|') << row;
    EXPECT_EQ(t.cell(1, 63).chars[0], U'\u2302');  // 7Fh, the house
    EXPECT_EQ(t.cell(0, 27).chars[0], U'\u2190');  // 1Bh, Esc's arrow, not an Esc
    EXPECT_EQ(t.cell(3, 63).chars[0], U'\u00A0');  // FFh, the blank that is no space
}

TEST(ConsoleScreen, a_later_frame_draws_only_the_cells_that_changed) {
    ScreenRenderer::Cells cells = blank_screen();
    put(cells, 0, 0, "Please Wait...restore in progress!", 0x0E);
    ScreenRenderer renderer;
    std::string first;
    renderer.render(cells, 0, 34, first);
    Terminal t;
    t.write(first);

    put(cells, 5, 7, "Z", 0x0C);
    std::string second;
    renderer.render(cells, 0, 34, second);
    t.write(second);
    EXPECT_EQ(second.find("Please"), std::string::npos);
    EXPECT_LT(second.size(), 40u) << second;
    EXPECT_EQ(t.cell(5, 7).chars[0], U'Z');
    EXPECT_EQ(t.cell(0, 0).chars[0], U'P');

    std::string unchanged;
    renderer.render(cells, 0, 34, unchanged);
    EXPECT_EQ(unchanged, "");

    // After invalidate (a resized or scribbled terminal) everything is drawn again.
    renderer.invalidate();
    std::string again;
    renderer.render(cells, 0, 34, again);
    EXPECT_NE(again.find("Please Wait"), std::string::npos);
}

TEST(ConsoleScreen, a_terminal_smaller_than_the_screen_shows_the_part_that_fits_and_nothing_out_of_place) {
    ScreenRenderer::Cells cells = blank_screen();
    for (int row = 0; row < 25; ++row)
        put(cells, row, 0, std::string(80, static_cast<char>('A' + row)), 0x07);
    ScreenRenderer renderer;
    renderer.set_terminal_size(20, 60);
    std::string out;
    renderer.render(cells, 2, 3, out);
    Terminal t(20, 60);
    t.write(out);
    // the rows and columns beyond the terminal are not drawn over its last row and column
    EXPECT_EQ(t.cell(19, 0).chars[0], U'T');
    EXPECT_EQ(t.cell(19, 59).chars[0], U'T');
    EXPECT_EQ(t.cell(0, 59).chars[0], U'A');

    // a later change there, and a cursor there, leave the terminal as it was
    put(cells, 24, 0, "Z", 0x4F);
    put(cells, 3, 70, "Z", 0x4F);
    put(cells, 19, 59, "*", 0x07);
    std::string later;
    renderer.render(cells, 24, 0, later);
    t.write(later);
    EXPECT_EQ(t.cell(19, 0).chars[0], U'T');
    EXPECT_EQ(t.cell(3, 59).chars[0], U'D');
    EXPECT_EQ(t.cell(19, 59).chars[0], U'*');
    EXPECT_FALSE(t.cursor_visible());

    // grown back to 80 x 25: everything is drawn, the cursor shows again
    renderer.set_terminal_size(25, 80);
    Terminal big;
    std::string grown;
    renderer.render(cells, 24, 1, grown);
    big.write(grown);
    EXPECT_EQ(big.cell(24, 0).chars[0], U'Z');
    EXPECT_EQ(big.cell(3, 70).chars[0], U'Z');
    EXPECT_EQ(big.cell(19, 59).chars[0], U'*');
    EXPECT_TRUE(big.cursor_visible());
    EXPECT_EQ(big.cursor().row, 24);
    EXPECT_EQ(big.cursor().col, 1);
}

TEST(ConsoleScreen, a_cursor_put_off_the_page_is_hidden_as_on_the_pc) {
    ScreenRenderer::Cells cells = blank_screen();
    ScreenRenderer renderer;
    Terminal t;
    std::string out;
    renderer.render(cells, 25, 0, out);  // the row below the last: programs hide the cursor so
    t.write(out);
    EXPECT_FALSE(t.cursor_visible());
    out.clear();
    renderer.render(cells, 10, 80, out);
    t.write(out);
    EXPECT_FALSE(t.cursor_visible());
    out.clear();
    renderer.render(cells, 10, 79, out);
    t.write(out);
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_EQ(t.cursor().row, 10);
    EXPECT_EQ(t.cursor().col, 79);
}

}  // namespace
