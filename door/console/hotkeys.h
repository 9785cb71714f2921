// Sysop hot keys, chat and the DOS shell.
#pragma once

#include <cstdint>

uint16_t door_sysop_key(uint16_t key_code);
void door_chat();
void door_shell();
struct ShellContext {
    const char* comspec = nullptr;
    uint8_t attribute = 7;
};
ShellContext door_shell_prepare();
void door_shell_resume(uint8_t attribute);
int door_run_command(const char* command_line);
