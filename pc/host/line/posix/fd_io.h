// Descriptor I/O for the POSIX connections, without blocking and without changing the
// descriptor's own modes: a board's socket or the standard streams are shared with the processes
// that handed them over, and O_NONBLOCK on them would outlive us there.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "pc/host/line/connection.h"

namespace pc {

// Reads what is there now. `done` with `got` > 0, `nothing_now` when there is nothing yet,
// `ended` at end of input or a failed connection.
IoResult read_now(int fd, bool is_socket, void* buffer, std::size_t size, std::size_t& got);
// Writes what fits now (`sent` may be less than `size`); `ended` when the peer has gone.
// Never raises SIGPIPE.
IoResult write_now(int fd, bool is_socket, const void* buffer, std::size_t size, std::size_t& sent);

bool is_socket(int fd);
bool is_open_descriptor(int fd);

}  // namespace pc
