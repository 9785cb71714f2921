// quarvel.cfg as the sysop wrote it: the directory of TAPE.EXE and the restore directory. Byte 0
// picks the size of the windows it is read through; the result must not depend on it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/restore_command.h"

namespace {

ConfigurationRead read_in_windows(const uint8_t* bytes, std::size_t count, std::size_t window,
                                  Configuration& configuration) {
    ConfigurationParser parser(configuration);
    for (std::size_t at = 0; at < count; at += window)
        if (parser.feed(bytes + at, std::min(window, count - at))) break;
    return parser.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::size_t window = 1 + data[0] % 64;
    Configuration by_windows, whole;
    const ConfigurationRead a = read_in_windows(data + 1, size - 1, window, by_windows);
    const ConfigurationRead b = read_in_windows(data + 1, size - 1, size, whole);
    if (a != b) std::abort();
    // both lines fit the command's fixed buffers
    for (const Configuration* c : {&by_windows, &whole}) {
        if (!std::memchr(c->tape_program_dir, 0, sizeof c->tape_program_dir)) std::abort();
        if (!std::memchr(c->restore_dir, 0, sizeof c->restore_dir)) std::abort();
    }
    if (a == ConfigurationRead::ok &&
        (std::strcmp(by_windows.tape_program_dir, whole.tape_program_dir) != 0 ||
         std::strcmp(by_windows.restore_dir, whole.restore_dir) != 0))
        std::abort();
    return 0;
}
