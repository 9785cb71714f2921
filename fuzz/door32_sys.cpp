// DOOR32.SYS: the door's decoding of the whole file, and the host's reading of the connection
// before the machine starts, on the same bytes.
#include "door/call/door32_sys.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // exactly the bytes read and no terminator, so a read past them is caught
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);
    uint16_t got = size > text_drop_max_bytes ? text_drop_max_bytes : static_cast<uint16_t>(size);
    DoorState state;
    text_drop_decode(DropFileKind::door32, text.get(), got, state);
    require_terminated(state);
    if (state.drop_file_kind != DropFileKind::door32) std::abort();
    // a local call has no port and says so; any other has COM1
    if ((state.com_port == 0) != (std::strcmp(state.connect_speed, "Local") == 0)) std::abort();
    const Door32Comm comm = door32_sys_comm(text.get(), got);
    if (comm.has_handle != (comm.handle >= 0)) std::abort();
    if (comm.baud < 0) std::abort();
    // the host and the door read the same comm type
    if ((comm.type == door32_comm_type::local) != (state.com_port == 0)) std::abort();
    return 0;
}
