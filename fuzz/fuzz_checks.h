// What every fuzz target checks after a decoder has run: each text field is terminated inside its
// own array, so nothing later in the door reads past it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "door/base/door_state.h"

template <std::size_t N>
inline void require_terminated(const char (&field)[N]) {
    if (std::memchr(field, 0, N) == nullptr) std::abort();
}

inline void require_terminated(const CallerRecord& r) {
    require_terminated(r.name);
    require_terminated(r.city);
    require_terminated(r.business_phone);
    require_terminated(r.home_phone);
    require_terminated(r.last_date_on);
    require_terminated(r.last_time_on);
    require_terminated(r.expert_mode);
    require_terminated(r.protocol);
    require_terminated(r.comment);
    require_terminated(r.expiration_date);
}

inline void require_terminated(const DoorState& s) {
    require_terminated(s.caller_name);
    require_terminated(s.caller_first_name);
    require_terminated(s.caller_record);
    require_terminated(s.security_text);
    require_terminated(s.node_number);
    require_terminated(s.connect_speed);
    require_terminated(s.dte_speed);
    require_terminated(s.logon_time);
    require_terminated(s.event_time);
    require_terminated(s.start_date);
    require_terminated(s.start_time);
    require_terminated(s.time_now);
}
