// The drop-file kind the door takes from its first argument, upper-cased as the door has it:
// any path gives one of the kinds, and the node number stays a terminated text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/call/drop_files.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    path = path.substr(0, path.find('\0'));
    for (char& c : path) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    DoorState state;
    DropFileKind kind = drop_file_kind_for(path.c_str(), state.node_number);
    if (static_cast<unsigned>(kind) > static_cast<unsigned>(DropFileKind::door32)) std::abort();
    require_terminated(state.node_number);
    if (kind != DropFileKind::dorinfo && std::strcmp(state.node_number, "  ") != 0) std::abort();
    return 0;
}
