// PCBOARD.SYS as the board left it: any bytes, of any length, in either layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "door/call/drop_files.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // exactly the bytes read, so a read past them is caught
    std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
    if (size) std::memcpy(image.get(), data, size);
    uint16_t got = size > pcboard_sys_size ? pcboard_sys_size : static_cast<uint16_t>(size);
    DoorState state;
    int result = pcboard_sys_decode(image.get(), got, state);
    require_terminated(state);
    if (result == 0) {
        if (state.com_port > 9) std::abort();
        if (state.pcboard_old_layout > 1) std::abort();
    }
    return 0;
}
