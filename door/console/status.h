// The sysop status rows at the bottom of the local screen, their pages and the flag toggles.
#pragma once

#include <cstdint>

extern uint16_t status_page;
extern uint16_t sysop_next_choice;
extern char status_line1[81];
extern char status_line2[81];

void door_status_refresh();
void door_status_clear();
void door_status_next_page();
void door_sysop_next(uint16_t choice);
void door_toggle_display();
void door_toggle_printer();
void door_toggle_page_bell();
void door_toggle_caller_alarm();
uint16_t door_toggle_flag(uint16_t current, uint16_t offset);
void door_status_draw();

void door_status_reset();  // program-start values, for tests
