// Child programs on a Windows host: CreateProcessW with pipes for the child's output and input,
// in a process group of its own. What only the Windows side of the host needs of a child, and the
// command line a child's argument vector becomes.
#pragma once

#include <windows.h>

#include <string>

#include "pc/host_children.h"

namespace pc::host::windows {

// The command line from which a program's C runtime rebuilds exactly `argv` (ending with
// nullptr), by the Microsoft C runtime's rules. False when no command line can carry it (a
// program name with a double quote in it).
bool command_line(const char* const* argv, std::wstring& line);

// The child's process id; 0 for a child that is not one of this host's.
DWORD process_of(const HostChild& child);

}  // namespace pc::host::windows
