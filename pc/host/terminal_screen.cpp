#include "pc/host/terminal_screen.h"

#include <cstdio>

#include "pc/host/cp437.h"

namespace pc::host {
namespace {

// PC colour numbers (blue 1, green 2, red 4) to ANSI's (red 1, green 2, blue 4).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void move_to(std::string& out, int row, int col) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", row + 1, col + 1);
    out += buffer;
}

}  // namespace

std::string sgr_for_attribute(uint8_t attribute) {
    const int fg = attribute & 0x07;
    const bool bright = (attribute & 0x08) != 0;
    const int bg = (attribute >> 4) & 0x07;
    const bool blink = (attribute & 0x80) != 0;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "\x1b[0;%s%d;%dm", blink ? "5;" : "",
                  (bright ? 90 : 30) + ansi_colour[fg], 40 + ansi_colour[bg]);
    return buffer;
}

// Alternate screen (the sysop's own screen comes back afterwards), no autowrap (the last column
// never scrolls), cursor shown. xterm by default sends Alt-H as the byte E8h, which on a UTF-8
// terminal arrives as "è": its metaSendsEscape mode (1036, saved first and put back afterwards)
// sends Esc h, so the Alt hot keys are Alt keys. Terminals without the mode ignore both.
const char* ScreenRenderer::enter_sequence() {
    return "\x1b[?1049h\x1b[?1036s\x1b[?1036h\x1b[?7l\x1b[?25h\x1b[0m\x1b[2J";
}
const char* ScreenRenderer::leave_sequence() {
    return "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1036r\x1b[?1049l";
}

std::string ScreenRenderer::text_of_rows(const Cells& cells, int first_row, int last_row) {
    auto character = [&](int row, int col) { return static_cast<uint8_t>(cells[row * cols + col]); };
    std::string text;
    std::size_t kept = 0;  // the text up to the last row that holds something
    for (int row = first_row; row <= last_row; ++row) {
        int end = cols;
        while (end > 0 && (character(row, end - 1) == ' ' || character(row, end - 1) == 0)) --end;
        if (end == 0 && text.empty()) continue;
        for (int col = 0; col < end; ++col) append_utf8(text, cp437_glyph(character(row, col)));
        text += "\r\n";
        if (end > 0) kept = text.size();
    }
    text.resize(kept);
    return text;
}

void ScreenRenderer::set_terminal_size(int terminal_rows, int terminal_cols) {
    const int fit_rows = terminal_rows > 0 && terminal_rows < rows ? terminal_rows : rows;
    const int fit_cols = terminal_cols > 0 && terminal_cols < cols ? terminal_cols : cols;
    if (fit_rows == shown_rows_ && fit_cols == shown_cols_) return;
    shown_rows_ = fit_rows;
    shown_cols_ = fit_cols;
    invalidate();
}

void ScreenRenderer::render(const Cells& cells, int cursor_row, int cursor_col, std::string& out) {
    if (!valid_) {
        out += "\x1b[0m\x1b[2J";
        attribute_ = -1;
        at_row_ = at_col_ = -1;
        cursor_shown_ = -1;
    }
    for (int row = 0; row < shown_rows_; ++row) {
        for (int col = 0; col < shown_cols_; ++col) {
            const int i = row * cols + col;
            const uint16_t cell = cells[i];
            if (valid_ && shown_[i] == cell) continue;
            if (row != at_row_ || col != at_col_) move_to(out, row, col);
            const auto attribute = static_cast<uint8_t>(cell >> 8);
            if (attribute != attribute_) {
                out += sgr_for_attribute(attribute);
                attribute_ = attribute;
            }
            append_utf8(out, cp437_glyph(static_cast<uint8_t>(cell)));
            shown_[i] = cell;
            at_row_ = row;
            // without autowrap the cursor stays on the last column
            at_col_ = col + 1 < shown_cols_ ? col + 1 : -1;
        }
    }
    valid_ = true;
    const bool visible =
        cursor_row >= 0 && cursor_row < shown_rows_ && cursor_col >= 0 && cursor_col < shown_cols_;
    if (visible && (cursor_row != at_row_ || cursor_col != at_col_)) {
        move_to(out, cursor_row, cursor_col);
        at_row_ = cursor_row;
        at_col_ = cursor_col;
    }
    if (cursor_shown_ != static_cast<int>(visible)) {
        out += visible ? "\x1b[?25h" : "\x1b[?25l";
        cursor_shown_ = visible;
    }
}

}  // namespace pc::host
