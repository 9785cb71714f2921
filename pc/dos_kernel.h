// DOS inside the virtual PC: int 21h, the file table with its sharing modes, paths and drives,
// memory, the environment and load-and-execute.
#pragma once

#include <cstddef>
#include <string>

#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

// Called by Machine::boot: closes every file of the previous machine, sets the memory budget.
void dos_boot(const MachineConfig& config);

// DOS path to host path: drive letters through QUARVEL_DRIVE_A..Z (C: is / when unset), \ and /
// as separators, relative to the working directory, every component matched without regard to
// case. Returns 0 or the DOS error number (3 for an unmapped drive or missing directory).
// A final component that does not exist keeps its spelling (for files about to be created).
// On failure `host_path` stays as it was and `failure`, when given, says for the sysop how far
// the path got on the host (empty when it got nowhere) and what stopped it.
int dos_resolve_path(const char* dos_path, std::string& host_path, dos::OpenFailure* failure = nullptr);

// The COMSPEC that DOS's environment holds when the host's has none: the sysop's shell by its
// host path (MachineConfig::default_comspec), which 4Bh runs as it stands. nullptr when the host
// sets COMSPEC (even to nothing) or the machine has no default.
const char* dos_default_comspec();

// The parameter block of 4Bh (ES:BX in Regs::ptr2). DOS takes a command tail; this machine hands
// the argument vector to the host program exactly as given, so blanks and backslashes survive.
struct ExecParams {
    const char* const* argv = nullptr;  // ends with nullptr; argv[0] is the program's own name
};

}  // namespace pc
