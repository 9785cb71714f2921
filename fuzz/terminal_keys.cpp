// The sysop's terminal: any bytes, in any pieces and at any times, as the key decoder meets them.
// Every byte comes out as keys, a Ctrl-Break, or bytes still pending; nothing waits for ever
// (a deadline always comes) and the decoder never holds more than a sequence's worth.
#include "pc/host/terminal_keys.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pc::host::KeyDecoder decoder;
    int64_t now = 0;
    size_t at = 0;
    // Byte 0 of each piece: its length (low 4 bits) and the pause after it (high 4 bits).
    while (at < size) {
        const uint8_t control = data[at++];
        const size_t length = std::min<size_t>(control & 15, size - at);
        decoder.feed(data + at, length, now);
        at += length;
        now += (control >> 4) * 10'000'000LL;
        decoder.tick(now);
        for (const auto& event : decoder.take_events()) {
            if (event.type == pc::host::KeyDecoder::Event::Type::key && event.key.scan == 0 &&
                event.key.ch == 0)
                std::abort();  // a key that is no key
        }
    }
    // Long after the last byte, nothing is left waiting.
    int64_t deadline = decoder.deadline_ns();
    if (deadline != INT64_MAX) {
        if (deadline < now) deadline = now;
        decoder.tick(deadline + pc::host::KeyDecoder::escape_pause_ns + 1);
    }
    decoder.take_events();
    if (decoder.deadline_ns() != INT64_MAX) std::abort();
    return 0;
}
