// Door start-up and shut-down, and the exit messages.
#pragma once

#include <cstdint>

// Reads the drop file (and the caller's USERS record when use_users_file is set), applies a port
// argument, opens the serial line and draws the status rows. Arguments the build does not hand on,
// or that were not given, are nullptr. Any failure is reported on the local screen and ends the
// program with exit code 1; the first argument is upper-cased in place.
void door_startup(char* first, char* second, char* third);

// Hands the drop file back to the board, closes the files, tells the caller why the door ends and
// gives the serial port and every hooked vector back. Called once, after a successful start-up.
void door_shutdown();

// The exit message of `reason` (0 to 5): to both screens when exit_to_caller is 1, else locally.
void door_show_exit_message(uint8_t reason);
