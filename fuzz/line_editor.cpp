// The line editor and stacked answers, fed whatever a caller sends: any bytes, NUL-prefixed scan
// codes included, then an Enter. The answer line stays a terminated, upper-cased text of at most
// 128 characters, and every stacked answer taken from it is a terminated text as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/door_call.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string drop_image;
    pc::TestLine& caller = start_call(drop_image);
    caller.send(std::string(reinterpret_cast<const char*>(data), size) + "\r");
    try {
        door_input();
        for (int i = 0; i < 8 && door_next_param() == 1; ++i) require_terminated(input_param);
    } catch (...) {
        // the call ended (a time-out): the door's end of program
    }
    require_terminated(input_line);
    for (const char* c = input_line; *c != 0; ++c)
        if (*c >= 'a' && *c <= 'z') std::abort();
    return 0;
}
