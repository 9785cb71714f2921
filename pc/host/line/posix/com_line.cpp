// COMn on a POSIX host, whose serial ports are devices: refused, with the way to name one.
#include "pc/host/line/com_line.h"

namespace pc {

std::unique_ptr<Line> open_com_line(const std::string& port, const ComLineSettings&, const StreamOptions&,
                                    std::string& error) {
    const int number = com_port_number(port);
    error = port +
            " names a serial port of Windows; here a serial port is tty:DEVICE (for example tty:/dev/ttyS" +
            std::to_string(number > 0 ? number - 1 : 0) + " or tty:/dev/ttyUSB0)";
    return nullptr;
}

}  // namespace pc
