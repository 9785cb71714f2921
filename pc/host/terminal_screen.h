// Draws the PC's text screen on an ANSI terminal: CP437 as UTF-8, PC attributes as SGR colours
// (bright foregrounds as the bright colours 90-97, blink as SGR 5), and after the first frame
// only the cells that changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc::host {

class ScreenRenderer {
  public:
    static constexpr int rows = 25;
    static constexpr int cols = 80;
    using Cells = std::array<uint16_t, rows * cols>;  // attribute << 8 | character

    // Appends to `out` what brings the terminal from the frame it shows to `cells` with the
    // cursor at (row, col), 0-based; a cursor off the page is hidden, as the PC shows none there.
    void render(const Cells& cells, int cursor_row, int cursor_col, std::string& out);
    // The terminal's contents are unknown (first frame, resize): the next frame draws every cell.
    void invalidate() { valid_ = false; }
    // The terminal's rows and columns (0 when unknown: taken as the whole screen). A smaller
    // terminal shows the top left of the screen; nothing beyond it is drawn, so nothing lands on
    // its last row or column in the wrong place.
    void set_terminal_size(int rows, int cols);

    // What the terminal needs before the first and after the last frame.
    static const char* enter_sequence();
    static const char* leave_sequence();
    // Rows first_row..last_row (0-based) as plain text lines, CR LF after each, without the blank
    // rows before and after them and without the blanks at the ends of the rows.
    static std::string text_of_rows(const Cells& cells, int first_row, int last_row);

  private:
    Cells shown_{};
    bool valid_ = false;
    int attribute_ = -1;                         // the SGR state the terminal is in, -1 unknown
    int at_row_ = -1, at_col_ = -1;              // the terminal's cursor, -1 unknown
    int cursor_shown_ = -1;                      // whether the terminal shows its cursor, -1 unknown
    int shown_rows_ = rows, shown_cols_ = cols;  // the part of the screen the terminal has room for
};

// The SGR sequence for a PC attribute.
std::string sgr_for_attribute(uint8_t attribute);

}  // namespace pc::host
