// QUARVEL_COM1..4 as the sysop wrote them: the line behind a serial port and its options.
#include "pc/host/line/line_setting.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pc/host/line/com_line.h"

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
        // a COM port is named COM1..COM255 as the machine opens it, and speaks no telnet; the
        // system's flow control is a COM port's alone
        if (setting.kind == pc::LineSetting::Kind::com &&
            (pc::com_port_number(setting.device) == 0 || setting.device.rfind("COM", 0) != 0 ||
             setting.telnet))
            std::abort();
        if (setting.rts_cts && setting.kind != pc::LineSetting::Kind::com) std::abort();
    }
    return 0;
}
