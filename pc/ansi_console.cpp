#include "pc/ansi_console.h"

#include <algorithm>

#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/internal.h"

namespace pc {

namespace {

constexpr uint8_t esc = 0x1B;
constexpr int last_row = BiosVideo::rows - 1;
constexpr int last_col = BiosVideo::cols - 1;
// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to PC colour numbers
constexpr uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

Regs video(uint8_t function) {
    Regs regs;
    regs.set_ah(function);
    regs.set_bh(0);
    return regs;
}

void get_cursor(int& row, int& col) {
    Regs regs = video(0x03);
    int86(0x10, regs);
    row = regs.dh();
    col = regs.dl();
}

void set_cursor(int row, int col) {
    Regs regs = video(0x02);
    regs.set_dh(static_cast<uint8_t>(row));
    regs.set_dl(static_cast<uint8_t>(col));
    int86(0x10, regs);
}

void teletype(uint8_t ch) {
    Regs regs = video(0x0E);
    regs.set_al(ch);
    int86(0x10, regs);
}

void write_cells(uint8_t ch, uint8_t attribute, int count) {
    Regs regs = video(0x09);
    regs.set_al(ch);
    regs.set_bl(attribute);
    regs.cx = static_cast<uint16_t>(count);
    int86(0x10, regs);
}

// The scan code of a key that types `ch`, for the cursor report that goes into the keyboard buffer.
uint8_t scan_code_of(uint8_t ch) {
    if (ch >= '1' && ch <= '9') return static_cast<uint8_t>(0x02 + (ch - '1'));
    switch (ch) {
        case '0':
            return 0x0B;
        case esc:
            return 0x01;
        case '[':
            return 0x1A;
        case ';':
            return 0x27;
        case 'R':
            return 0x13;
        default:
            return 0;
    }
}

}  // namespace

uint8_t AnsiConsole::attribute() const {
    uint8_t fg = foreground_, bg = background_;
    if (reverse_) std::swap(fg, bg);
    return static_cast<uint8_t>((blink_ ? 0x80 : 0) | bg << 4 | (bold_ ? 0x08 : 0) | fg);
}

int AnsiConsole::param(int index, int fallback) const {
    // an omitted or zero parameter takes the default, as the console drivers of the day did
    if (index >= param_count_ || params_[index] == 0) return fallback;
    return params_[index];
}

void AnsiConsole::begin_csi() {
    state_ = State::csi;
    params_.fill(0);
    param_count_ = 0;
    param_started_ = false;
    private_marker_ = false;
    in_string_ = false;
}

void AnsiConsole::output(uint8_t ch) {
    if (ch == esc) {
        // a new escape ends whatever sequence was being read, unfinished
        state_ = State::escape;
        return;
    }
    switch (state_) {
        case State::text:
            break;
        case State::escape:
            if (ch == '[') {
                begin_csi();
                return;
            }
            state_ = State::text;
            if (ch >= 0x20) return;  // an escape we do not know, with its one byte: nothing shows
            break;                   // a control character cuts the sequence off and still acts
        case State::csi:
            // A key reassignment (ESC [ 0;68;"DIR";13 p) carries its text in quotes, letters
            // that would otherwise end the sequence. The string is taken whole and the
            // reassignment then ignored like any sequence this driver does not carry out: text
            // on the screen never redefines the sysop's keys.
            if (ch == '"') {
                in_string_ = !in_string_;
                return;
            }
            if (in_string_) return;
            if (ch >= '0' && ch <= '9') {
                if (param_count_ == 0) param_count_ = 1;
                int& p = params_[param_count_ - 1];
                p = std::min(p * 10 + (ch - '0'), 9999);
                return;
            }
            if (ch == ';') {
                if (param_count_ == 0) param_count_ = 1;
                if (param_count_ < max_params) ++param_count_;
                return;
            }
            if (ch >= 0x3C && ch <= 0x3F) {  // < = > ? mark a private sequence
                private_marker_ = true;
                return;
            }
            if (ch >= 0x20 && ch <= 0x2F) return;  // intermediate bytes
            state_ = State::text;
            if (ch >= 0x40 && ch <= 0x7E) {
                if (!private_marker_) csi_final(ch);
                return;
            }
            if (ch >= 0x20) return;  // not a sequence after all: dropped, like the bytes before it
            break;
    }
    if (ch == '\t') {
        // DOS's console expands a tab to the next multiple of eight columns
        int row = 0, col = 0;
        get_cursor(row, col);
        const int spaces = 8 - col % 8;
        for (int i = 0; i < spaces; ++i) put_printable(' ');
        return;
    }
    if (ch < 0x20) {
        teletype(ch);
        return;
    }
    put_printable(ch);
}

void AnsiConsole::put_printable(uint8_t ch) {
    write_cells(ch, attribute(), 1);
    int row = 0, col = 0;
    get_cursor(row, col);
    if (col < last_col) {
        set_cursor(row, col + 1);
        return;
    }
    // the last column: the line wraps at once, scrolling at the bottom, as the teletype does
    teletype('\r');
    teletype('\n');
}

void AnsiConsole::csi_final(uint8_t final) {
    int row = 0, col = 0;
    switch (final) {
        case 'm':  // SGR - select graphic rendition
            select_graphic_rendition();
            return;
        case 'J':  // ED - erase in display: 2J clears the screen and homes the cursor
            if (param(0, 0) != 2) return;
            {
                Regs regs = video(0x06);
                regs.set_al(0);
                regs.set_bh(attribute());
                regs.set_ch(0);
                regs.set_cl(0);
                regs.set_dh(last_row);
                regs.set_dl(last_col);
                int86(0x10, regs);
            }
            set_cursor(0, 0);
            return;
        case 'K':  // EL - erase from the cursor to the end of the line
            if (param(0, 0) != 0) return;
            get_cursor(row, col);
            if (col <= last_col) write_cells(' ', attribute(), BiosVideo::cols - col);
            return;
        case 'H':  // CUP - cursor position (1-based, row first)
        case 'f':  // HVP - the same
            set_cursor(std::clamp(param(0, 1), 1, BiosVideo::rows) - 1,
                       std::clamp(param(1, 1), 1, BiosVideo::cols) - 1);
            return;
        case 'A':    // CUU - cursor up, stopping at the top
        case 'B':    // CUD - cursor down, stopping at the bottom
        case 'C':    // CUF - cursor forward, stopping at the right edge
        case 'D': {  // CUB - cursor back, stopping at the left edge
            get_cursor(row, col);
            const int n = param(0, 1);
            if (final == 'A') row = std::max(row - n, 0);
            if (final == 'B') row = std::min(row + n, last_row);
            if (final == 'C') col = std::min(col + n, last_col);
            if (final == 'D') col = std::max(col - n, 0);
            set_cursor(row, col);
            return;
        }
        case 's':  // SCP - save cursor position
            get_cursor(row, col);
            saved_row_ = static_cast<uint8_t>(row);
            saved_col_ = static_cast<uint8_t>(col);
            return;
        case 'u':  // RCP - restore cursor position
            set_cursor(saved_row_, saved_col_);
            return;
        case 'n': {  // DSR - 6n reports the cursor as ESC [ row ; col R through the keyboard
            if (param(0, 0) != 6) return;
            get_cursor(row, col);
            char report[16];
            int length = 0;
            auto put_number = [&](int v) {
                if (v >= 10) report[length++] = static_cast<char>('0' + v / 10);
                report[length++] = static_cast<char>('0' + v % 10);
            };
            report[length++] = static_cast<char>(esc);
            report[length++] = '[';
            put_number(row + 1);
            report[length++] = ';';
            put_number(col + 1);
            report[length++] = 'R';
            BiosKeyboard& keyboard = internal::keyboard();
            for (int i = 0; i < length; ++i) {
                const auto c = static_cast<uint8_t>(report[i]);
                keyboard.push(scan_code_of(c), c);
            }
            return;
        }
        default:
            return;  // a sequence this driver does not know: nothing
    }
}

void AnsiConsole::select_graphic_rendition() {
    const int count = std::max(param_count_, 1);
    for (int i = 0; i < count; ++i) {
        const int p = i < param_count_ ? params_[i] : 0;
        if (p == 0) {
            foreground_ = 7;
            background_ = 0;
            bold_ = blink_ = reverse_ = false;
        } else if (p == 1) {
            bold_ = true;
        } else if (p == 5) {
            blink_ = true;
        } else if (p == 7) {
            reverse_ = true;
        } else if (p >= 30 && p <= 37) {
            foreground_ = pc_colour[p - 30];
        } else if (p >= 40 && p <= 47) {
            background_ = pc_colour[p - 40];
        }
        // other renditions have no meaning on the PC's text screen
    }
}

}  // namespace pc
