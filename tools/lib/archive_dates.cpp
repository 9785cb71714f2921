// Everything else is built with a 64-bit time_t. libarchive's date functions take and return the
// time_t it was built with, which is the compiler's own default on the system that ships it (32
// bits on 32-bit Debian 12, 64 on every 64-bit host); so this file alone drops the wider setting
// before any header sees it.
#undef _TIME_BITS

#include "tools/lib/archive_dates.h"

#include <archive_entry.h>

#include <ctime>

namespace tools {

bool archive_entry_date(archive_entry* entry, int64_t& seconds) {
    if (!archive_entry_mtime_is_set(entry)) return false;
    seconds = archive_entry_mtime(entry);
    return true;
}

bool set_archive_entry_date(archive_entry* entry, int64_t seconds) {
    const auto narrowed = static_cast<std::time_t>(seconds);
    if (static_cast<int64_t>(narrowed) != seconds) {
        archive_entry_unset_mtime(entry);
        return false;
    }
    archive_entry_set_mtime(entry, narrowed, 0);
    return true;
}

bool archive_dates_past_2038() {
    return sizeof(std::time_t) >= 8;
}

}  // namespace tools
