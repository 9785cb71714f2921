// The catalogue files' texts as the door reads them, without the machine: lines of a text file,
// the volume list's and the index files' matches, the search key. The door reads the files through
// DOS (app/catalogue.cpp); the sysop's check reads them from the host.
#include <cstring>

#include "app/catalogue.h"

namespace {

constexpr uint8_t ctrl_z = 26;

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
