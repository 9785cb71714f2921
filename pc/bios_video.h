// The BIOS text screen behind int 10h: one 80 x 25 page of (character, attribute) cells and a
// cursor, with the services the door and the console driver use. The host console renders it.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class BiosVideo {
  public:
    static constexpr int rows = 25;
    static constexpr int cols = 80;
    static constexpr uint8_t text_mode = 3;  // 80 x 25 colour text
    static constexpr uint16_t blank = 0x0720;

    void reset();

    // 02h, 03h
    void set_cursor(uint8_t row, uint8_t col);
    uint8_t cursor_row() const { return cursor_row_; }
    uint8_t cursor_col() const { return cursor_col_; }
    // 06h / 07h: `lines` 0 (or more than the window holds) blanks the window
    void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                   uint8_t right);
    void scroll_down(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                     uint8_t right);
    // 08h: attribute << 8 | character at the cursor
    uint16_t read_char_attr() const;
    // 09h: `count` cells from the cursor on, the cursor stays
    void write_char_attr(uint8_t ch, uint8_t attribute, uint16_t count);
    // 0Eh: BEL rings, BS, CR and LF move, everything else is written keeping the cell's attribute;
    // the line wraps at column 80 and the screen scrolls at its bottom
    void teletype(uint8_t ch);

    // The cells and cursor of `saved` again (a notice of the machine's own taken away); the bell
    // count stays, the screen counts as changed.
    void restore(const BiosVideo& saved);

    // attribute << 8 | character; off-screen positions read as a blank
    uint16_t cell(int row, int col) const;
    // BEL through the teletype: the host console rings the sysop's bell for each new one.
    uint32_t bell_count() const { return bell_count_; }
    // Changes with every write, so a renderer can skip an unchanged screen.
    uint64_t generation() const { return generation_; }

  private:
    void scroll(int lines, uint8_t attribute, int top, int left, int bottom, int right, bool up);

    std::array<uint16_t, rows * cols> cells_{};
    uint8_t cursor_row_ = 0;
    uint8_t cursor_col_ = 0;
    uint32_t bell_count_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace pc
