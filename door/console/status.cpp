/*
 * Composes and draws the two sysop rows at the bottom of the local screen and flips the sysop's
 * flags. The entry points set status_page and call door_status_draw, which saves the cursor and
 * attribute, draws one page over the full window and puts them back. A nonzero drawing_status_line
 * holds off a second draw through may_draw, so each caller of door_status_draw clears it
 * afterwards. Toggles change the flag and its copy in the drop file image first, then redraw the
 * main page from the new state.
 */
#include "door/console/status.h"

#include <cstdio>
#include <cstring>

#include "door/base/door_state.h"
#include "door/console/timekeeping.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "pc/bios.h"

uint16_t status_page = 1;
uint16_t sysop_next_choice = 2;
char status_line1[81] = {};
char status_line2[81] = {};

namespace {

// The gap at 4 closes the cycle: stepping on from the serial page gives 4, which has no case in
// door_status_draw, so its default branch goes back to the main page. Pages 5 and 6 lie outside
// the cycle and are set by name. A new page numbered 4 would need another way back.
enum Page : uint16_t {
    main_page = 1,
    help_page = 2,
    serial_page = 3,
    sysop_next_page = 5,
    blank_page = 6,
};

// With choice_none the mark is drawn as the drop file image holds it, even when a toggle is asked
// for.
enum SysopNextChoice : uint16_t { choice_n = 0, choice_x = 1, choice_none = 2 };

constexpr uint8_t area_attribute = 0x70;
constexpr uint8_t node_attribute = 0x0B;
constexpr uint8_t mark_attribute = 0xF0;

constexpr int first_row = 24;
constexpr int second_row = 25;
constexpr int screen_columns = 80;

// Row 24 of the main page: the clock starts in column 69, the sysop-next mark sits in column 74.
constexpr int clock_column = 69;
// This is the blank cell between the two times: the clock takes columns 69-73 and the logon time
// starts in column 75. The mark is drawn over the finished row.
constexpr int mark_column = 74;
// Row 25 of the main page: the help hint in columns 46-55, the product name ending in column 79.
constexpr int help_hint_column = 46;
constexpr int product_end_column = 79;

constexpr uint16_t sysop_next_offset = 8;
// The four flags are two-character fields lying side by side, bytes 0 to 7 of the image, while the
// sysop-next mark is the single byte after them.
constexpr uint16_t display_flag_offset = 0;
constexpr uint16_t printer_flag_offset = 2;
constexpr uint16_t page_bell_flag_offset = 4;
constexpr uint16_t caller_alarm_flag_offset = 6;

constexpr char product_name[] = "QUARVEL Tape Door 1.0";
constexpr char help_hint_text[] = "ALT-H=Help";
constexpr char security_label[] = "  Sec=";
constexpr char flags_gap[] = "          ";
constexpr char city_separator[] = " - ";
constexpr char sysop_name[] = "SYSOP";

constexpr char help_line1[] = " Alt ->  N=Next X=DOS H=Com port status";
constexpr char help_line2[] = " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat";

constexpr char dte_speed_label[] = " DTE Baud: ";
constexpr char error_correction_label[] = " ErrCorr: ";
constexpr char carrier_label[] = " Carrier : ";
constexpr char uart_label[] = " Uart   : ";
constexpr char uart_not_used_text[] = "N/A";
constexpr char flow_text[] = "FLOW";
constexpr char queue_full_text[] = "TQUEUE FULL";
constexpr int signal_column = 50;
constexpr int flow_column = 67;

constexpr char display_on_text[] = "<Screen Display On>";

// A status row being put together in one of the 81-byte row texts. Bytes from the drop file that
// would act on the screen (CR, LF, BS, BEL...) are shown as blanks, so a row always keeps its
// columns.
class RowText {
  public:
    // The buffer stays the caller's: it must hold 81 bytes and outlive this object. It is emptied
    // at once, so a row without pieces is still a valid string.
    explicit RowText(char* text) : text_(text) { text_[0] = 0; }

    // `most` counts characters taken from the piece, so 5 turns HH:MM:SS into HH:MM.
    void add(const char* piece, int most = screen_columns) {
        for (int i = 0; i < most && piece[i] != 0; ++i) add_char(piece[i]);
    }
    void add_char(char c) {
        // Text beyond 80 cells is dropped silently, which keeps the 81st byte free for the
        // terminator.
        if (length_ >= screen_columns) return;
        // The cast matters where char is signed: a character above 127 would compare as negative
        // and come out as a blank.
        text_[length_++] = static_cast<unsigned char>(c) < 32 ? ' ' : c;
        text_[length_] = 0;
    }
    // Blanks up to `width`, after cutting anything beyond it, so the next piece starts in column
    // width + 1.
    void fit(int width) {
        // `width` must lie between 0 and 80, the bounds of the buffer.
        if (length_ > width) length_ = width;
        while (length_ < width) text_[length_++] = ' ';
        text_[length_] = 0;
    }
    int length() const { return length_; }

  private:
    char* text_;
    int length_ = 0;
};

// Both conditions count: no draw may start inside another, and nothing is drawn while the local
// display is off. door_status_draw does not ask this itself, so its callers do.
bool may_draw() {
    return door_state.drawing_status_line == 0 && door_state.local_display == 1;
}

bool shows_flags() {
    return door_state.drop_file_kind == DropFileKind::pcboard ||
           door_state.drop_file_kind == DropFileKind::generic;
}

// Rows and columns count from 1.
void write_at(int row, int col, const char* text) {
    local_set_cursor(row, col);
    local_write(text);
}

// A drop-file text written through a row buffer, so that it cannot move the cursor.
void write_field(const char* field) {
    char cells[81];
    RowText row(cells);
    row.add(field);
    local_write(cells);
}

// The cells draw_node_prefix fills: the number and one blank, or none without a number. The two
// must agree, or the clock leaves its column.
int node_prefix_cells() {
    const int length = static_cast<int>(std::strlen(door_state.node_number));
    return length == 0 ? 0 : length + 1;
}

// Leaves the cursor just behind the prefix, where the main, help and serial pages begin writing,
// and the area attribute set for them.
void draw_node_prefix() {
    local_set_cursor(first_row, 1);
    const bool plain =
        door_state.pcboard_old_layout == 1 || door_state.drop_file_kind == DropFileKind::generic;
    local_set_attribute(plain ? area_attribute : node_attribute);
    write_field(door_state.node_number);
    if (door_state.node_number[0] != 0) local_put_cell(' ');
    local_set_attribute(area_attribute);
}

// The text holds what follows the node prefix, so the two together fill 80 cells. For node "3" the
// prefix takes 2 cells, the name part is cut or padded to 66, and the clock starts in column 69.
// Each time is five characters and a blank.
void build_status_line1() {
    RowText row(status_line1);
    if (door_state.drop_file_kind != DropFileKind::generic) {
        row.add("(");
        row.add(door_state.connect_speed);
        // The E marks an error-corrected connection and is left out for a local call.
        row.add(door_state.error_corrected == 1 && door_state.local_mode == 0 ? "E) " : ") ");
    }
    row.add(door_state.user_record_number == 1 ? sysop_name : door_state.caller_name);
    if (door_state.caller_record.city[0] != 0) {
        row.add(city_separator);
        row.add(door_state.caller_record.city);
    }
    // whatever the node number's length, the clock starts in the same column
    row.fit(clock_column - 1 - node_prefix_cells());
    const int clock_start = row.length();
    row.add(door_state.time_now, 5);
    row.fit(clock_start + 6);
    const int logon_start = row.length();
    row.add(door_state.logon_time, 5);
    row.fit(logon_start + 6);
}

void add_security_level(RowText& row) {
    switch (door_state.drop_file_kind) {
        case DropFileKind::callinfo:
        case DropFileKind::dorinfo:
        case DropFileKind::door_sys:
        case DropFileKind::door32:
            row.add(security_label);
            row.add(door_state.security_text);
            return;
        case DropFileKind::pcboard:
            // The level comes from the caller's user record here, so it is shown only for the
            // newer layout with the users file in use; otherwise the label is left out too.
            if (door_state.pcboard_old_layout == 0 && door_state.use_users_file == 1) {
                // Room for three digits and the terminator; snprintf would cut a longer number.
                char level[4];
                std::snprintf(level, sizeof level, "%u", door_state.caller_record.security_level);
                row.add(security_label);
                row.add(level);
            }
            return;
        case DropFileKind::generic:
            return;
    }
}

void build_status_line2() {
    RowText row(status_line2);
    row.add(door_state.start_date);
    add_security_level(row);
    row.add(flags_gap);
    if (shows_flags()) {
        if (door_state.caller_alarm) row.add("(A)");
        if (door_state.page_bell) row.add("(B)");
        if (door_state.printer_on) row.add("(P)");
    }
    // Cuts as well as pads, so a long left part loses its end rather than moving the hint.
    row.fit(help_hint_column - 1);
    row.add(help_hint_text);
    // The product name has 21 characters, sizeof less the terminator, so the row is padded to 58
    // and the name fills columns 59-79. Column 80 stays unwritten, as writing the last screen cell
    // could scroll the screen.
    row.fit(product_end_column - static_cast<int>(sizeof product_name - 1));
    row.add(product_name);
}

// The PCBOARD.SYS sysop-next mark in row 24: shown as stored, or toggled by Alt-N / Alt-X.
void draw_sysop_next_mark(bool toggle) {
    if (door_state.local_display == 0 || door_state.drop_file_kind != DropFileKind::pcboard) return;
    // Offset 8 exists only in an image of at least 9 bytes; without it the mark starts as a blank
    // and is not stored.
    const bool stored = door_state.drop_image != nullptr && door_state.drop_image_size > sysop_next_offset;
    uint8_t mark = stored ? door_state.drop_image[sysop_next_offset] : ' ';
    local_set_cursor(first_row, mark_column);
    if (toggle && (sysop_next_choice == choice_n || sysop_next_choice == choice_x)) {
        const uint8_t letter = sysop_next_choice == choice_n ? 'N' : 'X';
        // The cell on the screen decides the toggle, so the cursor must already stand on it. Alt-N
        // over an N gives a blank; over an X or a blank it gives N. The low byte of the BIOS
        // result is the character.
        const uint8_t shown = static_cast<uint8_t>(pc::bios::read_char_attr());
        mark = shown == letter ? ' ' : letter;
        if (stored) door_state.drop_image[sysop_next_offset] = mark;
    }
    local_set_attribute(mark == ' ' ? area_attribute : mark_attribute);
    local_put_cell(mark);
    local_set_attribute(area_attribute);
}

void draw_main_page() {
    build_status_line1();
    build_status_line2();
    // the 80th cell of row 24 leaves the cursor at the start of row 25
    local_write(status_line1);
    local_set_cursor(second_row, 1);
    local_write(status_line2);
    // Must not toggle: this runs at every main page redraw, and the mark would flip each time.
    draw_sysop_next_mark(false);
}

void draw_help_page() {
    local_write(help_line1);
    write_at(second_row, 3, help_line2);
}

void write_uart_kind() {
    // a local call uses no UART at all
    local_write(door_state.connect_speed[0] == 'L' ? uart_not_used_text : door_uart_kind_text());
}

// `names` is two three-letter names without a separator. "CTSDCD" with 1 and 0 becomes " CTS: 1
// DCD: 0", 14 cells in columns 50-63, clear of the marks at column 67.
void draw_signal_pair(int row, const char* names, uint16_t first, uint16_t second) {
    char text[] = " ???:   ???:  ";
    std::memcpy(text + 1, names, 3);
    std::memcpy(text + 8, names + 3, 3);
    text[6] = first ? '1' : '0';
    text[13] = second ? '1' : '0';
    write_at(row, signal_column, text);
}

void draw_marked(int row, int col, const char* text) {
    local_set_attribute(mark_attribute);
    write_at(row, col, text);
    local_set_attribute(area_attribute);
}

void draw_serial_page() {
    // Sampling raises DTR, RTS and OUT2 again: only on the UART the door has open, never on a
    // port of a local call or on a line that was dropped.
    if (serial_port.open) door_modem_status();

    local_write(dte_speed_label);
    write_field(door_state.dte_speed);
    write_at(first_row, 20, error_correction_label);
    local_write(door_state.error_corrected == 1 ? "Yes" : "No");

    write_at(second_row, 3, carrier_label);
    write_field(door_state.connect_speed);
    write_at(second_row, 20, uart_label);
    write_uart_kind();

    // cts_blocked has the opposite sense to the other signals, so it is inverted to show 1 when
    // CTS lets data go.
    draw_signal_pair(first_row, "CTSDCD", serial_port.cts_blocked == 0, serial_port.dcd_present);
    draw_signal_pair(second_row, "DSRDTR", serial_port.dsr_present, serial_port.dtr_raised);
    if (serial_port.remote_paused) draw_marked(second_row, flow_column, flow_text);
    if ((serial_port.tx_refused & 0xFF) != 0) draw_marked(first_row, flow_column, queue_full_text);
}

void draw_blank_area() {
    local_set_attribute(area_attribute);
    local_set_cursor(first_row, 1);
    for (int col = 1; col <= screen_columns; ++col) local_put_cell(' ');
    local_set_cursor(second_row, 1);
    // Stops at column 79, because advancing the cursor past column 80 of the bottom row would
    // scroll.
    for (int col = 1; col < screen_columns; ++col) local_put_cell(' ');
    // the last cell of the screen without moving the cursor, so nothing scrolls
    pc::bios::write_char_attr(' ', area_attribute, 1);
}

}  // namespace

// Leaves drawing_status_line at 1 for the caller to clear, and may change status_page: the
// sysop-next page and unknown numbers end as the main page.
void door_status_draw() {
    const int row = local_cursor_row();
    const int col = local_cursor_col();
    const uint8_t attribute = local_attribute();
    door_state.drawing_status_line = 1;
    local_window_full();

    if (status_page != blank_page) draw_node_prefix();
    switch (status_page) {
        case help_page:
            draw_help_page();
            break;
        case serial_page:
            draw_serial_page();
            break;
        case sysop_next_page:
            // Set back right away, so the toggle runs once and the next step through the pages
            // starts from the main page.
            status_page = main_page;
            draw_sysop_next_mark(true);
            break;
        case blank_page:
            draw_blank_area();
            break;
        default:
            status_page = main_page;
            // The clock is read afresh here, before the row text copies time_now.
            door_time_string(door_state.time_now);
            draw_main_page();
            break;
    }

    local_window_restore();
    // The position was read before the window was widened, so it is set only once that window is
    // back.
    local_set_cursor(row, col);
    local_set_attribute(attribute);
}

void door_status_refresh() {
    if (may_draw()) {
        status_page = main_page;
        door_status_draw();
        door_state.drawing_status_line = 0;
    }
    // The request is dropped even when nothing could be drawn, so it does not stay pending.
    door_state.status_redraw = 0;
}

void door_status_clear() {
    if (!may_draw()) return;
    // door_status_draw takes its page from the global, so the real one is set aside and put back;
    // door_status_next_page relies on that when it counts on.
    const uint16_t page = status_page;
    status_page = blank_page;
    door_status_draw();
    status_page = page;
    door_state.status_redraw = 0;
    door_state.drawing_status_line = 0;
}

void door_status_next_page() {
    if (!may_draw()) return;
    // Blanking first removes what the old page left in cells the new one does not write. The pages
    // then run 1, 2, 3 and back to 1.
    door_status_clear();
    ++status_page;
    door_status_draw();
    door_state.drawing_status_line = 0;
}

void door_sysop_next(uint16_t choice) {
    // Stored before the check, so the choice is kept even when nothing is drawn.
    sysop_next_choice = choice;
    if (!may_draw()) return;
    status_page = sysop_next_page;
    door_status_draw();
    door_state.drawing_status_line = 0;
}

// The caller must store the result, as only the image is changed here. With `current` 0 and offset
// 4, bytes 4 and 5 become "-1" and 1 is returned; any nonzero value gives " 0" and 0. An image too
// short for both bytes is left alone, but the flag still flips.
uint16_t door_toggle_flag(uint16_t current, uint16_t offset) {
    const char* pair = current != 0 ? " 0" : "-1";
    if (door_state.drop_image != nullptr && offset + 2u <= door_state.drop_image_size) {
        std::memcpy(door_state.drop_image + offset, pair, 2);
    }
    return current != 0 ? 0 : 1;
}

void door_toggle_display() {
    // The new value must be in place before the redraw below, since may_draw reads it.
    door_state.local_display = door_toggle_flag(door_state.local_display, display_flag_offset);
    if (door_state.local_display == 0) {
        local_clear_screen();
        return;
    }
    local_set_cursor(1, 1);
    local_write(display_on_text);
    door_status_clear();
    door_status_refresh();
}

void door_toggle_printer() {
    door_state.printer_on = door_toggle_flag(door_state.printer_on, printer_flag_offset);
    // The refresh returns to the main page, where the flag letters appear for the two drop file
    // kinds shows_flags accepts.
    door_status_refresh();
}

void door_toggle_page_bell() {
    door_state.page_bell = door_toggle_flag(door_state.page_bell, page_bell_flag_offset);
    door_status_refresh();
}

void door_toggle_caller_alarm() {
    door_state.caller_alarm = door_toggle_flag(door_state.caller_alarm, caller_alarm_flag_offset);
    door_status_refresh();
}

void door_status_reset() {
    status_page = main_page;
    sysop_next_choice = choice_none;
    status_line1[0] = 0;
    status_line2[0] = 0;
}
