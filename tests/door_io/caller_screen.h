// The caller's terminal in tests: the bytes the door sent, rendered by libvterm as an ANSI-BBS
// terminal would show them. Header only, so any test binary can include it.
//
//   CallerScreen screen;
//   screen.feed(test_line(machine, 1).received());
//   EXPECT_EQ(screen.row(0), "Hello");
//
// What differs from a plain VT terminal, as ANSI-BBS terminals do it: bytes 128..255 are CP437
// characters, a form feed clears the screen and homes the cursor, and "\e[2J" homes the cursor too.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace caller_screen {

// CP437 128..255 as Unicode.
inline constexpr char32_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One cell as the caller sees it. Colours are palette indexes 0..7 (ANSI order: black, red, green,
// yellow, blue, magenta, cyan, white), -1 for the terminal's default.
struct Cell {
    char32_t ch = ' ';
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool operator==(const Cell&) const = default;
};

class CallerScreen {
  public:
    explicit CallerScreen(int rows = 25, int cols = 80) : rows_(rows), cols_(cols) {
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~CallerScreen() { vterm_free(vt_); }
    CallerScreen(const CallerScreen&) = delete;
    CallerScreen& operator=(const CallerScreen&) = delete;

    // Bytes as they left the door, in CP437. May be fed in any number of pieces.
    void feed(std::string_view bytes) {
        std::string out;
        for (const char signed_byte : bytes) {
            const auto byte = static_cast<uint8_t>(signed_byte);
            if (byte == 0x0C) {
                out += "\x1b[2J\x1b[H";
                clear_match_ = 0;
                continue;
            }
            if (byte >= 0x80) {
                append_utf8(out, cp437_high[byte - 0x80]);
            } else {
                out += static_cast<char>(byte);
            }
            // ED 2 homes the cursor on these terminals
            clear_match_ = static_cast<uint8_t>(byte) == static_cast<uint8_t>(clear_sequence[clear_match_])
                               ? clear_match_ + 1
                               : (byte == 0x1B ? 1 : 0);
            if (clear_match_ == clear_sequence.size()) {
                out += "\x1b[H";
                clear_match_ = 0;
            }
        }
        vterm_input_write(vt_, out.data(), out.size());
    }

    Cell cell(int row, int col) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        Cell cell;
        cell.ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
        cell.fg = colour_index(c.fg, true);
        cell.bg = colour_index(c.bg, false);
        cell.bold = c.attrs.bold != 0;
        return cell;
    }

    // The row's text in UTF-8, trailing blanks removed.
    std::string row(int r) const {
        std::string text;
        for (int c = 0; c < cols_; ++c) append_utf8(text, cell(r, c).ch);
        const auto end = text.find_last_not_of(' ');
        text.erase(end == std::string::npos ? 0 : end + 1);
        return text;
    }

    std::vector<std::string> rows() const {
        std::vector<std::string> all;
        for (int r = 0; r < rows_; ++r) all.push_back(row(r));
        return all;
    }

    // Rows up to the last one that is not blank.
    std::vector<std::string> text() const {
        std::vector<std::string> all = rows();
        while (!all.empty() && all.back().empty()) all.pop_back();
        return all;
    }

    void cursor(int& row, int& col) const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        row = pos.row;
        col = pos.col;
    }

  private:
    static constexpr std::string_view clear_sequence = "\x1b[2J";

    static int colour_index(const VTermColor& colour, bool foreground) {
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
        if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
        return -1;
    }

    int rows_;
    int cols_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::size_t clear_match_ = 0;
};

// Renders bytes on a fresh 80 x 25 caller screen and returns its non-blank rows.
inline std::vector<std::string> render(std::string_view bytes) {
    CallerScreen screen;
    screen.feed(bytes);
    return screen.text();
}

}  // namespace caller_screen
