// The port argument, "PORT:03F8:4" style, in the second or third command-line argument. The input
// holds the two arguments separated by a NUL; a leading byte says which of them are given at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/call/port_override.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t present = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t nul = rest.find('\0');
    std::string first = rest.substr(0, nul);
    std::string second = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

    PortArgument argument = port_argument_parse((present & 1) ? first.c_str() : nullptr,
                                                (present & 2) ? second.c_str() : nullptr);
    switch (argument.result) {
        case PortArgument::Result::found:
            // the driver serves only the first interrupt controller
            if (argument.irq > 7) std::abort();
            break;
        case PortArgument::Result::none:
        case PortArgument::Result::usage_error:
            if (argument.base != 0 || argument.irq != 0) std::abort();
            break;
    }
    return 0;
}
