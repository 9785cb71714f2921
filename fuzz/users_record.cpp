// A USERS record as the board keeps it. Byte 0 picks the record form (400 bytes, or 256 beside the
// old PCBOARD.SYS layout), bytes 1 and 2 the record number; the rest is the record, cut short or
// not, as the lookup reads it (zeros past the end of the file).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "door/call/users_file.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    uint16_t record_size = (data[0] & 1) ? users_old_record_size : users_record_size;
    uint16_t record_number = static_cast<uint16_t>(data[1] | data[2] << 8);
    std::vector<uint8_t> record(record_size, 0);
    std::memcpy(record.data(), data + 3, std::min<size_t>(size - 3, record_size));

    CallerRecord caller;
    uint8_t page_length = users_record_decode(record.data(), record_size, record_number, caller);
    require_terminated(caller);
    if (record_size == users_old_record_size && page_length != 0) std::abort();
    // the sysop's record is always shown as the sysop
    if (record_number == 1 && std::strcmp(caller.name, "SYSOP") != 0) std::abort();
    return 0;
}
