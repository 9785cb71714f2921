// Output to the caller and the local screen: colours, cursor, clear screen, the caller window,
// and the video and DOS hooks that keep every local write above the status rows.
#pragma once

#include <cstdint>

#include "pc/pc.h"

// caller output
void door_puts(const char* text);  // both screens; the local copy cell by cell, escapes shown as text
void door_puts_console(
    const char* text);       // both screens; the local copy through the DOS console, whose ANSI acts
void door_putc(uint8_t ch);  // one character to both; queued even after carrier loss
void door_local_puts(const char* text);   // the local screen only (when it shows the call)
void door_remote_puts(const char* text);  // the caller only, and not after carrier loss
[[gnu::sentinel]] void door_puts_list(const char* first, ...);  // ended by nullptr
// at most 81 characters reach the caller; a longer expansion is cut there
[[gnu::format(printf, 1, 2)]] void door_printf(const char* format, ...);
void door_newline();
void door_colour(int n);
void door_goto(int row, int col);
void door_clear_eol();
void door_clear_line(int row);
void door_clear_screen();
void door_backspace(int count);

// the colour table, indexed by colour number 0..17
extern const char* const colour_sequences[18];

// local screen (rows and columns 1-based)
void local_write(const char* text);
void local_putc(uint8_t ch);
void local_put_cell(uint8_t ch);
void local_write_console(const char* text);
void local_newline();
void local_set_cursor(int row, int col);
int local_cursor_row();
int local_cursor_col();
void local_set_attribute(uint8_t value);
uint8_t local_attribute();
void local_clear_screen();
void local_window_full();
void local_window_restore();

// top row, left column, bottom row, right column (0-based); changed with interrupts disabled
struct CallerWindow {
    uint8_t top = 0, left = 0, bottom = 22, right = 79;
};
extern CallerWindow caller_window;
extern uint8_t current_attribute;

// Installed by door_serial_open on 10h and 21h; they continue in serial_port.saved_video_vector
// and serial_port.saved_dos_vector.
void video_hook(pc::Regs& regs);
void dos_output_hook(pc::Regs& regs);

void door_output_reset();  // program-start values, for tests
