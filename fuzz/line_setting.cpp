// QUARVEL_COM1..4 as the sysop wrote them: the line behind a serial port and its options.
#include "pc/host/line/line_setting.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    pc::LineSetting setting;
    std::string error;
    const bool ok = pc::parse_line_setting(text, setting, error);
    // a refusal says why; an accepted setting is one the machine can wire up
    if (!ok && error.empty()) std::abort();
    if (ok) {
        if (setting.baud == 0 || setting.baud > 115200) std::abort();
        if ((setting.kind == pc::LineSetting::Kind::telnet ||
             setting.kind == pc::LineSetting::Kind::connect) &&
            setting.port == 0)
            std::abort();
    }
    return 0;
}
