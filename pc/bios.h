// Typed wrappers for the BIOS services the door uses. Each builds the registers and goes through
// int86, so every hook on the vector sees the door's own calls too.
#pragma once

#include <cstdint>

namespace pc::bios {

// int 10h - video, page 0, rows and columns 0-based
void set_cursor(uint8_t row, uint8_t col);    // 02h
void get_cursor(uint8_t& row, uint8_t& col);  // 03h
void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
               uint8_t right);  // 06h, lines 0 clears the window
void scroll_down(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                 uint8_t right);                                      // 07h
uint16_t read_char_attr();                                            // 08h: attribute << 8 | character
void write_char_attr(uint8_t ch, uint8_t attribute, uint16_t count);  // 09h, cursor stays
void teletype_output(uint8_t ch);                                     // 0Eh
uint8_t video_mode();                                                 // 0Fh: AL

// int 16h - keyboard: key words are scan code << 8 | character
uint16_t read_key();                // 00h, waits
bool key_available(uint16_t& key);  // 01h, key stays in the buffer
uint8_t shift_flags();              // 02h

// 0040:006C
uint32_t tick_count();

}  // namespace pc::bios
