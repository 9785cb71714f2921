// Applying the port argument to the serial driver.
#include "door/call/port_override.h"

#include "door/base/door_state.h"
#include "door/call/local_report.h"
#include "door/serial/serial_port.h"

namespace {
constexpr const char* usage_text = "Error in \"PORT\" usage: PORT:03F8:4\n";
}

// Must run before door_serial_open; a refused argument returns before any serial_port field
// changes.
int door_parse_port_override(const char* first, const char* second) {
    PortArgument argument = port_argument_parse(first, second);
    switch (argument.result) {
        case PortArgument::Result::none:
            return 1;
        case PortArgument::Result::usage_error:
            door_report_local(usage_text);
            return 0;
        case PortArgument::Result::found:
            break;
    }
    serial_port.base = argument.base;
    serial_port.vector = static_cast<uint8_t>(argument.irq + 8);
    // One bit per line: 4 gives 0x10. The parser's limit of 7 keeps the bit within the byte.
    serial_port.irq_mask = static_cast<uint8_t>(1u << argument.irq);
    door_state.port_override = 1;
    return 1;
}
