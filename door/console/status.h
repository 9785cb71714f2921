// The sysop status rows at the bottom of the local screen, their pages and the flag toggles.
#pragma once

#include <cstdint>

extern uint16_t status_page;
extern uint16_t sysop_next_choice;
extern char status_line1[81];
extern char status_line2[81];

void door_status_refresh();             // back to the main page and draws it; clears status_redraw
void door_status_clear();               // blanks the rows, keeping the page for the next draw
void door_status_next_page();           // blanks the rows and draws the page after the current one
void door_sysop_next(uint16_t choice);  // keeps `choice` and shows the sysop-next page
void door_toggle_display();             // F-key toggles: flip the flag, keep it in the drop file image,
void door_toggle_printer();             // and show the change
void door_toggle_page_bell();
void door_toggle_caller_alarm();
uint16_t door_toggle_flag(uint16_t current, uint16_t offset);  // the flipped value, written to the image only
void door_status_draw();  // draws the current page, whatever may_draw says, leaving drawing_status_line set

void door_status_reset();  // program-start values, for tests
