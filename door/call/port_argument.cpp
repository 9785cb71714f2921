// Decoding the port argument. Touches no state.
#include <algorithm>
#include <cstring>

#include "door/call/port_override.h"

namespace {

// Only this much of an argument is looked at.
constexpr std::size_t scratch_length = 15;

// An upper-cased copy of at most 15 characters; true when it holds "PORT".
bool scratch_copy(const char* argument, char* scratch) {
    if (!argument) return false;
    std::size_t n = 0;
    for (; n < scratch_length && argument[n]; ++n) {
        char c = argument[n];
        scratch[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    scratch[n] = 0;
    return std::strstr(scratch, "PORT") != nullptr;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

PortArgument port_argument_parse(const char* first, const char* second) {
    PortArgument argument;
    char scratch[scratch_length + 1];
    if (!scratch_copy(first, scratch) && !scratch_copy(second, scratch)) return argument;
    argument.result = PortArgument::Result::usage_error;

    const char* colon1 = std::strchr(scratch, ':');
    const char* colon2 = colon1 ? std::strchr(colon1 + 1, ':') : nullptr;
    if (!colon2 || std::strchr(colon2 + 1, ':')) return argument;

    // The address: hexadecimal digits only, at least one, and no more than 16 bits. Anything else
    // would send the driver to some other device's ports.
    uint32_t base = 0;
    if (colon1 + 1 == colon2) return argument;
    for (const char* c = colon1 + 1; c < colon2; ++c) {
        int digit = hex_digit(*c);
        if (digit < 0) return argument;
        base = base << 4 | static_cast<uint32_t>(digit);
        if (base > 0xFFFF) return argument;
    }

    // The interrupt line: at most two characters, read as a decimal number (leading blanks, an
    // optional sign, digits). The driver serves only the first interrupt controller, so a line
    // above 7, or no number at all, is refused rather than hooking some unrelated vector.
    const char* line = colon2 + 1;
    std::size_t width = std::min<std::size_t>(std::strlen(line), 2);
    std::size_t i = 0;
    while (i < width && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < width && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    int irq = 0;
    bool digits = false;
    for (; i < width && line[i] >= '0' && line[i] <= '9'; ++i) {
        irq = irq * 10 + (line[i] - '0');
        digits = true;
    }
    if (!digits || negative || irq > 7) return argument;

    argument.result = PortArgument::Result::found;
    argument.base = static_cast<uint16_t>(base);
    argument.irq = static_cast<uint8_t>(irq);
    return argument;
}
