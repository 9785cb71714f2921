// Key input from the local keyboard and the caller, the line editor and stacked answers.
#pragma once

#include <cstdint>

// What the last poll found. The serial receive interrupt never touches it: only the main line polls.
struct KeyState {
    uint16_t key_source = 0;          // 0 none, 1 local keyboard, 2 caller
    uint16_t extended_key = 0;        // scan code << 8 of the last extended key, 0 after every poll
    uint16_t local_extended = 0;      // 1 when the last poll read an extended key from the keyboard
    uint16_t remote_nul_pending = 0;  // the caller sent NUL: its next byte is a scan code
};
extern KeyState key_state;

// the shared answer line, upper-cased by door_input; the stacked answer taken last
extern char input_line[129];
extern char input_param[128];
extern uint16_t param_scan_active;

// Polls: each returns at once, 0 when there is nothing; an extended key reads as 13 with its scan
// code kept apart. None of them checks the time or redraws the status rows.
uint16_t door_get_local_key();   // the sysop's keyboard only; no hot key carried out
uint16_t door_get_remote_key();  // the caller's receive ring only (the caller's NUL-prefixed keys)
uint16_t door_get_key();         // the sysop's keyboard first, then the caller; no hot key carried out
uint16_t door_poll_key(uint16_t wanted);  // door_get_key, carrying out a sysop hot key; 1 if it was `wanted`
uint16_t door_poll_enter();               // door_poll_key for Enter
// Waits: each loops until it has what it waits for or the call ends (exit_requested).
uint16_t door_wait_key();  // one key; also checks the time and redraws the status rows; 1 at the call's end
void door_press_enter();  // shows the Enter prompt and waits for Enter (hot keys, no time check), then erases
                          // it
void door_input_line(char* buffer,
                     uint16_t max_length);      // an edited, echoed line into `buffer`, ended by Enter
void door_input();                              // door_input_line into input_line, upper-cased
void door_input_erase(uint16_t prompt_length);  // door_input, then backspaces over the answer and its prompt
// Not a key read: takes the next answer stacked in input_line into input_param; 0 when none is left.
uint16_t door_next_param();

void door_input_reset();  // program-start values, for tests
