#include "tools/lib/catalog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "tools/lib/host.h"
#include "tools/lib/staged_file.h"

namespace tools {

namespace {

constexpr size_t volume_name_capacity = 25;
constexpr char ctrl_z = 26;

// The lines of a list as the door reads them: CR LF, a lone CR and a lone LF each end a line.
std::vector<std::string> list_lines(std::string_view text) {
    // "A\r\n\nB" gives "A", "" and "B": the CR takes its LF along, the second LF ends an empty
    // line, and B counts without a line end.
    std::vector<std::string> lines;
    std::string line;
    // True once the current line has a character, so text that ends in a line end yields no extra
    // empty line after it.
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

// write may take fewer bytes than offered, so the loop moves on by what was taken; a call
// interrupted by a signal is simply repeated.
bool write_all(int fd, const std::string& bytes) {
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t put = write(fd, at, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        left -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

void index_record(const IndexEntry& entry, char record[index_record_bytes]) {
    // columns 1-12 the name, 14-23 the size right-aligned, 25-32 MM-DD-YY, 34-38 HH:MM, CR LF
    std::memset(record, ' ', index_record_bytes);
    std::memcpy(record, entry.form, 12);
    char text[32];
    if (entry.size >= 0) {
        // Wider than the column: in whole K, M, G or T (of 1024), rounded up.
        long long size = entry.size;
        const char* unit = "";
        for (const char* larger : {"K", "M", "G", "T"}) {
            if (size <= (*unit == 0 ? 9'999'999'999LL : 999'999'999LL)) break;
            size = size / 1024 + (size % 1024 != 0);
            unit = larger;
        }
        int length = std::snprintf(text, sizeof text, "%lld%s", size, unit);
        std::memcpy(record + 23 - length, text, static_cast<size_t>(length));
    }
    std::tm local{};
    if (entry.has_mtime && host::local_time(entry.mtime, local)) {
        long long year = 1900LL + local.tm_year;
        if (year >= 1970 && year <= 2069) {
            std::snprintf(text, sizeof text, "%02d-%02d-%02d", local.tm_mon + 1, local.tm_mday,
                          static_cast<int>(year % 100));
            std::memcpy(record + 24, text, 8);
            std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
            std::memcpy(record + 33, text, 5);
        } else if (year >= 0 && year <= 9999) {
            // Two digits would read as a year of 1970-2069: the whole year, and no time.
            std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                          static_cast<int>(year));
            std::memcpy(record + 24, text, 10);
        }
    }
    record[39] = '\r';
    record[40] = '\n';
}

// `message` is written only on refusal, so a caller may keep an earlier text when the name passes.
bool valid_volume_name(const std::string& volume, std::string& message) {
    if (volume.empty() || volume.size() > volume_name_capacity) {
        message = "\"" + volume + "\" cannot be a volume name: it must have 1 to 25 characters";
        return false;
    }
    if (volume == "Q") {
        message = "Q cannot be a volume name: at the volume prompt it takes the caller back to the board";
        return false;
    }
    // Comparing the whole name is enough: a longer one such as QUARVEL1 keeps its eighth character
    // and gets QUARVEL1.VOL.
    if (volume == "QUARVEL") {
        message = "QUARVEL cannot be a volume name: its index file would be QUARVEL.VOL, the volume list";
        return false;
    }
    for (char c : volume) {
        bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr also finds the terminating NUL of its string, so a zero byte in the name must be
        // refused separately.
        if (!letter_or_digit && (c == 0 || std::strchr("!#$%&'()-@^_`{}~", c) == nullptr)) {
            message = "\"" + volume +
                      "\" cannot be a volume name: use upper-case letters, digits and !#$%&'()-@^_`{}~";
            return false;
        }
    }
    return true;
}

// BACKUP2024A and BACKUP2024B both give BACKUP20.VOL, the clash that add_to_volume_list refuses.
std::string index_file_name(const std::string& volume) {
    return volume.substr(0, 8) + ".VOL";
}

// `report` is emptied first and filled as members arrive, so after a failure it may hold part of a
// volume with sizes still unset; use it only on Status::ok.
Status read_catalog(const std::string& volume_path, const std::string& volume, int64_t wait_ms,
                    void (*progress)(const std::string&), CatalogReport& report, std::string& message) {
    report = CatalogReport{};
    LockedVolume locked;
    if (Status status = locked.open(volume_path, volume, wait_ms, progress, message); status != Status::ok) {
        return status;
    }
    // Declared after `locked`, whose descriptor it reads, so it is destroyed before the lock
    // holder is.
    VolumeReader reader;
    if (!reader.open(locked.fd(), message)) return Status::volume_damaged;
    // The form each name was first listed under: quarvel-tape restores the first member of a name.
    std::map<std::string, std::string> first_member;
    LinkTracker links;
    // Where each entry's size is to come from: a file's data may come with a later name.
    std::vector<const LinkTracker::File*> file_of_entry;
    Member member;
    for (;;) {
        int got = reader.next(member, message);
        if (got < 0) return Status::volume_damaged;
        if (got == 0) break;
        // Each member is noted before the name filters below, so a file whose own name cannot be
        // listed is still known when a hard link to it follows.
        const LinkTracker::File* file = links.note(member);
        if (file == nullptr) {
            const char* why = nullptr;
            switch (member.kind) {
                case MemberKind::directory:
                    // Directories leave `why` null and are passed over without a line in
                    // `skipped`.
                    break;
                case MemberKind::symbolic_link:
                    why = "a symbolic link";
                    break;
                case MemberKind::special:
                    why = "a device, FIFO or socket";
                    break;
                default:
                    why = "a hard link to something that is no file stored before it";
                    break;
            }
            if (why != nullptr) report.skipped.push_back(member.path + ": " + why);
            continue;
        }
        IndexEntry entry;
        if (!eight_three_form(member.base_name, entry.form)) {
            report.skipped.push_back(member.path + ": the name has no 8.3 form");
            continue;
        }
        // `form` has no terminating NUL, so its length must be given.
        std::string key(entry.form, 12);
        if (auto earlier = first_member.find(key); earlier != first_member.end()) {
            report.skipped.push_back(member.path + ": the same 8.3 name as " + earlier->second);
            continue;
        }
        first_member.emplace(key, member.path);
        entry.has_mtime = member.has_mtime;
        entry.mtime = member.mtime;
        // The door asks only for names with a point and exactly three characters after it.
        if (entry.form[9] == ' ' || entry.form[11] == ' ') {
            report.warnings.push_back(member.path +
                                      ": listed, but callers can only ask for names with a "
                                      "three-letter extension");
        }
        report.entries.push_back(entry);
        // Pushed together with the entry, after the last `continue`, so that one index serves both
        // vectors. The pointers are used after further calls of note, so LinkTracker must keep its
        // File objects in place.
        file_of_entry.push_back(file);
    }
    // A compressed volume's check is at its end: an index is only written for a sound volume.
    if (!reader.check_to_end(message)) return Status::volume_damaged;
    for (size_t i = 0; i < report.entries.size(); ++i) report.entries[i].size = file_of_entry[i]->size;
    return Status::ok;
}

// Only the text before a Ctrl-Z is searched. Adding BETA to "ALPHA", Ctrl-Z, "X" gives
// "ALPHA\r\nBETA\r\n", Ctrl-Z, "X". `updated` is set only on Status::ok and must not be the same
// string as `list`, which is still read after `updated` has changed.
Status add_to_volume_list(const std::string& list, const std::string& volume, std::string& updated,
                          bool& already, std::string& message) {
    already = false;
    // DOS text ends at a Ctrl-Z: what follows it is kept, but the new line must come before it.
    size_t end = list.find(ctrl_z);
    if (end == std::string::npos) end = list.size();
    std::string_view visible(list.data(), end);
    const std::string index = index_file_name(volume);
    for (const std::string& line : list_lines(visible)) {
        if (line == volume) {
            already = true;
            updated = list;
            return Status::ok;
        }
        std::string ignored;
        // Lines that are no valid volume name, such as blank ones, cannot clash. `ignored` keeps
        // their refusals out of the caller's message. Lines are taken in order, so a clash
        // standing before an equal line still refuses the volume.
        if (valid_volume_name(line, ignored) && index_file_name(line) == index) {
            message = "volume " + volume + " would share the index file " + index + " with volume " + line +
                      ", which QUARVEL.VOL lists; give one of them other first 8 characters";
            return Status::usage;
        }
    }
    updated.assign(visible);
    if (!updated.empty() && updated.back() != '\r' && updated.back() != '\n') updated += "\r\n";
    updated += volume + "\r\n";
    // Without a Ctrl-Z `end` is the list's size, and this appends nothing.
    updated.append(list, end, std::string::npos);
    return Status::ok;
}

std::string printable(const std::string& text) {
    std::string shown;
    auto escape = [&](unsigned char byte) {
        char piece[8];
        std::snprintf(piece, sizeof piece, "\\x%02X", byte);
        shown += piece;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F)
                escape(byte);
            else
                shown += static_cast<char>(byte);
            ++i;
            continue;
        }
        // a whole UTF-8 character from U+00A0 on stands as it is; anything else byte by byte
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        bool whole = length > 0 && byte < 0xF5 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // C1 controls (U+0080..U+009F) are C2 80..C2 9F
        if (whole && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) whole = false;
        if (!whole) {
            escape(byte);
            ++i;
            continue;
        }
        shown.append(text, i, length);
        i += length;
    }
    return shown;
}

bool read_dos_file(const std::string& dir, const std::string& name, std::string& bytes, bool& exists,
                   std::string& message) {
    bytes.clear();
    std::string path = host::join(dir, dos_entry(dir, name));
    bool missing = false;
    std::string error;
    int fd = host::open_plain_file(path, missing, error);
    exists = fd >= 0;
    if (fd < 0) {
        if (missing) return true;
        message = "cannot read " + path + ": " + error;
        return false;
    }
    char buffer[8192];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            message = "cannot read " + path + ": " + std::strerror(errno);
            host::close_file(fd);
            return false;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    host::close_file(fd);
    return true;
}

Status write_file_atomically(const std::string& dir, const std::string& name, const std::string& bytes,
                             std::string& message) {
    std::string target = host::join(dir, dos_entry(dir, name));
    StagedFile staged;
    if (!staged.create(dir, ".CATALOG", message)) return Status::cannot_write;
    std::string error;
    if (!write_all(staged.fd(), bytes)) {
        error = std::strerror(errno);
    } else if (!staged.finish(false, 0, message)) {
        return Status::cannot_write;
    } else {
        staged.replace(target, error);
    }
    if (!error.empty()) {
        message = "cannot write " + target + ": " + error;
        return Status::cannot_write;
    }
    return Status::ok;
}

Status catalog_volume(const std::string& library, const std::string& volume, const std::string& door_dir,
                      int64_t wait_ms, void (*progress)(const std::string&), CatalogReport& report,
                      std::string& message) {
    if (!valid_volume_name(volume, message)) return Status::usage;
    // The prefix must stay the same as in write_file_atomically for leftovers of a broken-off run
    // to be matched.
    remove_stale_staged_files(door_dir, ".CATALOG");
    std::string volume_path;
    if (Status status = find_volume(library, volume, volume_path, message); status != Status::ok)
        return status;

    // Check the list first, so a refused volume leaves no index file behind.
    std::string list, updated;
    bool exists = false, already = false;
    if (!read_dos_file(door_dir, "QUARVEL.VOL", list, exists, message)) return Status::cannot_write;
    // Only the verdict of this first call counts; `updated` and `already` are set anew by the
    // second call, after the volume has been read.
    if (Status status = add_to_volume_list(list, volume, updated, already, message); status != Status::ok) {
        return status;
    }
    if (Status status = read_catalog(volume_path, volume, wait_ms, progress, report, message);
        status != Status::ok) {
        return status;
    }
    // Reading a tape takes long: the list is taken again as it stands now, so a line that another
    // run or the sysop added meanwhile is kept (and a clash it brought is still refused).
    if (!read_dos_file(door_dir, "QUARVEL.VOL", list, exists, message)) return Status::cannot_write;
    if (Status status = add_to_volume_list(list, volume, updated, already, message); status != Status::ok) {
        return status;
    }
    std::string index;
    index.reserve(report.entries.size() * index_record_bytes);
    for (const IndexEntry& entry : report.entries) {
        char record[index_record_bytes];
        index_record(entry, record);
        // The record has no terminating NUL, so its length is passed. Three entries make 123
        // bytes; a volume without listable files gets an empty index.
        index.append(record, index_record_bytes);
    }
    // The index goes first: the door never lists a volume it cannot scan.
    if (Status status = write_file_atomically(door_dir, index_file_name(volume), index, message);
        status != Status::ok) {
        return status;
    }
    // A volume already listed has only its index rewritten. If writing the list fails, the new
    // index stays behind and another run can add the line.
    if (!already) {
        if (Status status = write_file_atomically(door_dir, "QUARVEL.VOL", updated, message);
            status != Status::ok) {
            return status;
        }
    }
    message = volume + ": " + std::to_string(report.entries.size()) + " file(s) listed in " +
              index_file_name(volume) + (already ? "" : "; added to QUARVEL.VOL");
    return Status::ok;
}

std::vector<std::string> library_volumes(const std::string& library, std::vector<std::string>& refused,
                                         std::string& message) {
    std::vector<std::string> volumes;
    std::vector<std::string> names;
    std::string error;
    if (!host::list_directory(library, names, error)) {
        message = "cannot open the tape library " + library + ": " + error;
        return volumes;
    }
    for (const std::string& name : names) {
        if (name.empty() || name[0] == '.') continue;
        std::string volume = volume_name_of_entry(name);
        std::string why;
        if (!valid_volume_name(volume, why)) {
            refused.push_back(name + ": " + why);
            continue;
        }
        volumes.push_back(volume);
    }
    std::sort(volumes.begin(), volumes.end());
    volumes.erase(std::unique(volumes.begin(), volumes.end()), volumes.end());
    return volumes;
}

}  // namespace tools
