// COMn, a serial port as a Windows host names it, as the caller's line: QUARVEL_COM1=COM3 (or
// \\.\COM12). The Windows host opens it as a ComLine (pc/host/line/windows/com_line.h); a host
// whose serial ports are devices refuses it and says how to name the device instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/host/line/stream_line.h"
#include "pc/line.h"

namespace pc {

// "COM7", "com7" or "\\.\COM12": the port's number (1-255); 0 when the text names no port.
int com_port_number(std::string_view text);

struct ComLineSettings {
    uint32_t baud = 0;     // 0 leaves the rate as the port has it
    bool rts_cts = false;  // the system holds output while CTS is low and lowers RTS when it is full
};

// `port` as com_port_number() reads it; nullptr with `error` set when it cannot be opened and
// set up.
std::unique_ptr<Line> open_com_line(const std::string& port, const ComLineSettings& settings,
                                    const StreamOptions& options, std::string& error);

}  // namespace pc
