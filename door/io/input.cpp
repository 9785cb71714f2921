// Key input from the local keyboard and from the caller, the waits built on one poll, the line
// editor and the stacked answers taken from the shared input line.
//
// Every wait keeps the call supervised while it spins (time check, status redraw, the sysop's hot
// keys) and returns as soon as exit_requested is set; ending the call is its caller's business.

#include "door/io/input.h"

#include <algorithm>
#include <cstring>

#include "door/base/door_state.h"
#include "door/console/hotkeys.h"
#include "door/console/status.h"
#include "door/console/timekeeping.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "pc/bios.h"

namespace {

constexpr const char* press_enter_text = " Press (Enter) to continue: ";
constexpr int press_enter_erase_steps = 28;  // the prompt's length
constexpr const char* press_enter_erase_ansi = " \x1b[2D";
constexpr const char* press_enter_erase_plain = " \b\b";
constexpr const char* bell_text = "\a";
constexpr const char* generic_name_prompt = "Please enter first and last name (MAX 25) -> ";
constexpr const char* param_separators = " ;";

constexpr uint16_t input_line_max = 128;

constexpr uint16_t from_none = 0;
constexpr uint16_t from_local = 1;
constexpr uint16_t from_caller = 2;

constexpr uint8_t enter_key = 13;
constexpr uint8_t backspace_key = 8;
constexpr uint8_t nul_byte = 0;
// a caller's NUL followed by this byte keeps waiting for the scan code
constexpr uint8_t caller_scan_filler = 0x0E;

// Where door_next_param goes on: the index in input_line just past the answer taken last.
uint16_t param_scan_next = 0;

bool local_extended_key() {
    return key_state.key_source == from_local && key_state.local_extended == 1;
}

}  // namespace

KeyState key_state;

char input_line[129];
char input_param[128];
uint16_t param_scan_active = 0;

// ---- polls ----

uint16_t door_get_local_key() {
    key_state.extended_key = 0;
    key_state.local_extended = 0;
    uint16_t waiting = 0;
    if (!pc::bios::key_available(waiting)) return 0;
    const uint16_t word = pc::bios::read_key();
    const uint8_t scan = static_cast<uint8_t>(word >> 8);
    const uint8_t ch = static_cast<uint8_t>(word);
    uint16_t key = ch;
    if (ch == 0) {
        key_state.extended_key = static_cast<uint16_t>(scan << 8);
        key_state.local_extended = 1;
        key = enter_key;
    }
    door_idle_reset();
    key_state.key_source = from_local;
    return key;
}

uint16_t door_get_remote_key() {
    if (door_serial_rx_count() == 0) return 0;
    key_state.key_source = from_caller;
    const uint8_t byte = door_serial_get_byte();
    if (key_state.remote_nul_pending == 0) {
        if (byte == nul_byte) {
            key_state.remote_nul_pending = 1;
            return 0;
        }
        return byte;
    }
    if (byte == caller_scan_filler) return 0;
    // the caller's extended key: never a hot key, local_extended stays 0
    key_state.extended_key = static_cast<uint16_t>(byte << 8);
    key_state.remote_nul_pending = 0;
    return enter_key;
}

uint16_t door_get_key() {
    key_state.key_source = from_none;
    const uint16_t key = door_get_local_key();
    if (key != 0) return key;
    return door_get_remote_key();
}

uint16_t door_poll_key(uint16_t wanted) {
    const uint16_t key = door_get_key();
    if (local_extended_key()) {
        door_sysop_key(key_state.extended_key);
        return 0;
    }
    return key == wanted ? 1 : 0;
}

uint16_t door_poll_enter() {
    return door_poll_key(enter_key);
}

// ---- waits ----

uint16_t door_wait_key() {
    door_state.status_redraw = 0;
    for (;;) {
        const uint16_t key = door_get_key();
        door_check_time();
        if (door_state.status_redraw) door_status_refresh();
        if (door_state.exit_requested) return 1;
        if (key == 0) continue;
        if (local_extended_key()) {
            if (door_sysop_key(key_state.extended_key) == 1) continue;
            return 1;
        }
        return key;
    }
}

void door_press_enter() {
    door_puts(press_enter_text);
    // no time check and no status redraw here; local hot keys are still carried out
    while (door_state.exit_requested == 0) {
        if (door_poll_enter() == 1) break;
    }
    for (int step = 0; step < press_enter_erase_steps; ++step) {
        if (door_state.ansi_graphics) {
            door_puts_console(press_enter_erase_ansi);
        } else {
            door_puts(press_enter_erase_plain);
        }
    }
}

void door_input_line(char* buffer, uint16_t max_length) {
    param_scan_active = 0;
    std::memset(buffer, 0, max_length + 1u);
    uint16_t count = 0;
    door_state.status_redraw = 0;
    while (door_state.exit_requested == 0) {
        uint16_t key = door_get_key();
        if (local_extended_key() && door_sysop_key(key_state.extended_key) == 1) {
            key = 0;
            key_state.key_source = from_none;
        }
        // Enter completes the line unechoed; every extended key arrives as 13 and so does too,
        // unless it was a hot key
        if (key == enter_key) break;
        door_check_time();
        if (door_state.status_redraw) door_status_refresh();

        const auto c = static_cast<uint8_t>(key);
        if (c == 0) continue;
        if (c == backspace_key) {
            if (count > 0) {
                door_backspace(1);
                buffer[--count] = 0;
            }
            continue;
        }
        // control characters and 128..255 are ignored; DEL is an ordinary character
        if (static_cast<int8_t>(c) <= 31) continue;
        if (count == max_length) {
            door_puts(bell_text);
            continue;
        }
        buffer[count++] = static_cast<char>(c);
        const char echo[2] = {static_cast<char>(c), 0};
        door_puts(echo);
    }
}

void door_input() {
    door_input_line(input_line, input_line_max);
    for (char* p = input_line; *p != 0; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
}

void door_input_erase(uint16_t prompt_length) {
    door_input();
    door_backspace(static_cast<int>(std::strlen(input_line)) + prompt_length);
}

// ---- stacked answers ----

uint16_t door_next_param() {
    if (input_line[0] == 0) return 0;
    if (param_scan_active == 0) param_scan_next = 0;

    // the scan cuts the line in place, so it never runs past the line's end
    uint16_t at = param_scan_next;
    const uint16_t end = static_cast<uint16_t>(std::strlen(input_line + at) + at);
    while (at < end && std::strchr(param_separators, input_line[at]) != nullptr) ++at;
    if (at == end) {
        input_param[0] = 0;
        param_scan_active = 0;
        input_line[0] = 0;
        return 0;
    }
    uint16_t stop = at;
    while (stop < end && std::strchr(param_separators, input_line[stop]) == nullptr) ++stop;
    param_scan_next = stop < end ? static_cast<uint16_t>(stop + 1) : stop;
    input_line[stop] = 0;

    // an answer of 128 characters (a whole line without a separator) keeps 127 and the NUL
    const std::size_t length = std::min<std::size_t>(stop - at, sizeof input_param - 1);
    std::memcpy(input_param, input_line + at, length);
    input_param[length] = 0;
    param_scan_active = 1;
    // from now on the first byte only marks that more answers may follow
    input_line[0] = 1;
    return 1;
}

void door_input_reset() {
    key_state = KeyState{};
    std::memset(input_line, 0, sizeof input_line);
    std::strcpy(input_line, generic_name_prompt);
    std::memset(input_param, 0, sizeof input_param);
    param_scan_active = 0;
    param_scan_next = 0;
}

namespace {
// input_line starts with the GENERIC.SYS name prompt, which start-up shows from here
struct InitialInputLine {
    InitialInputLine() { std::strcpy(input_line, generic_name_prompt); }
} initial_input_line;
}  // namespace
