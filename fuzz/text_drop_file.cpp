// The text drop files: CALLINFO.BBS, DORINFOn.DEF, GENERIC.SYS and the DOOR.SYS layout. The first
// byte picks the layout, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "door/call/drop_files.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    constexpr DropFileKind kinds[] = {DropFileKind::callinfo, DropFileKind::dorinfo, DropFileKind::generic,
                                      DropFileKind::door_sys};
    DropFileKind kind = kinds[data[0] % 4];
    // exactly the bytes read and no terminator, so a read past them is caught
    size_t length = size - 1;
    std::unique_ptr<char[]> text(new char[length]);
    if (length) std::memcpy(text.get(), data + 1, length);
    uint16_t got = length > text_drop_max_bytes ? text_drop_max_bytes : static_cast<uint16_t>(length);
    DoorState state;
    text_drop_decode(kind, text.get(), got, state);
    require_terminated(state);
    if (state.drop_file_kind != kind) std::abort();
    return 0;
}
