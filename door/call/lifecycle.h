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

// A report for the sysop alone: written on the local screen whatever the display switch says,
// and handed to the machine, which puts it in the board's log when no screen shows it.
void door_report_local(const char* text);

// A drop file failure on the local screen: a bell line, then the message for `kind`.
namespace file_error {
constexpr int allocation = 0;  // "Unable to allocate memory"
constexpr int open = 1;        // "ERROR: Unable to open: " and the path
constexpr int read = 2;        // "Error reading: " and the path
constexpr int no_port = 3;     // "ERROR: No port (COMn, COM0 or LOCAL) in: " and the path
constexpr int write = 4;       // "Error writing: " and the path (the write-back at shut-down)
}  // namespace file_error
void door_report_file_error(int kind, const char* path);

// exit_reason values
namespace exit_reason {
constexpr uint8_t normal = 0;
constexpr uint8_t carrier_lost = 1;
constexpr uint8_t keyboard_timeout = 2;
constexpr uint8_t sysop_request = 3;
constexpr uint8_t time_expired = 4;
constexpr uint8_t logged_off = 5;  // set by the application; blanks the PCBOARD.SYS caller area
}  // namespace exit_reason
