// The text-file display with its paging: a file of any bytes shown to a caller who answers the
// "More" prompts with any keys, then N.
// The display must come back, with the answer line emptied and output abort switched off again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/door_call.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string scratch = [] {
        char pattern[] = "/tmp/fuzz-display-XXXXXX";
        return std::string(mkdtemp(pattern) != nullptr ? pattern : "");
    }();
    if (scratch.empty() || size < 1) return 0;
    const std::string file = scratch + "/SHOWN.TXT";
    // Byte 0: how much of the rest is the file; what follows it are the caller's keys.
    const size_t file_size = std::min<size_t>(size - 1, static_cast<size_t>(data[0]) * 32);
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data + 1, 1, file_size, f);
        std::fclose(f);
    }
    std::string drop_image;
    pc::TestLine& caller = start_call(drop_image);
    // After the keys, an answer that stops at the next prompt, so few runs wait for the time-out.
    caller.send(std::string(reinterpret_cast<const char*>(data + 1 + file_size), size - 1 - file_size) +
                "\rN\r");
    try {
        if (door_display_file(file.c_str()) != 0) std::abort();  // the file is there
    } catch (...) {
        return 0;  // the call ended (a time-out) while a prompt waited
    }
    if (input_line[0] != 0 || serial_port.output_abort_enabled != 0) std::abort();
    return 0;
}
