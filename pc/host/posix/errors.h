// The host's errno in the kinds the machine tells apart, with the host's own words for it.
#pragma once

#include "pc/host_error.h"

namespace pc::host::posix {

HostFailure failure_from_errno(int e);

}  // namespace pc::host::posix
