// What went wrong on the host, in the few kinds the machine tells apart. The host's services name
// their failures so, with the host's own words for the sysop; pc/ turns the kind into the DOS
// error number a program sees.
#pragma once

#include <string>

namespace pc {

enum class HostError {
    none,
    not_found,       // no such file
    path_not_found,  // a directory on the way is missing, or the name is too long
    access_denied,   // not allowed, a directory, or not a file the machine opens
    too_many_open,   // the host has no descriptors left
    no_memory,       // the host cannot start another program now
    bad_format,      // not a program the host can run
    too_big,         // the argument vector is too long for the host
    disk_full,       // nothing more could be written
    other,
};

// A failure of the host with what the host itself said of it (an strerror text), for the sysop.
struct HostFailure {
    HostError error = HostError::none;
    std::string reason;
    explicit operator bool() const { return error != HostError::none; }
};

}  // namespace pc
