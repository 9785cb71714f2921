// What a caller sends on a telnet line, on its way to the serial port: telnet commands and
// sub-negotiations taken out, then the caller-terminal filters. Byte 0 picks the filters, byte 1
// how the bytes are cut into the pieces the connection delivers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/host/line/caller_terminal.h"
#include "pc/host/line/telnet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    pc::CallerTerminalOptions options;
    options.telnet_line_ends = data[0] & 1;
    options.del_as_backspace = data[0] & 2;
    options.utf8 = data[0] & 4;
    const std::size_t piece = 1 + data[1] % 64;
    const uint8_t* bytes = data + 2;
    const std::size_t count = size - 2;

    pc::TelnetCodec codec;
    codec.negotiate();
    // the terminal-type exchange too, and the choice of character set made from its answer
    if (data[0] & 8) codec.ask_terminal_type();
    pc::CallerInput input(options);
    std::string received, delivered;
    for (std::size_t at = 0; at < count; at += piece) {
        std::string data_part;
        codec.receive(bytes + at, std::min(piece, count - at), data_part);
        received += data_part;
        for (char c : data_part) input.feed(static_cast<uint8_t>(c), delivered);
        codec.wire().clear();  // the replies would go out on the connection
    }

    (void)pc::utf8_terminal_type(codec.terminal_type());

    // without a single IAC there is no command to take out: the data is the bytes as sent
    bool any_iac = false;
    for (std::size_t i = 0; i < count; ++i) any_iac |= bytes[i] == 0xFF;
    if (!any_iac && received != std::string(reinterpret_cast<const char*>(bytes), count)) std::abort();
    // every way a telnet client ends a line arrives as CR; DEL arrives as Backspace
    if (options.telnet_line_ends && delivered.find('\n') != std::string::npos) std::abort();
    if (options.del_as_backspace && delivered.find('\x7f') != std::string::npos) std::abort();
    return 0;
}
