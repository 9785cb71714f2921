// DOOR32.SYS, the drop file of the boards that run on today's systems: eleven lines, ended by
// CR LF or by LF alone.
//
//    1 comm type: 0 local, 1 serial, 2 telnet      7 alias
//    2 comm or socket handle                       8 security level
//    3 baud rate                                   9 minutes left
//    4 the board's name                           10 emulation: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP
//    5 user record number                         11 node number
//    6 real name
//
// The door reads it through DOS like every text drop file (door_read_text_drop_file hands the
// text to door32_sys_decode). The host glue reads the first two lines before the machine starts,
// since the handle says what is plugged into COM1 (door32_sys_comm).
#pragma once

#include <cstdint>

#include "door/base/door_state.h"
#include "door/call/drop_files.h"

namespace door32_comm_type {
constexpr int32_t local = 0;
constexpr int32_t serial = 1;
constexpr int32_t telnet = 2;
}  // namespace door32_comm_type

constexpr uint16_t door32_sys_lines = 11;

// The lines of a DOOR32.SYS text: CR LF ends a line as in every text drop file, and so does an LF
// of its own. `lines` holds door32_sys_lines entries; a line the file does not have reads as empty.
void door32_sys_split(const char* text, uint16_t size, TextLine* lines);

// How the board connected the caller.
struct Door32Comm {
    int32_t type = door32_comm_type::local;  // read as a number; a line without digits is 0
    bool has_handle = false;                 // line 2 is a decimal number and nothing else
    int32_t handle = -1;
    int32_t baud = 0;  // line 3, 0 when it holds no rate
};
Door32Comm door32_sys_comm(const char* text, uint16_t size);

// Decodes the text into `state` the way the DOOR.SYS layout is decoded: every field but the logon
// time, which the reader takes from the clock. A local call (type 0) has no port and the connect
// speed "Local"; any other type is the caller on COM1, where the host has put the board's handle.
void door32_sys_decode(const char* text, uint16_t size, DoorState& state);
