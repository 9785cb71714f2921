// DOOR32.SYS as a board wrote it: the host reads how the caller is connected from it before the
// machine starts, and the door decodes it like the other text drop files.
#include "door/call/door32_sys.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // exactly the bytes read and no terminator, so a read past them is caught
    std::unique_ptr<char[]> text(new char[size]);
    if (size) std::memcpy(text.get(), data, size);
    const uint16_t got = size > text_drop_max_bytes ? text_drop_max_bytes : static_cast<uint16_t>(size);

    const Door32Comm comm = door32_sys_comm(text.get(), got);
    if (comm.has_handle && comm.handle < 0) std::abort();
    DoorState state;
    door32_sys_decode(text.get(), got, state);
    require_terminated(state);
    return 0;
}
