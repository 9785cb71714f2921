// What quarvel-catalog writes for the door: index records built from any size, date and member
// name, and the volume list with a volume added to whatever the sysop's QUARVEL.VOL holds. The
// door must read both as the catalogue meant: every record is 41 bytes and found by its key, the
// list keeps what it had and offers the volume added.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/catalogue.h"
#include "tools/lib/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 18) return 0;
    tools::IndexEntry entry;
    std::memcpy(&entry.size, data, 8);
    std::memcpy(&entry.mtime, data + 8, 8);
    entry.has_mtime = data[16] & 1;
    const size_t name_length = std::min<size_t>(data[17] % 16, size - 18);
    const std::string name(reinterpret_cast<const char*>(data + 18), name_length);
    const std::string rest(reinterpret_cast<const char*>(data + 18 + name_length), size - 18 - name_length);

    if (tools::eight_three_form(name, entry.form)) {
        char record[tools::index_record_bytes + 1];
        record[tools::index_record_bytes] = 'X';
        tools::index_record(entry, record);
        if (record[tools::index_record_bytes] != 'X' || record[39] != '\r' || record[40] != '\n')
            std::abort();
        if (std::memchr(record, 0, tools::index_record_bytes) != nullptr ||
            std::memchr(record, 26, 39) != nullptr)
            std::abort();
        if (std::memcmp(record, entry.form, 12) != 0 || record[12] != ' ' || record[23] != ' ') std::abort();
        // The size column: blank when unknown, else digits with at most a unit, right-aligned.
        std::string column(record + 13, 10);
        std::string digits = column.substr(
            column.find_first_not_of(' ') == std::string::npos ? 10 : column.find_first_not_of(' '));
        if ((entry.size < 0) != digits.empty()) std::abort();
        if (!digits.empty() && digits.find_first_not_of("0123456789", 0) < digits.size() - 1) std::abort();
        // Names a caller can type are found by the door's own scan.
        std::string typed = name;
        for (char& c : typed) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (typed.size() >= 5 && typed[typed.size() - 4] == '.') {
            char key[search_key_length];
            build_search_key(typed.c_str(), key);
            if (!index_contains(reinterpret_cast<const uint8_t*>(record), tools::index_record_bytes, key))
                std::abort();
        }
    }

    std::string message;
    if (!tools::valid_volume_name(name, message)) return 0;
    std::string updated;
    bool already = false;
    if (tools::add_to_volume_list(rest, name, updated, already, message) != tools::Status::ok) return 0;
    if (already ? updated != rest : updated.size() <= rest.size()) std::abort();
    if (!volume_list_contains(reinterpret_cast<const uint8_t*>(updated.data()), updated.size(), name.c_str()))
        std::abort();
    // Every line the door offered before is still offered.
    const size_t end = std::min(rest.find('\x1a'), rest.size());
    if (updated.compare(0, end, rest, 0, end) != 0) std::abort();
    return 0;
}
