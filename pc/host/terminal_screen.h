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
    // cursor at (row, col), 0-based.
    void render(const Cells& cells, int cursor_row, int cursor_col, std::string& out);
    // The terminal's contents are unknown (first frame, resize): the next frame draws every cell.
    void invalidate() { valid_ = false; }

    // What the terminal needs before the first and after the last frame.
    static const char* enter_sequence();
    static const char* leave_sequence();
    // Rows first_row..last_row (0-based) as plain text lines, CR LF after each, without the blank
    // rows before and after them and without the blanks at the ends of the rows.
    static std::string text_of_rows(const Cells& cells, int first_row, int last_row);

  private:
    Cells shown_{};
    bool valid_ = false;
    int attribute_ = -1;             // the SGR state the terminal is in, -1 unknown
    int at_row_ = -1, at_col_ = -1;  // the terminal's cursor, -1 unknown
};

// The SGR sequence for a PC attribute.
std::string sgr_for_attribute(uint8_t attribute);

}  // namespace pc::host
