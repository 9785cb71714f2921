/*
 * Packs a call's arguments into a fresh Regs, raises the video or keyboard interrupt and reads the
 * answer out of the same Regs. No state is kept here: the cursor lives behind int 10h, so a
 * character read or write acts wherever the last cursor move or teletype output left it. The tick
 * count is the exception, read straight from memory without an interrupt.
 */
#include "pc/bios.h"

#include "pc/pc.h"

namespace pc::bios {

namespace {
Regs video_call(uint8_t function) {
    Regs regs;
    regs.set_ah(function);
    return regs;
}
}  // namespace

void set_cursor(uint8_t row, uint8_t col) {
    Regs regs = video_call(0x02);
    regs.set_bh(0);
    regs.set_dh(row);
    regs.set_dl(col);
    int86(0x10, regs);
}

void get_cursor(uint8_t& row, uint8_t& col) {
    Regs regs = video_call(0x03);
    regs.set_bh(0);
    int86(0x10, regs);
    row = regs.dh();
    col = regs.dl();
}

namespace {
void scroll(uint8_t function, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
            uint8_t right) {
    Regs regs = video_call(function);
    regs.set_al(lines);
    // For the scroll functions BH is the fill attribute of the blanked lines, not a page number.
    regs.set_bh(attribute);
    regs.set_ch(top);
    regs.set_cl(left);
    regs.set_dh(bottom);
    regs.set_dl(right);
    int86(0x10, regs);
}
}  // namespace

void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    scroll(0x06, lines, attribute, top, left, bottom, right);
}

void scroll_down(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    scroll(0x07, lines, attribute, top, left, bottom, right);
}

uint16_t read_char_attr() {
    Regs regs = video_call(0x08);
    regs.set_bh(0);
    int86(0x10, regs);
    return regs.ax;
}

void write_char_attr(uint8_t ch, uint8_t attribute, uint16_t count) {
    Regs regs = video_call(0x09);
    regs.set_al(ch);
    regs.set_bh(0);
    regs.set_bl(attribute);
    regs.cx = count;
    int86(0x10, regs);
}

// Takes no attribute: the cell keeps its colours, so text in a new colour needs write_char_attr
// first.
void teletype_output(uint8_t ch) {
    Regs regs = video_call(0x0E);
    regs.set_al(ch);
    regs.set_bh(0);
    int86(0x10, regs);
}

uint8_t video_mode() {
    Regs regs = video_call(0x0F);
    int86(0x10, regs);
    return regs.al();
}

uint16_t read_key() {
    Regs regs;
    regs.set_ah(0x00);
    int86(0x16, regs);
    return regs.ax;
}

bool key_available(uint16_t& key) {
    Regs regs;
    regs.set_ah(0x01);
    int86(0x16, regs);
    // The zero flag set means no key is waiting; `key` is then left as the caller had it.
    if (regs.zero) return false;
    key = regs.ax;
    return true;
}

uint8_t shift_flags() {
    Regs regs;
    regs.set_ah(0x02);
    int86(0x16, regs);
    return regs.al();
}

// The timer interrupt sets the count back to 0 at midnight, so a later reading can be smaller than
// an earlier one.
uint32_t tick_count() {
    return peek32(0x40, 0x6C);
}

}  // namespace pc::bios
