// tty:DEVICE, a terminal device or serial port of the host's own as the caller's line. The POSIX
// host opens it as a TtyLine (pc/host/line/posix/tty_line.h); a host without such devices refuses
// it and says what it has instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/host/line/stream_line.h"
#include "pc/line.h"

namespace pc {

// nullptr with `error` set when the device cannot be opened and set up.
std::unique_ptr<Line> open_terminal_line(const std::string& device, uint32_t baud,
                                         const StreamOptions& options, std::string& error);

}  // namespace pc
