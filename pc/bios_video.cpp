#include "pc/bios_video.h"

#include <algorithm>

#include "pc/internal.h"

namespace pc {

void BiosVideo::reset() {
    cells_.fill(blank);
    cursor_row_ = cursor_col_ = 0;
    bell_count_ = 0;
    ++generation_;
}

void BiosVideo::restore(const BiosVideo& saved) {
    cells_ = saved.cells_;
    cursor_row_ = saved.cursor_row_;
    cursor_col_ = saved.cursor_col_;
    ++generation_;
}

void BiosVideo::set_cursor(uint8_t row, uint8_t col) {
    // The BIOS stores what it is given; a position off the page just shows no cursor.
    cursor_row_ = row;
    cursor_col_ = col;
    ++generation_;
}

uint16_t BiosVideo::cell(int row, int col) const {
    if (row < 0 || row >= rows || col < 0 || col >= cols) return blank;
    return cells_[row * cols + col];
}

uint16_t BiosVideo::read_char_attr() const {
    return cell(cursor_row_, cursor_col_);
}

void BiosVideo::write_char_attr(uint8_t ch, uint8_t attribute, uint16_t count) {
    // The cells follow each other in video memory, so a long count runs on into the next rows;
    // it stops at the end of the page.
    if (cursor_row_ >= rows || cursor_col_ >= cols) return;
    const int first = cursor_row_ * cols + cursor_col_;
    const int last = std::min<int>(first + count, rows * cols);
    for (int i = first; i < last; ++i) cells_[i] = static_cast<uint16_t>(attribute << 8 | ch);
    ++generation_;
}

void BiosVideo::scroll(int lines, uint8_t attribute, int top, int left, int bottom, int right, bool up) {
    bottom = std::min(bottom, rows - 1);
    right = std::min(right, cols - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;
    const uint16_t fill = static_cast<uint16_t>(attribute << 8 | ' ');
    for (int i = 0; i < height; ++i) {
        const int row = up ? top + i : bottom - i;
        const int from = up ? row + lines : row - lines;
        const bool inside = up ? from <= bottom : from >= top;
        for (int col = left; col <= right; ++col)
            cells_[row * cols + col] = inside ? cells_[from * cols + col] : fill;
    }
    ++generation_;
}

void BiosVideo::scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                          uint8_t right) {
    scroll(lines, attribute, top, left, bottom, right, true);
}

void BiosVideo::scroll_down(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                            uint8_t right) {
    scroll(lines, attribute, top, left, bottom, right, false);
}

void BiosVideo::teletype(uint8_t ch) {
    int row = std::min<int>(cursor_row_, rows - 1);
    int col = cursor_col_;
    switch (ch) {
        case 0x07:  // BEL
            ++bell_count_;
            ++generation_;
            return;
        case 0x08:  // BS stops at the left edge
            if (col > 0) --col;
            break;
        case 0x0D:
            col = 0;
            break;
        case 0x0A:
            ++row;
            break;
        default:
            if (col < cols) {
                uint16_t& c = cells_[row * cols + col];
                c = static_cast<uint16_t>((c & 0xFF00) | ch);
            }
            if (++col >= cols) {
                col = 0;
                ++row;
            }
            break;
    }
    if (row >= rows) {
        // the new bottom line takes the attribute of the cell the cursor is on, as the BIOS does
        const uint8_t attribute = static_cast<uint8_t>(cell(rows - 1, std::min(col, cols - 1)) >> 8);
        scroll(1, attribute, 0, 0, rows - 1, cols - 1, true);
        row = rows - 1;
    }
    cursor_row_ = static_cast<uint8_t>(row);
    cursor_col_ = static_cast<uint8_t>(col);
    ++generation_;
}

namespace internal {

// int 10h
void bios_video_routine(Regs& regs) {
    sti();  // the BIOS runs its video services with interrupts enabled
    BiosVideo& v = video();
    switch (regs.ah()) {
        case 0x02:  // set cursor position (page in BH: there is one)
            v.set_cursor(regs.dh(), regs.dl());
            break;
        case 0x03:  // read cursor position and shape
            regs.set_dh(v.cursor_row());
            regs.set_dl(v.cursor_col());
            regs.cx = 0x0607;
            return;
        case 0x06:  // scroll window up
            v.scroll_up(regs.al(), regs.bh(), regs.ch(), regs.cl(), regs.dh(), regs.dl());
            break;
        case 0x07:  // scroll window down
            v.scroll_down(regs.al(), regs.bh(), regs.ch(), regs.cl(), regs.dh(), regs.dl());
            break;
        case 0x08:  // read character and attribute at the cursor
            regs.ax = v.read_char_attr();
            return;
        case 0x09:  // write character and attribute at the cursor
            v.write_char_attr(regs.al(), regs.bl(), regs.cx);
            break;
        case 0x0E:  // teletype output
            v.teletype(regs.al());
            break;
        case 0x0F:  // current video mode: AL mode, AH columns, BH page
            regs.ax = static_cast<uint16_t>(BiosVideo::cols << 8 | BiosVideo::text_mode);
            regs.set_bh(0);
            return;
        default:
            return;
    }
    work();  // the screen changed: the program is at work, not waiting
}

}  // namespace internal
}  // namespace pc
