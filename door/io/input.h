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

uint16_t door_get_local_key();
uint16_t door_get_remote_key();
uint16_t door_get_key();
uint16_t door_poll_key(uint16_t wanted);
uint16_t door_poll_enter();
uint16_t door_wait_key();
void door_press_enter();
void door_input_line(char* buffer, uint16_t max_length);
void door_input();
void door_input_erase(uint16_t prompt_length);
uint16_t door_next_param();

void door_input_reset();  // program-start values, for tests
