// Time accounting, the event adjustment, and the tick hook with its inactivity time-out (the delays
// are kit-wide: door/base/delay.h).
#pragma once

#include <cstdint>

#include "pc/pc.h"

struct TickState {
    uint16_t tick_count = 0;
    uint16_t tick_hook_suspended = 0;
    uint8_t idle_seconds = 0;
    uint8_t idle_minutes = 0;
    // main line, with interrupts disabled: a program the door started runs, and the caller who
    // waits for it is not idle
    uint16_t child_running = 0;
};
extern TickState tick_state;

void door_time_string(char* buffer);        // 9 bytes, HH:MM:SS
void door_date_string(char* buffer);        // 9 bytes, MM/DD/YY
int16_t door_minutes_of(const char* hhmm);  // "HH:MM" as minutes since midnight
void door_start_stamp();                    // the call's start date and time, once at start-up
void door_event_adjust();                   // at start-up: the time allowed shortened to the board's event
void door_minutes_available_from_logon();   // at start-up: the time allowed, counted from the logon
int16_t door_minutes_used();                // since start-up, reading the clock
int16_t door_minutes_left();                // available less used, reading the clock
int16_t door_minutes_to_event();            // from the time last read, not the clock
void door_check_time();  // minutes left into the drop file image; ends the call when none are left
void door_drop_put_word(uint16_t value, uint16_t offset);  // a word into the drop file image, if it has room
void door_idle_reset();                                    // a key came: the inactivity count starts again
// Runs a child program (pc::dos::spawn) and waits for it. No inactivity is counted meanwhile, and
// the count starts afresh when it ends.
int door_run_child(const char* path, const char* const* argv, int& error_number);
void tick_hook(pc::Regs& regs);  // int 08h: inactivity, carrier sampling, the redraw request
void door_idle_bell(
    uint8_t byte);  // a warning bell: local, then straight to a caller still there (not the last)

void door_time_reset();  // program-start values, for tests
