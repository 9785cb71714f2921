// A member's date between the tools, whose dates are 64-bit seconds since 1970 on every host, and
// libarchive, whose dates are a time_t as wide as the one libarchive itself was built with.
#pragma once

#include <cstdint>

struct archive_entry;

namespace tools {

// Whether the entry carries a date; if so, `seconds` is set to it.
bool archive_entry_date(archive_entry* entry, int64_t& seconds);
// Dates the entry; false, and the entry left undated, where libarchive's time_t cannot hold it.
bool set_archive_entry_date(archive_entry* entry, int64_t seconds);
// Whether this host's libarchive holds dates past January 2038 (false where its time_t has 32
// bits, as on 32-bit Debian 12).
bool archive_dates_past_2038();

}  // namespace tools
