// DOS paths as the door meets them: the drop-file and USERS paths of its command line, the
// directories of QUARVEL.CFG and the /T\DIR the tape program gets. Whatever the path, it
// resolves to a place inside a mapped drive (".." stops at a drive's root) or is refused with a
// DOS error number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/dos_drives.h"
#include "pc/dos_kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = make_dos_drives({"/C/PCB/pcboard.sys"});
    InDoorDirectory in_door(dir);
    const std::string path(reinterpret_cast<const char*>(data), size);
    if (path.find('\0') != std::string::npos) return 0;  // DOS paths end at their NUL
    std::string host;
    int error = pc::dos_resolve_path(path.c_str(), host);
    if (error == 0 && !on_a_drive(dir, host)) std::abort();
    if (error != 0 && error != 2 && error != 3 && error != 5 && error != 15) std::abort();
    return 0;
}
