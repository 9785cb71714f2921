// Winsock as the Windows lines use it: started once, and a handle asked whether it is a socket.
#pragma once

#include <string>

#include "pc/host/line/connection.h"

namespace pc {

// Starts Winsock for the program (once; it stays started); false with `error` when it cannot.
bool start_winsock(std::string& error);

// The socket type (SOCK_STREAM, ...) of `stream`; false with `error` in the system's words when it
// is no socket this program holds.
bool socket_type(HostStream stream, int& type, std::string& error);

}  // namespace pc
