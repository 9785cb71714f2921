#include "door/console/timekeeping.h"

#include "door/base/door_state.h"
#include "door/base/interrupt_guard.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"
#include "pc/bios.h"
#include "pc/dos.h"

TickState tick_state;

namespace {

constexpr int minutes_per_day = 1440;

// Offset of the minutes remaining in the newer PCBOARD.SYS layout.
constexpr uint16_t minutes_left_offset = 109;

constexpr char event_warning_text[] = "Warning, Time adjusted due to upcoming event!";
constexpr int event_warning_colour = 12;

// One idle second is this many timer ticks, one idle minute this many idle seconds.
constexpr uint16_t ticks_per_idle_second = 19;
constexpr uint8_t idle_seconds_per_minute = 59;
constexpr uint8_t first_bell_minute = 2;
constexpr uint8_t timeout_minute = 5;
constexpr uint8_t bell = 7;

void put_two_digits(char* at, unsigned value) {
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number in a two-character field, as a plain decimal conversion of it reads: leading blanks
// skipped, stops at the first non-digit, 0 without a digit. The field ends early at a NUL.
int two_character_number(const char* field) {
    int at = 0;
    while (at < 2 && field[at] == ' ') ++at;
    int value = 0;
    while (at < 2 && is_digit(field[at])) value = value * 10 + (field[at++] - '0');
    return value;
}

// Minutes from `earlier` to `later` on the wall clock, within one day.
int16_t clock_minutes_between(const char* later, const char* earlier) {
    int difference = (door_minutes_of(later) - door_minutes_of(earlier)) % minutes_per_day;
    if (difference < 0) difference += minutes_per_day;
    return static_cast<int16_t>(difference);
}

bool newer_pcboard_layout() {
    return door_state.drop_file_kind == DropFileKind::pcboard && door_state.pcboard_old_layout == 0;
}

void count_idle_minute() {
    tick_state.idle_seconds = 0;
    door_state.status_redraw = 1;
    // held at its top value rather than wrapping back into the quiet minutes
    if (tick_state.idle_minutes < 0xFF) ++tick_state.idle_minutes;
    if (tick_state.idle_minutes < first_bell_minute) return;
    if (tick_state.idle_minutes == timeout_minute) {
        door_state.keyboard_timed_out = 1;
        door_idle_bell(bell);
        door_state.exit_requested = 1;
        return;
    }
    door_idle_bell(bell);
}

// The hook's work on one tick, with interrupts enabled.
void tick_work() {
    if (door_state.carrier_lost) return;
    ++tick_state.tick_count;
    if (!door_state.local_mode) {
        carrier_tick();
        if (door_state.carrier_lost) return;
    }
    if (tick_state.tick_count < ticks_per_idle_second) return;
    tick_state.tick_count = 0;
    // a caller waiting for the door's child program is not idle; the carrier is still watched
    if (tick_state.child_running) return;
    if (++tick_state.idle_seconds >= idle_seconds_per_minute) count_idle_minute();
}

}  // namespace

// ---- clock texts ----

void door_time_string(char* buffer) {
    const pc::dos::Time now = pc::dos::get_time();
    put_two_digits(buffer, now.hour);
    buffer[2] = ':';
    put_two_digits(buffer + 3, now.minute);
    buffer[5] = ':';
    put_two_digits(buffer + 6, now.second);
    buffer[8] = 0;
}

void door_date_string(char* buffer) {
    const pc::dos::Date today = pc::dos::get_date();
    put_two_digits(buffer, today.month);
    buffer[2] = '/';
    put_two_digits(buffer + 3, today.day);
    buffer[5] = '/';
    put_two_digits(buffer + 6, today.year % 100u);
    buffer[8] = 0;
}

int16_t door_minutes_of(const char* hhmm) {
    // the third character separates the fields whatever it is; a short text has no minutes
    int hours = two_character_number(hhmm);
    int minutes = 0;
    if (hhmm[0] != 0 && hhmm[1] != 0 && hhmm[2] != 0) minutes = two_character_number(hhmm + 3);
    return static_cast<int16_t>(hours * 60 + minutes);
}

// ---- start-up ----

void door_start_stamp() {
    door_date_string(door_state.start_date);
    door_time_string(door_state.time_now);
    door_time_string(door_state.start_time);
}

int16_t door_minutes_to_event() {
    // time_now as last read: at start-up, the stamp
    return clock_minutes_between(door_state.event_time, door_state.time_now);
}

void door_event_adjust() {
    const bool event_ahead = (door_state.event_active & 1) != 0 && (door_state.event_slide & 1) == 0;
    if (event_ahead && newer_pcboard_layout()) {
        const int16_t to_event = door_minutes_to_event();
        if (door_state.minutes_available > to_event) {
            door_state.minutes_available = to_event;
            door_newline();
            door_colour(event_warning_colour);
            door_puts(event_warning_text);
        }
    }
    // the credit goes back to the board at shut-down untouched by the call
    door_state.time_credit_saved = door_state.time_credit;
    door_state.time_credit = 0;
}

void door_minutes_available_from_logon() {
    door_time_string(door_state.time_now);
    const int16_t elapsed = clock_minutes_between(door_state.time_now, door_state.logon_time);
    door_state.minutes_available = static_cast<int16_t>(door_state.minutes_allowed - elapsed);
}

// ---- minutes used and left ----

int16_t door_minutes_used() {
    door_time_string(door_state.time_now);
    return clock_minutes_between(door_state.time_now, door_state.start_time);
}

int16_t door_minutes_left() {
    return static_cast<int16_t>(door_state.minutes_available - door_minutes_used());
}

void door_check_time() {
    const int16_t left = door_minutes_left();
    if (newer_pcboard_layout()) door_drop_put_word(static_cast<uint16_t>(left), minutes_left_offset);
    if (left < 0) {
        door_state.time_expired = 1;
        door_state.exit_requested = 1;
    }
}

void door_drop_put_word(uint16_t value, uint16_t offset) {
    // an image shorter than the field (a short text drop file) has nothing to keep there
    if (door_state.drop_image == nullptr || offset + 2u > door_state.drop_image_size) return;
    door_state.drop_image[offset] = static_cast<uint8_t>(value);
    door_state.drop_image[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// ---- inactivity ----

void door_idle_reset() {
    // also called from the serial ISR, which must stay uninterrupted
    InterruptGuard guard;
    tick_state.idle_seconds = 0;
    tick_state.idle_minutes = 0;
}

int door_run_child(const char* path, const char* const* argv, int& error_number) {
    {
        InterruptGuard guard;
        tick_state.child_running = 1;
    }
    const int status = pc::dos::spawn(path, argv, error_number);
    // A restore of some minutes is no idle caller: the count starts again from nothing, as after
    // a key, so the caller is neither warned nor cut off for the time the program took.
    InterruptGuard guard;
    tick_state.child_running = 0;
    tick_state.idle_seconds = 0;
    tick_state.idle_minutes = 0;
    return status;
}

void tick_hook(pc::Regs& regs) {
    pc::cli();
    // a second activation, or the sysop's shell, only chains
    if (tick_state.tick_hook_suspended == 0) {
        tick_state.tick_hook_suspended = 1;
        pc::sti();
        tick_work();
        tick_state.tick_hook_suspended = 0;
    }
    pc::sti();
    // the BIOS routine counts the tick and sends the end of interrupt
    if (serial_port.saved_timer_vector != nullptr) pc::chain(serial_port.saved_timer_vector, regs);
}

void door_idle_bell(uint8_t byte) {
    pc::bios::teletype_output(byte);
    if (door_state.local_mode || serial_port.tx_busy) return;
    if (!door_carrier_present()) {
        door_state.exit_requested = 1;
        return;
    }
    // the final bell is heard on the local speaker only
    if (door_state.keyboard_timed_out) {
        door_state.exit_requested = 1;
        return;
    }
    door_modem_put_direct(byte);
}

void door_time_reset() {
    tick_state = TickState{};
}
