#include "app/catalogue.h"

#include <cstring>

#include "pc/dos.h"

namespace {

constexpr uint8_t ctrl_z = 26;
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
    return match.finish() ? 1 : 0;
}

}  // namespace

bool TextLines::put(uint8_t byte) {
    if (ended_) return false;
    if (just_ended_) {
        length_ = 0;
        overlong_ = false;
        just_ended_ = false;
    }
    if (byte == ctrl_z) {
        ended_ = true;
        return false;
    }
    if (byte == '\n' && after_cr_) {
        after_cr_ = false;
        return false;
    }
    after_cr_ = byte == '\r';
    if (byte == '\r' || byte == '\n') return complete();
    // The window holds 40 characters; the rest of a longer line is not a line of its own.
    if (length_ < catalogue_line_capacity) {
        line_[length_++] = static_cast<char>(byte);
    } else {
        overlong_ = true;
    }
    open_ = true;
    return false;
}

bool TextLines::finish() {
    if (just_ended_) {
        length_ = 0;
        overlong_ = false;
        just_ended_ = false;
    }
    return open_ && complete();
}

bool TextLines::complete() {
    line_[length_] = 0;
    open_ = false;
    just_ended_ = true;
    return true;
}

bool VolumeListMatch::line_matches() const {
    // Byte for byte over the whole line: a NUL in the file is a byte like any other.
    return !lines_.overlong() && lines_.length() == std::strlen(volume_name_) &&
           std::memcmp(lines_.line(), volume_name_, lines_.length()) == 0;
}

bool VolumeListMatch::feed(const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (lines_.put(bytes[i]) && line_matches()) return true;
    }
    return false;
}

bool VolumeListMatch::finish() {
    return lines_.finish() && line_matches();
}

void build_search_key(const char* file_name, char search_key[search_key_length]) {
    std::memset(search_key, ' ', search_key_length);
    std::size_t length = std::strlen(file_name);
    if (length < 4) return;
    std::size_t base = length - 4;
    // A 9-character base name fills column 9, where every record holds a blank: it never matches.
    if (base > 9) base = 9;
    std::memcpy(search_key, file_name, base);
    std::memcpy(search_key + 9, file_name + length - 3, 3);
}

bool IndexScanMatch::record_matches() const {
    return have_ >= search_key_length && std::memcmp(record_, search_key_, search_key_length) == 0;
}

bool IndexScanMatch::feed(const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count && !ended_; ++i) {
        if (bytes[i] == ctrl_z) {
            ended_ = true;
            bool matched = record_matches();
            have_ = 0;
            return matched;
        }
        record_[have_++] = bytes[i];
        if (have_ == index_record_length) {
            bool matched = record_matches();
            have_ = 0;
            if (matched) return true;
        }
    }
    return false;
}

bool IndexScanMatch::finish() {
    bool matched = record_matches();
    have_ = 0;
    return matched;
}

bool volume_list_contains(const uint8_t* bytes, std::size_t count, const char* volume_name) {
    VolumeListMatch match(volume_name);
    return match.feed(bytes, count) || match.finish();
}

bool index_contains(const uint8_t* bytes, std::size_t count, const char search_key[search_key_length]) {
    IndexScanMatch match(search_key);
    return match.feed(bytes, count) || match.finish();
}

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
    std::memcpy(index_name + prefix, ".VOL", 5);

    int handle = -1;
    if (open_catalogue_file(index_name, handle) != 0) return IndexScan::cannot_be_opened;
    char search_key[search_key_length];
    build_search_key(file_name, search_key);
    IndexScanMatch match(search_key);
    int result = feed_file(handle, match);
    pc::dos::close(handle);
    if (result < 0) return IndexScan::cannot_be_opened;
    return result == 1 ? IndexScan::found : IndexScan::not_listed;
}
