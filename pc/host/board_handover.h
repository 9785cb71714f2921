// The caller's connection as a board on this host hands it over: a descriptor the door inherits,
// named in the board's drop file, which becomes the line behind COM1 unless QUARVEL_COM1 names one.
//
// The machine is wired before it starts, as a board's serial port was cabled before DOS booted: the
// host glue reads the connection out of the drop file before boot (build/drop_file_handover.h), and
// the door, which reads the same drop file through DOS once it runs, finds the caller on COM1. So
// no port is ever plugged in under a running door, and the headless decision, which depends on
// whether the caller's line is standard output, sees the handed-over line like any other.
#pragma once

#include <cstdint>
#include <string>

#include "pc/host/config.h"
#include "pc/host/line/line_setting.h"
#include "pc/machine.h"

namespace pc {

struct BoardHandover {
    enum class Connection { none, local, serial, telnet, unknown };
    Connection connection = Connection::none;  // none: the board handed nothing over
    int32_t type_number = 0;                   // the board's own number for the connection, for messages
    bool has_handle = false;
    int32_t handle = -1;  // the inherited descriptor
    uint32_t baud = 0;    // the board's rate for the call, 0 when it gives none
    std::string source;   // the drop file, as messages name it
};

// The line for COM1 that a hand-over asks for. `wired` is false for a local call or when nothing
// was handed over. A telnet connection is the socket with telnet handling (commands taken out,
// 0xFF doubled, nothing negotiated again); a serial one is the terminal device behind the
// descriptor, run at the speed the board left it at, or the raw byte stream of a descriptor that
// is no terminal. False with `message` when the hand-over cannot be used: no handle, a handle
// that is not an open descriptor, a connection of a kind the door does not know.
bool board_line_setting(const BoardHandover& board, LineSetting& setting, bool& wired, std::string& message);

// The host's part of it (pc/host/line/posix/, pc/host/line/windows/): whether the board's handle
// is a connection this program holds, and the kind of line it becomes, in `setting`; false with
// `message` naming the handle and the host's reason.
bool board_connection_setting(const BoardHandover& board, LineSetting& setting, std::string& message);
// Whether the UART runs at a rate a board names (300 baud and up).
bool board_rate_runs(uint32_t baud);

// config_from_environment, with the board's hand-over behind COM1 when QUARVEL_COM1 is unset or
// empty. A message names the drop file when the hand-over is what failed.
bool config_from_environment(MachineConfig& config, std::string& message, const BoardHandover& board);

}  // namespace pc
