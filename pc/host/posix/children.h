// Child programs on a POSIX host: posix_spawn on a pseudo-terminal, in a session of their own.
// What only the POSIX side of the host needs of a child: its process group (the signal handlers
// pass SIGINT and SIGTERM on to it) and its terminal (the sysop's keys go there raw).
#pragma once

#include <sys/types.h>

#include "pc/host_children.h"

namespace pc::host::posix {

// -1 for a child that is not one of this host's.
pid_t process_of(const HostChild& child);
int terminal_of(const HostChild& child);

}  // namespace pc::host::posix
