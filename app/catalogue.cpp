/*
 * Answers two questions from DOS files: whether a volume stands in the list, and whether a file
 * stands in that volume's index. Each check opens its file, feeds it in windows to a matcher that
 * carries its state from one window to the next, closes the handle, and only then judges the
 * result.
 */
#include "app/catalogue.h"

#include <cstring>

#include "pc/dos.h"

namespace {

constexpr const char* const volume_list_name = "QUARVEL.VOL";

// Opens a catalogue file the way every one of them is opened: read-only, others may read and write.
int open_catalogue_file(const char* name, int& handle) {
    return pc::dos::open(name, pc::dos::open_mode::read | pc::dos::open_mode::deny_none, handle);
}

// Feeds a file to a matcher in windows of one record. 1: matched; 0: not; -1: a read error.
template <class Match>
int feed_file(int handle, Match& match) {
    uint8_t window[index_record_length];
    for (;;) {
        uint16_t got = 0;
        if (pc::dos::read(handle, window, sizeof window, got) != 0) return -1;
        if (got == 0) break;
        if (match.feed(window, got)) return 1;
        if (match.ended()) break;
    }
    // Compares what is still pending when the bytes run out, such as a last line without a line
    // end.
    return match.finish() ? 1 : 0;
}

}  // namespace

VolumeCheck volume_check(const char* volume_name) {
    int handle = -1;
    if (open_catalogue_file(volume_list_name, handle) != 0) return VolumeCheck::cannot_be_opened;
    VolumeListMatch match(volume_name);
    int result = feed_file(handle, match);
    pc::dos::close(handle);
    if (result < 0) return VolumeCheck::cannot_be_opened;
    return result == 1 ? VolumeCheck::listed : VolumeCheck::not_listed;
}

IndexScan index_scan(const char* file_name, const char* volume_name, char index_name[13]) {
    std::size_t prefix = std::strlen(volume_name);
    if (prefix > 8) prefix = 8;
    std::memcpy(index_name, volume_name, prefix);
    // The 5 bytes include the closing NUL, so 8 + 5 fills index_name exactly: "ARCHIVE2024" gives
    // "ARCHIVE2.VOL".
    std::memcpy(index_name + prefix, ".VOL", 5);

    int handle = -1;
    if (open_catalogue_file(index_name, handle) != 0) return IndexScan::cannot_be_opened;
    char search_key[search_key_length];
    build_search_key(file_name, search_key);
    // The matcher keeps only a pointer to search_key, so the array must outlive it.
    IndexScanMatch match(search_key);
    int result = feed_file(handle, match);
    pc::dos::close(handle);
    if (result < 0) return IndexScan::cannot_be_opened;
    return result == 1 ? IndexScan::found : IndexScan::not_listed;
}
