// Output to the caller and the local screen.
//
// The caller gets its bytes through the transmit queue of the serial driver; the local screen gets
// the same text through the BIOS (plain text, one cell at a time, so that the caller window and
// the current attribute are ours to keep) or through the DOS console (text with escape sequences,
// which the ANSI console driver carries out). The two hooks at the end keep every local write of
// the machine, a child program's included, inside the caller window above the status rows.

#include "door/io/output.h"

#include <cstdarg>
#include <cstdio>

#include "door/base/door_state.h"
#include "door/base/interrupt_guard.h"
#include "door/serial/serial_port.h"
#include "pc/bios.h"
#include "pc/dos.h"

namespace {

constexpr const char* newline_text = "\r\n";
constexpr const char* erase_char_text = "\b \b";
// ANSI.SYS and the BBS terminals home the cursor on a clear; xterm and its family keep it where it
// was, so the clear is followed by a cursor home and every screen starts at the top on both.
constexpr const char* clear_screen_text = "\x1b[2J\x1b[H";
constexpr const char* clear_eol_text = "\x1b[K";
constexpr const char* form_feed_text = "\f";
// row and column in decimal, without leading zeros
constexpr const char* cursor_position_format = "\x1b[%d;%dH";

constexpr int default_colour = 7;
constexpr uint8_t blank_fill_attribute = 7;

constexpr uint8_t window_bottom_with_status = 22;
constexpr uint8_t window_bottom_full = 24;
constexpr uint8_t last_column = 79;
constexpr uint8_t status_row = 24;  // 0-based row 25

// door_printf's buffer: 81 characters and the NUL
constexpr int printf_buffer_size = 82;

// BIOS video functions the hook looks at
namespace video {
constexpr uint8_t set_cursor = 0x02;
constexpr uint8_t get_cursor = 0x03;
constexpr uint8_t scroll_up = 0x06;
constexpr uint8_t write_char_attr = 0x09;
constexpr uint8_t teletype = 0x0E;
}  // namespace video

// DOS functions the hook looks at
namespace dosfn {
constexpr uint8_t display_char = 0x02;
constexpr uint8_t write_handle = 0x40;
constexpr uint16_t stdout_handle = 1;
constexpr uint16_t stderr_handle = 2;
}  // namespace dosfn

constexpr uint8_t line_feed = 10;

// The hooks read the window and the attribute inside whatever call they interrupt, so the main
// line changes them with interrupts off (the guard puts the flag back as it found it).
void set_window_bottom(uint8_t bottom) {
    InterruptGuard off;
    caller_window.bottom = bottom;
}

bool ansi_caller() {
    return door_state.ansi_graphics != 0;
}

}  // namespace

const char* const colour_sequences[18] = {
    "\x1b[0m",       "\x1b[34;40;40m", "\x1b[0;32;40m", "\x1b[0;36;40m", "\x1b[0;31;40m", "\x1b[0;35;40m",
    "\x1b[0;33;40m", "\x1b[0;37;40m",  "\x1b[1;30;40m", "\x1b[1;34;40m", "\x1b[1;32;40m", "\x1b[1;36;40m",
    "\x1b[1;31;40m", "\x1b[1;35;40m",  "\x1b[1;33;40m", "\x1b[1;37;40m", "\x1b[0;30;47m", "\x1b[0;31;47m",
};

CallerWindow caller_window;
uint8_t current_attribute = 7;

// ---- caller output ----

void door_puts(const char* text) {
    door_local_puts(text);
    door_remote_puts(text);
}

void door_puts_console(const char* text) {
    if (door_state.local_display == 1) local_write_console(text);
    door_remote_puts(text);
}

void door_putc(uint8_t ch) {
    if (door_state.local_display == 1) local_putc(ch);
    // a single byte goes to the queue even after carrier loss: the queue itself refuses it
    door_serial_put_byte(ch);
}

void door_local_puts(const char* text) {
    if (door_state.local_display != 1) return;
    for (const char* p = text; *p != 0; ++p) local_putc(static_cast<uint8_t>(*p));
}

void door_remote_puts(const char* text) {
    if (door_state.carrier_lost == 0) door_serial_put_string(text);
}

void door_puts_list(const char* first, ...) {
    va_list args;
    va_start(args, first);
    for (const char* text = first; text != nullptr; text = va_arg(args, const char*)) door_puts(text);
    va_end(args);
}

void door_printf(const char* format, ...) {
    // A longer expansion is cut at 81 characters: vsnprintf never writes past the buffer.
    char buffer[printf_buffer_size];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return;  // an encoding error leaves nothing worth sending
    door_puts(buffer);
}

void door_newline() {
    door_puts(newline_text);
}

void door_colour(int n) {
    if ((door_state.ansi_graphics & 1) == 0 || n < 0 || n > 17) n = default_colour;
    local_set_attribute(static_cast<uint8_t>(n));
    if (ansi_caller()) {
        door_puts_console(colour_sequences[n]);
    } else {
        // the caller's terminal cannot take it; the local console still follows the colour
        local_write_console(colour_sequences[n]);
    }
}

void door_goto(int row, int col) {
    if (!ansi_caller()) return;
    if (row < 1 || row > 25 || col < 1 || col > 80) return;
    char sequence[16];
    std::snprintf(sequence, sizeof sequence, cursor_position_format, row, col);
    door_puts_console(sequence);
}

void door_clear_eol() {
    if (ansi_caller()) door_puts_console(clear_eol_text);
}

void door_clear_line(int row) {
    if (!ansi_caller()) return;
    door_goto(row, 1);
    door_clear_eol();
}

void door_clear_screen() {
    if (door_state.exit_requested) return;
    if (ansi_caller()) {
        door_puts_console(clear_screen_text);
    } else {
        door_remote_puts(form_feed_text);
        local_write_console(clear_screen_text);
    }
}

void door_backspace(int count) {
    for (int i = 0; i < count; ++i) door_puts(erase_char_text);
}

// ---- local screen ----

void local_write(const char* text) {
    for (const char* p = text; *p != 0; ++p) local_putc(static_cast<uint8_t>(*p));
}

void local_putc(uint8_t ch) {
    // Control characters act (CR, LF, BS, BEL), and the graphics characters keep the attribute of
    // the cell they land in: both go to the teletype service.
    if (ch < 32 || ch > 127) {
        pc::bios::teletype_output(ch);
    } else {
        local_put_cell(ch);
    }
}

void local_put_cell(uint8_t ch) {
    pc::bios::write_char_attr(ch, current_attribute, 1);
    uint8_t row = 0, col = 0;
    pc::bios::get_cursor(row, col);
    if (col + 1 <= last_column) {
        pc::bios::set_cursor(row, static_cast<uint8_t>(col + 1));
    } else if (door_state.drawing_status_line == 0) {
        local_newline();
    } else {
        // a status row that reaches column 80 must never scroll the screen
        pc::bios::set_cursor(status_row, 0);
    }
}

void local_write_console(const char* text) {
    for (const char* p = text; *p != 0; ++p) pc::dos::display_char(static_cast<uint8_t>(*p));
}

void local_newline() {
    pc::bios::teletype_output('\r');
    pc::bios::teletype_output('\n');
}

void local_set_cursor(int row, int col) {
    pc::bios::set_cursor(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(col - 1));
}

int local_cursor_row() {
    uint8_t row = 0, col = 0;
    pc::bios::get_cursor(row, col);
    return row + 1;
}

int local_cursor_col() {
    uint8_t row = 0, col = 0;
    pc::bios::get_cursor(row, col);
    return col + 1;
}

void local_set_attribute(uint8_t value) {
    InterruptGuard off;
    current_attribute = value;
}

uint8_t local_attribute() {
    return current_attribute;
}

void local_clear_screen() {
    local_window_full();
    pc::bios::set_cursor(0, 0);
    pc::bios::scroll_up(0, blank_fill_attribute, 0, 0, window_bottom_full, last_column);
    door_state.status_redraw = 1;
}

void local_window_full() {
    set_window_bottom(window_bottom_full);
    pc::bios::set_cursor(window_bottom_with_status, 0);
}

void local_window_restore() {
    uint8_t row = 0, col = 0;
    pc::bios::get_cursor(row, col);
    if (row > window_bottom_with_status) pc::bios::set_cursor(window_bottom_with_status, col);
    // The window goes back to the rows above the status area. Taking the cursor's row as the
    // bottom would shrink the window whenever the cursor stood higher up, freezing the rows below.
    set_window_bottom(window_bottom_with_status);
}

// ---- the hooks ----

namespace {

// A BIOS video call made by a hook: the video hook's own calls go straight to the routine below
// it, as a hook calls its old vector, so they are not confined a second time; the DOS hook's go
// through int 10h like anyone's.
using VideoCall = void (*)(pc::Regs&);

void previous_video(pc::Regs& regs) {
    if (serial_port.saved_video_vector != nullptr) pc::chain(serial_port.saved_video_vector, regs);
}

void int10(pc::Regs& regs) {
    pc::int86(0x10, regs);
}

void video_get_cursor(VideoCall call, uint8_t& row, uint8_t& col) {
    pc::Regs regs;
    regs.set_ah(video::get_cursor);
    call(regs);
    row = regs.dh();
    col = regs.dl();
}

void video_set_cursor(VideoCall call, uint8_t row, uint8_t col) {
    pc::Regs regs;
    regs.set_ah(video::set_cursor);
    regs.set_dh(row);
    regs.set_dl(col);
    call(regs);
}

void video_scroll_window(VideoCall call) {
    pc::Regs regs;
    regs.set_ah(video::scroll_up);
    regs.set_al(1);
    regs.set_bh(blank_fill_attribute);
    regs.set_ch(caller_window.top);
    regs.set_cl(caller_window.left);
    regs.set_dh(caller_window.bottom);
    regs.set_dl(caller_window.right);
    call(regs);
}

// A LF on the window's bottom row scrolls the window instead of the screen. Returns whether it
// did, in which case the LF is swallowed. A cursor left below the window (a graphics character
// that wrapped past the last column) comes back to the bottom row, so text goes on in the window.
bool line_feed_at_window_bottom(VideoCall call) {
    uint8_t row = 0, col = 0;
    video_get_cursor(call, row, col);
    if (row < caller_window.bottom) return false;
    video_scroll_window(call);
    if (row > caller_window.bottom) video_set_cursor(call, caller_window.bottom, col);
    return true;
}

void swallowed(pc::Regs& regs) {
    regs.carry = false;
}

}  // namespace

void video_hook(pc::Regs& regs) {
    switch (regs.ah()) {
        case video::teletype:
            if (regs.al() == line_feed && line_feed_at_window_bottom(previous_video)) {
                swallowed(regs);
                return;
            }
            break;
        case video::scroll_up:
            if (regs.dh() >= caller_window.bottom) regs.set_dh(caller_window.bottom);
            break;
        case video::write_char_attr:
            // follows the colour in which the console driver last wrote
            current_attribute = regs.bl();
            break;
        case video::set_cursor:
            if (regs.dh() > caller_window.bottom) {
                video_scroll_window(previous_video);
                regs.set_dh(caller_window.bottom);
            }
            break;
        default:
            break;
    }
    previous_video(regs);
}

void dos_output_hook(pc::Regs& regs) {
    switch (regs.ah()) {
        case dosfn::display_char:
            if (regs.dl() == line_feed && line_feed_at_window_bottom(int10)) {
                swallowed(regs);
                return;
            }
            break;
        case dosfn::write_handle:
            if (regs.bx == dosfn::stdout_handle || regs.bx == dosfn::stderr_handle) {
                // every byte passes this hook again, and the console, one character at a time
                const auto* bytes = static_cast<const uint8_t*>(regs.ptr);
                const uint16_t count = regs.cx;
                for (uint16_t i = 0; i < count && bytes != nullptr; ++i) {
                    pc::Regs one;
                    one.set_ah(dosfn::display_char);
                    one.set_dl(bytes[i]);
                    pc::int86(0x21, one);
                }
                regs.ax = count;
                swallowed(regs);
                return;
            }
            break;
        default:
            break;
    }
    if (serial_port.saved_dos_vector != nullptr) pc::chain(serial_port.saved_dos_vector, regs);
}

void door_output_reset() {
    caller_window = CallerWindow{};
    current_attribute = 7;
}
