// tty:DEVICE on a Windows host, which has no terminal devices of that kind.
#include "pc/host/line/terminal_line.h"

namespace pc {

std::unique_ptr<Line> open_terminal_line(const std::string& device, uint32_t, const StreamOptions&,
                                         std::string& error) {
    error = "tty:" + device + ": Windows has no terminal devices; a serial port is COM1 to COM255";
    return nullptr;
}

}  // namespace pc
