// quarvel-catalog --check: the door's directory looked over as the door and TAPE.EXE will find
// it, before any caller does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// One thing the door or its tape program would trip over, and the file it lies in.
struct CheckProblem {
    std::string file;
    std::string what;
};

struct CheckReport {
    std::vector<CheckProblem> problems;
    std::vector<std::string> notes;  // what could not be looked at, and why
    int volumes_checked = 0;
};

// Checks the door's directory: QUARVEL.CFG (readable, both lines, each within 40 characters),
// TAPE.EXE in the directory its line 1 names, the download directory of its line 2, the lines of
// QUARVEL.VOL, and for every listed volume its index file (whole 41-byte records) and, when a
// library is given (may be empty), the volume itself and every file its index lists. DOS paths
// are resolved as the door resolves them when started in `door_dir`, which becomes the working
// directory. `wait_ms` is how long a volume another restore holds is waited for.
CheckReport check_door(const std::string& door_dir, const std::string& library, int64_t wait_ms);

}  // namespace tools
