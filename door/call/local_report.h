// Reports for the sysop alone, on the local screen: the start-up failures and the drop file's
// write-back at shut-down.
#pragma once

// Written on the local screen whatever the display switch says, and handed to the machine, which
// puts it in the board's log when no screen shows it.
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

// After a failed open's own message, on a line of its own: "On the host: " and where the DOS path
// led there, with why the host (or DOS) refused it. Nothing when DOS kept no reason.
void door_report_why_not_opened();
