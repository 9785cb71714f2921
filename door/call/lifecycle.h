// Door start-up and shut-down, and the exit messages.
#pragma once

#include <cstdint>

// Arguments the build does not hand on, or that were not given, are nullptr.
void door_startup(char* first, char* second, char* third);
void door_shutdown();
void door_show_exit_message(uint8_t reason);
void door_report_file_error(int kind, const char* path);
