#include "pc/host/posix/errors.h"

#include <cerrno>
#include <cstring>

namespace pc::host::posix {

namespace {

HostError kind_of(int e) {
    switch (e) {
        case 0:
            return HostError::none;
        case ENOENT:
            return HostError::not_found;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return HostError::path_not_found;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
        case EROFS:
            return HostError::access_denied;
        case EMFILE:
        case ENFILE:
            return HostError::too_many_open;
        case ENOMEM:
        case EAGAIN:
            return HostError::no_memory;
        case ENOEXEC:
            return HostError::bad_format;
        case E2BIG:
            return HostError::too_big;
        case ENOSPC:
            return HostError::disk_full;
        default:
            return HostError::other;
    }
}

}  // namespace

HostFailure failure_from_errno(int e) {
    HostFailure failure;
    failure.error = kind_of(e);
    if (e != 0) failure.reason = std::strerror(e);
    return failure;
}

}  // namespace pc::host::posix
