// What a caller sends on a telnet line, on its way to the serial port: telnet commands and
// sub-negotiations taken out, then the caller-terminal filters. Byte 0 picks the filters, byte 1
// how the bytes are cut into the pieces the connection delivers and how far apart in machine
// time the pieces come (so that a key sequence may wait out its time in the middle).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/host/line/caller_terminal.h"
#include "pc/host/line/telnet_codec.h"

namespace {

// Whether `part` is `whole` with bytes taken out and nothing added or moved.
bool is_subsequence(const std::string& part, const std::string& whole) {
    std::size_t at = 0;
    for (char c : whole)
        if (at < part.size() && part[at] == c) ++at;
    return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    pc::CallerTerminalOptions options;
    options.drop_key_sequences = data[0] & 1;
    options.del_as_backspace = data[0] & 2;
    options.utf8 = data[0] & 4;
    const std::size_t piece = 1 + data[1] % 64;
    const int64_t piece_gap_ns = (data[1] >> 6) * pc::key_sequence_wait_ns / 2;
    const uint8_t* bytes = data + 2;
    const std::size_t count = size - 2;

    pc::TelnetCodec codec;
    codec.negotiate();
    // the terminal-type exchange too, and the choice of character set made from its answer
    if (data[0] & 8) codec.ask_terminal_type();
    pc::CallerInput input(options);
    // the same without the key filter, to compare with
    pc::CallerTerminalOptions keep = options;
    keep.drop_key_sequences = false;
    pc::CallerInput kept_input(keep);
    std::string received, delivered, kept;
    int64_t now_ns = 0;
    for (std::size_t at = 0; at < count; at += piece, now_ns += piece_gap_ns) {
        std::string data_part;
        codec.receive(bytes + at, std::min(piece, count - at), data_part);
        received += data_part;
        input.release_due(now_ns, delivered);
        for (char c : data_part) {
            input.feed(static_cast<uint8_t>(c), now_ns, delivered);
            kept_input.feed(static_cast<uint8_t>(c), now_ns, kept);
        }
        codec.wire().clear();  // the replies would go out on the connection
    }
    // nothing is held for ever: once its wait is over, whatever was held has been passed on
    input.release_due(now_ns + pc::key_sequence_wait_ns, delivered);
    if (input.held_until_ns() != pc::never_ns || kept_input.held_until_ns() != pc::never_ns) std::abort();

    (void)pc::utf8_terminal_type(codec.terminal_type());

    // without a single IAC there is no command to take out: the data is the bytes as sent
    bool any_iac = false;
    for (std::size_t i = 0; i < count; ++i) any_iac |= bytes[i] == 0xFF;
    if (!any_iac && received != std::string(reinterpret_cast<const char*>(bytes), count)) std::abort();
    // every way a terminal ends a line arrives as CR; DEL arrives as Backspace
    if (delivered.find('\n') != std::string::npos || kept.find('\n') != std::string::npos) std::abort();
    if (options.del_as_backspace && delivered.find('\x7f') != std::string::npos) std::abort();
    // the key filter only takes bytes out (before UTF-8 decoding, which a removed sequence in the
    // middle of a character changes)
    if (!options.utf8 && !is_subsequence(delivered, kept)) std::abort();
    return 0;
}
