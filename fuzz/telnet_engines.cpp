// The telnet codec on our own engine beside the codec on libtelnet: whatever a caller sends and
// whatever the door does meanwhile, the two give the door the same data, put the same bytes on
// the wire and learn the same terminal type. The input is a run of steps, each a control byte
// and the bytes it takes: the control byte's top two bits say what the door does (00 and 01 it
// reads the caller's bytes, 10 it sends bytes, 11 it asks the terminal type and then reads), its
// low six bits how many bytes follow, less one. Byte 0 says whether the door negotiates first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/host/line/telnet_codec.h"

namespace {

struct Side {
    explicit Side(pc::TelnetEngineMaker engine) : codec(engine) {}
    pc::TelnetCodec codec;
    std::string data;
};

void same(Side& ours, Side& theirs) {
    if (ours.data != theirs.data || ours.codec.wire() != theirs.codec.wire()) std::abort();
    if (ours.codec.terminal_type_state() != theirs.codec.terminal_type_state()) std::abort();
    if (ours.codec.terminal_type() != theirs.codec.terminal_type()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1) return 0;
    Side ours(pc::built_in_telnet_engine);
#if defined(QUARVEL_LIBTELNET)
    Side theirs(pc::libtelnet_engine);
#else
    Side theirs(pc::built_in_telnet_engine);
#endif
    Side* sides[] = {&ours, &theirs};
    if (input[0] & 1)
        for (Side* side : sides) side->codec.negotiate();
    std::size_t at = 1;
    while (at < size) {
        const uint8_t control = input[at++];
        const std::size_t count = std::min<std::size_t>(1 + (control & 0x3F), size - at);
        const uint8_t* bytes = input + at;
        at += count;
        for (Side* side : sides) {
            switch (control >> 6) {
                case 2:
                    side->codec.send(bytes, count);
                    break;
                case 3:
                    side->codec.ask_terminal_type();
                    [[fallthrough]];
                default:
                    side->codec.receive(bytes, count, side->data);
                    break;
            }
        }
        same(ours, theirs);
    }
    return 0;
}
