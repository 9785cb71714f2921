#include "tools/lib/tape_library.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/lib/host.h"

namespace tools {

namespace {

// Folds a to z only, whatever the locale; bytes above 127 pass unchanged and so match only
// themselves.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && same_name(text.substr(text.size() - suffix.size()), suffix);
}

// Characters DOS accepts in a file name besides letters and digits.
bool dos_name_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the string's terminating zero, hence the separate test that keeps a zero
    // byte out.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

}  // namespace

// The null pointer ends every walk over this table. The empty suffix lets find_volume match an
// entry that is just the volume's name; volume_name_of_entry skips it, having nothing to strip.
const char* const volume_suffixes[] = {".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tgz", ".tbz2", ".txz",
                                       ".tar",    ".cpio.gz", ".cpio",   ".zip",     "",     nullptr};

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

std::string tape_library(const char* option, std::string& message) {
    std::string dir = option != nullptr ? option : "";
    if (dir.empty()) host::environment("QUARVEL_TAPE_LIBRARY", dir);
    if (dir.empty())
        message = "no tape library: set QUARVEL_TAPE_LIBRARY to the directory that holds the volumes";
    return dir;
}

bool tape_wait_ms(const char* option, int64_t& wait_ms, std::string& message) {
    std::string value = option != nullptr ? option : "";
    const char* source = "--wait";
    if (option == nullptr) {
        host::environment("QUARVEL_TAPE_WAIT", value);
        source = "QUARVEL_TAPE_WAIT";
    }
    wait_ms = 60'000;
    if (value.empty()) return true;
    const char* text = value.c_str();
    char* end = nullptr;
    errno = 0;
    long seconds = std::strtol(text, &end, 10);
    if (errno != 0 || *end != 0 || seconds < 0 || seconds > 86'400) {
        message = std::string(source) + " must be a number of seconds from 0 to 86400, not \"" + text + "\"";
        return false;
    }
    wait_ms = static_cast<int64_t>(seconds) * 1000;
    return true;
}

std::string volume_name_of_entry(std::string_view entry) {
    for (const char* const* suffix = volume_suffixes; *suffix != nullptr; ++suffix) {
        // The entry must be longer than the suffix, so one called just ".tar" keeps its name
        // instead of becoming empty. Only one suffix goes: "vol1.tar.gz" gives "VOL1", "a.tar.tar"
        // gives "A.TAR".
        if (**suffix != 0 && ends_with_nocase(entry, *suffix) && entry.size() > std::strlen(*suffix)) {
            entry.remove_suffix(std::strlen(*suffix));
            break;
        }
    }
    std::string name(entry);
    for (char& c : name) c = upper(c);
    return name;
}

Status find_volume(const std::string& library, const std::string& volume, std::string& path,
                   std::string& message) {
    // The name comes from the caller: it must name an entry of the library and nothing else.
    if (volume.empty() || volume[0] == '.' || volume.find_first_of("/\\") != std::string::npos) {
        message = "\"" + volume + "\" is not a volume name";
        return Status::usage;
    }
    std::vector<std::string> names;
    std::string error;
    if (!host::list_directory(library, names, error)) {
        message = "cannot open the tape library " + library + ": " + error;
        return Status::no_volume;
    }
    std::string found;
    bool ambiguous = false;
    for (std::string_view name : names) {
        for (const char* const* suffix = volume_suffixes; *suffix != nullptr; ++suffix) {
            size_t suffix_length = std::strlen(*suffix);
            if (name.size() == volume.size() + suffix_length &&
                same_name(name.substr(0, volume.size()), volume) &&
                same_name(name.substr(volume.size()), *suffix)) {
                if (!found.empty()) ambiguous = true;
                found = name;
                break;
            }
        }
    }
    if (ambiguous) {
        message = "more than one entry of the tape library " + library + " is volume " + volume;
        return Status::no_volume;
    }
    if (found.empty()) {
        message = "volume " + volume + " is not in the tape library " + library;
        return Status::no_volume;
    }
    path = host::join(library, found);
    return Status::ok;
}

std::string dos_entry(const std::string& dir, const std::string& name) {
    // The exact spelling when it is there, else the first match in byte order, as the door's DOS
    // chooses, so both always mean the same file.
    if (host::entry_kind(host::join(dir, name)) != host::EntryKind::none) return name;
    std::string found;
    std::vector<std::string> names;
    std::string ignored;
    if (host::list_directory(dir, names, ignored)) {
        for (const std::string& entry : names) {
            if (same_name(entry, name) && (found.empty() || entry < found)) found = entry;
        }
    }
    return found.empty() ? name : found;
}

// `form` is written only on success and has no terminating zero, so compare it with memcmp over 12
// bytes. "tape.c" becomes "TAPE", five blanks, "C", two blanks.
bool eight_three_form(std::string_view name, char form[12]) {
    size_t point = name.find('.');
    std::string_view base = name.substr(0, point);
    std::string_view extension =
        point == std::string_view::npos ? std::string_view{} : name.substr(point + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
    // The split was at the first point, so a second one can only be in here.
    if (extension.find('.') != std::string_view::npos) return false;
    if (point != std::string_view::npos && extension.empty()) return false;  // "NAME." is no DOS name
    for (char c : base) {
        if (!dos_name_char(static_cast<unsigned char>(c))) return false;
    }
    for (char c : extension) {
        if (!dos_name_char(static_cast<unsigned char>(c))) return false;
    }
    std::memset(form, ' ', 12);
    for (size_t i = 0; i < base.size(); ++i) form[i] = upper(base[i]);
    // Extensions start at column 9; column 8 stays the blank between the two parts.
    for (size_t i = 0; i < extension.size(); ++i) form[9 + i] = upper(extension[i]);
    return true;
}

}  // namespace tools
