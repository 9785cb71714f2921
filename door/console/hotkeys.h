// Sysop hot keys, chat and the DOS shell.
#pragma once

#include <cstdint>

uint16_t door_sysop_key(
    uint16_t key_code);  // carries out an extended key from the sysop; 1 if it was a hot key
void door_chat();        // the sysop and the caller type to each other until Esc
void door_shell();       // F5: the sysop's interpreter, the caller told to stand by
struct ShellContext {
    const char* comspec = nullptr;
    uint8_t attribute = 7;
};
ShellContext door_shell_prepare();          // suspends the tick hook, saves the attribute, finds COMSPEC
void door_shell_resume(uint8_t attribute);  // undoes door_shell_prepare after any child program
int door_run_command(
    const char* command_line);  // system(): one command through COMSPEC, nothing said to the caller
