// Prompts, the More prompt between pages, and the text-file display with its Ctrl-K abort.

#include "door/io/display.h"

#include <cstring>

#include "door/base/door_state.h"
#include "door/console/timekeeping.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "pc/dos.h"

namespace {

constexpr const char* more_text = "More: ";
constexpr const char* more_choices_text = " (Enter) or (Y)es, (N)o, (NS)nonstop? ";
// the erase covers more than the 44 characters of the prompt: 61 on top of the answer
constexpr int more_erase_extra = 61;
constexpr const char* nonstop_answer = "NS";

constexpr const char* open_error_bell_text = "\a\r\n";
constexpr const char* open_error_text = "ERROR: Unable to open: ";

constexpr const char* enter_none_text = "(Enter=none)? ";
constexpr const char* enter_yes_text = "(Enter=yes) ";
constexpr const char* enter_no_text = "(Enter=no) ";

constexpr int prompt_colour = 14;
constexpr int choice_colour = 10;

constexpr uint8_t ctrl_k = 11;
constexpr uint8_t tab = 9;
constexpr uint8_t line_feed = 10;

constexpr uint16_t piece_bytes = 2000;
constexpr uint16_t collection_limit = 254;
// 82 bytes without a LF count as one more line, CR and escape bytes included
constexpr uint16_t longest_line_column = 81;

// the display's access: read and write, others may have it open too
constexpr uint8_t display_open_mode = pc::dos::open_mode::read_write | pc::dos::open_mode::deny_none;

enum MoreAnswer : uint16_t { more_nonstop = 0, more_continue = 1, more_stop = 2 };

bool begins_with_nonstop(const char* text) {
    return std::strncmp(text, nonstop_answer, 2) == 0;
}

// The characters collected since the last send, and the page they are counted in.
struct Display {
    char collection[collection_limit + 1] = {};
    uint16_t collected = 0;
    uint16_t lines = 0;
    uint16_t column = 0;
    bool paging = true;
};
Display display;

uint16_t read_piece(int handle) {
    uint16_t got = 0;
    // a read error ends the file like its end does
    if (pc::dos::read(handle, display_buffer, piece_bytes, got) != 0) return 0;
    return got;
}

void collect(uint8_t byte) {
    display.collection[display.collected++] = static_cast<char>(byte);
    display.collection[display.collected] = 0;
    ++display.column;
    if (byte == line_feed) {
        ++display.lines;
        display.column = 0;
    }
    if (display.column > longest_line_column) {
        ++display.lines;
        display.column = 0;
    }
}

// Both screens get exactly the characters collected since the last send; the local copy passes
// the console, so the file's own escape sequences act there too.
void send_collection() {
    door_puts_console(display.collection);
    display.collected = 0;
    display.collection[0] = 0;
    // a long display is no inactivity of the caller's
    door_idle_reset();
}

// When a send is not followed by the More prompt, the status rows wait for the next prompt.
void send_collection_and_go_on() {
    send_collection();
    door_state.status_redraw = 0;
    door_check_time();
}

bool page_is_full() {
    return display.paging && door_state.page_length != 0 && display.lines >= door_state.page_length;
}

// Shows the open file to its end, or until N at the More prompt, Ctrl-K or the end of the call.
void show_file(int handle) {
    serial_port.output_abort_enabled = 1;
    display.collected = 0;
    display.collection[0] = 0;
    display.lines = 0;
    display.column = 0;

    uint16_t got = read_piece(handle);
    while (got > 0) {
        uint16_t next_got = 0;
        bool next_read = false;
        for (uint16_t i = 0; i < got; ++i) {
            if (door_poll_abort() == 1) serial_port.output_abort_requested = 1;
            // what was collected and not sent is dropped
            if (door_state.exit_requested || serial_port.output_abort_requested) return;

            const auto byte = static_cast<uint8_t>(display_buffer[i]);
            const bool last_of_piece = i + 1 == got;
            // A NUL would end the collection's text early and take the rest of the piece with
            // it: only the NUL itself is dropped.
            if (byte != 0) collect(byte == tab ? ' ' : byte);

            if (page_is_full()) {
                send_collection();
                // the prompt only stands between two pages: a full page that ends the file has none
                bool more_text_follows = !last_of_piece;
                if (!more_text_follows) {
                    next_got = read_piece(handle);
                    next_read = true;
                    more_text_follows = next_got > 0;
                }
                door_check_time();
                if (!more_text_follows) {
                    door_state.status_redraw = 0;
                    continue;
                }
                display.lines = 0;
                const uint16_t answer = door_more();
                if (answer == more_stop) return;
                if (answer == more_nonstop) display.paging = false;
            } else if (last_of_piece || display.collected == collection_limit) {
                send_collection_and_go_on();
            }
        }
        got = next_read ? next_got : read_piece(handle);
    }
}

}  // namespace

char* display_buffer = nullptr;

uint16_t door_more() {
    door_ask(more_text, more_choices_text);
    door_backspace(static_cast<int>(std::strlen(input_line)) + more_erase_extra);
    if (begins_with_nonstop(input_line)) return more_nonstop;
    if (door_next_param() == 0) return more_continue;
    if (input_param[0] == 'N') return more_stop;
    return serial_port.output_abort_requested == 1 ? more_stop : more_continue;
}

uint16_t door_poll_abort() {
    // local hot keys are served by the poll; any other key typed now is lost
    if (door_poll_key(ctrl_k) == 1) return 1;
    return serial_port.output_abort_requested;
}

uint16_t door_display_file(const char* name) {
    door_newline();
    const uint8_t remembered_attribute = current_attribute;
    display.paging = !(door_next_param() == 1 && begins_with_nonstop(input_param));

    uint16_t result = 0;
    int handle = -1;
    if (pc::dos::open(name, display_open_mode, handle) != 0) {
        door_puts_list(open_error_bell_text, open_error_text, name, nullptr);
        result = 1;
    } else {
        show_file(handle);
        pc::dos::close(handle);
    }

    // the colour comes back on the local screen only; the caller's terminal is not told
    local_set_attribute(remembered_attribute);
    input_line[0] = 0;
    serial_port.output_abort_enabled = 0;
    serial_port.output_abort_requested = 0;
    return result;
}

void door_prompt_text(const char* prompt, const char* default_text) {
    // the current attribute holds the colour number door_colour set last
    const uint8_t remembered_colour = current_attribute;
    door_colour(prompt_colour);
    door_puts(prompt);
    door_colour(choice_colour);
    door_puts(default_text);
    door_colour(remembered_colour);
}

void door_read_answer() {
    door_input();
    // a local extended key that was no hot key completed the line: that was not an answer
    while (door_state.exit_requested == 0 && key_state.local_extended == 1) {
        input_line[0] = 0;
        door_input();
    }
}

void door_ask(const char* prompt, const char* default_text) {
    door_prompt_text(prompt, default_text);
    door_read_answer();
}

void door_ask_default(const char* prompt, const char* default_text) {
    door_prompt_text(prompt, default_text);
    door_puts(enter_none_text);
    door_read_answer();
}

void door_ask_none(const char* prompt) {
    door_prompt_text(prompt, enter_none_text);
    door_read_answer();
}

void door_ask_yes_no(const char* prompt, uint16_t default_yes) {
    door_prompt_text(prompt, default_yes != 0 ? enter_yes_text : enter_no_text);
    door_read_answer();
}

void door_display_reset() {
    display = Display{};
    // start-up allocates it again
    display_buffer = nullptr;
}
