// A small door for the tests of the stdio line on Windows: its standard input and output are the
// caller's line, as a board that runs its doors on pipes hands them over.
//   quarvel-windows-line-peer upper   sends back each byte the caller sends, upper-cased, until
//                                     the carrier goes; then "[N]" for the N bytes it had, and
//                                     exits 0 (3 when the caller no longer reads its output)
#include <cctype>
#include <cstring>
#include <string>

#include "pc/host/line/stdio_line.h"
#include "pc/waiter.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "upper") != 0) return 2;
    auto line = pc::make_stdio_line(pc::StreamOptions{});
    std::size_t count = 0;
    line->poll_host();
    for (;;) {
        uint8_t byte = 0;
        while (line->receive(byte)) {
            ++count;
            line->transmit(static_cast<uint8_t>(std::toupper(byte)));
        }
        line->poll_host();
        if (!line->dcd()) break;
        pc::host_waiter().wait_for(line->wait_source(), 100'000'000);
        line->poll_host();
    }
    for (char c : "[" + std::to_string(count) + "]") line->transmit(static_cast<uint8_t>(c));
    line->poll_host();
    return line->connected() ? 0 : 3;  // 3: the caller's side of the output went away
}
