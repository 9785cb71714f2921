// Time accounting, the event adjustment, the tick hook with its inactivity time-out, and delays.
#pragma once

#include <cstdint>

#include "pc/pc.h"

struct TickState {
    uint16_t tick_count = 0;
    uint16_t tick_hook_suspended = 0;
    uint8_t idle_seconds = 0;
    uint8_t idle_minutes = 0;
};
extern TickState tick_state;

void door_time_string(char* buffer);  // 9 bytes, HH:MM:SS
void door_date_string(char* buffer);  // 9 bytes, MM/DD/YY
int16_t door_minutes_of(const char* hhmm);
void door_start_stamp();
void door_event_adjust();
void door_minutes_available_from_logon();
int16_t door_minutes_used();
int16_t door_minutes_left();
int16_t door_minutes_to_event();
void door_check_time();
void door_drop_put_word(uint16_t value, uint16_t offset);
void door_idle_reset();
void tick_hook(pc::Regs& regs);
void door_idle_bell(uint8_t byte);
uint32_t fine_time();
void door_delay_ms(uint16_t ms);
void door_delay_s(uint16_t seconds);

void door_time_reset();  // program-start values, for tests
