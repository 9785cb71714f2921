// The fine timer and the delays: busy-waits on the 8254's count and the BIOS tick word, which every
// subsystem of the kit uses (the serial driver's waits, the hot keys, the inactivity bells).
#pragma once

#include <cstdint>

uint32_t fine_time();             // ticks in the high word, the timer's count in the low, read atomically
void door_delay_ms(uint16_t ms);  // busy-waits on fine_time with interrupts as they are
// door_delay_ms that ends early once `stop` holds (looked at between two timer readings);
// returns whether it did
bool door_delay_ms_unless(uint16_t ms, bool (*stop)());
void door_delay_s(uint16_t seconds);  // door_delay_ms a second at a time
