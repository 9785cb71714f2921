// The port argument, PORT:03F8:4 style: a UART base address in hexadecimal and an interrupt line,
// for a modem that is not where its COM port number says.
#pragma once

#include <cstdint>

// Looks for a port argument in `first`, then in `second` (either may be nullptr). When one is
// found it sets the serial port's base, vector and IRQ mask and port_override. Returns 1 when
// there is no port argument or it was applied, 0 after writing the usage text on the local screen.
int door_parse_port_override(const char* first, const char* second);

// The decoding alone, for door_parse_port_override and for fuzzing.
struct PortArgument {
    enum class Result : uint8_t { none, found, usage_error };
    Result result = Result::none;
    uint16_t base = 0;  // UART I/O base address
    uint8_t irq = 0;    // interrupt line on the first interrupt controller, 0 to 7
};
PortArgument port_argument_parse(const char* first, const char* second);
