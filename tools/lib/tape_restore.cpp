#include "tools/lib/tape_restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/dos_kernel.h"
#include "tools/lib/host.h"
#include "tools/lib/staged_file.h"

namespace tools {

const char* const tape_usage =
    "usage: TAPE.EXE SRS FILE /T\\DIR /LVOLUME [--library DIR] [--wait SECONDS]\n"
    "  restores FILE from tape volume VOLUME into the DOS directory \\DIR\n"
    "  volumes are found by name in $QUARVEL_TAPE_LIBRARY (or --library)\n";

namespace {

constexpr const char* staged_prefix = ".TAPE";

// `fd` is the restored file; `b` is whatever already bears its name in the download directory:
// only a plain file there can be the restored file. A link is never followed (it could point
// anywhere) and a FIFO or device never opened, since opening a FIFO waits for a writer that may
// never come.
bool same_contents(int fd, const std::string& b) {
    bool missing = false;
    std::string ignored;
    int fb = host::open_plain_file(b, missing, ignored);
    bool same = fb >= 0;
    char ba[8192], bb[8192];
    int64_t at = 0;
    while (same) {
        int64_t na = host::read_at(fd, ba, sizeof ba, at);
        int64_t nb = host::read_at(fb, bb, na > 0 ? static_cast<size_t>(na) : 1, at);
        if (na < 0 || nb < 0 || na != nb) {
            same = false;
        } else if (na == 0) {
            break;
        } else {
            same = std::memcmp(ba, bb, static_cast<size_t>(na)) == 0;
            at += na;
        }
    }
    if (fb >= 0) host::close_file(fb);
    return same;
}

// Puts the finished file under its real name, never over an existing file.
Status place_file(StagedFile& staged, const std::string& target, const std::string& shown,
                  std::string& message) {
    std::string error;
    StagedFile::Placement placed = staged.link_as(target, error);
    if (placed == StagedFile::Placement::done) return Status::ok;
    if (placed == StagedFile::Placement::exists) {
        if (same_contents(staged.fd(), target)) {
            message = shown + " is already there";
            return Status::ok;
        }
        message = "a different file named " + shown + " is already there; it is left alone";
        return Status::cannot_write;
    }
    message = "cannot put " + shown + " in place: " + error;
    return Status::cannot_write;
}

// The restore's way through a volume: the member that answers to the name, then the member
// that carries its file's data, which may be the same, a later one (cpio keeps a file's data with
// its last name) or an earlier one (tar keeps it with the first).
struct Restore {
    const std::string& volume;
    const std::string& file;
    const std::string& host_dir;
    char wanted[12];
    Member named;  // the member of the name asked for
    StagedFile staged;
    std::string message;

    // Copies the current member's data (none for an empty file) and reads the volume to its end.
    Status copy(VolumeReader& reader, const Member& carrier, bool has_data) {
        if (!staged.create(host_dir, staged_prefix, message)) return Status::cannot_write;
        bool write_failed = false;
        if (has_data && !reader.copy_data(staged.fd(), write_failed, message)) {
            return write_failed ? Status::cannot_write : Status::volume_damaged;
        }
        // A sparse member that ends in a hole brings no data for its end: the file must still
        // reach the size the volume gives it.
        int64_t written = 0;
        std::string error;
        if (carrier.size >= 0 && !host::file_size(staged.fd(), written)) error = std::strerror(errno);
        if (carrier.size >= 0 && error.empty() && written > carrier.size) {
            // a sparse map whose pieces lie past the size the member gives: which of the two is
            // wrong cannot be told, so the file is not what was stored
            message = "the volume is damaged: the file's data runs past the " + std::to_string(carrier.size) +
                      " bytes it gives";
            return Status::volume_damaged;
        }
        if (carrier.size >= 0 && error.empty() && written < carrier.size) {
            host::set_file_size(staged.fd(), carrier.size, error);
        }
        if (!error.empty()) {
            message = "cannot write the file: " + error;
            return Status::cannot_write;
        }
        if (!reader.check_to_end(message)) return Status::volume_damaged;
        if (!staged.finish(named.has_mtime, named.mtime, message)) return Status::cannot_write;
        return Status::ok;
    }

    // The first pass. `earlier` is set (and nothing copied) when the data came with an earlier
    // member, which a second pass must fetch.
    Status first_pass(int fd, size_t& earlier, bool& need_earlier) {
        need_earlier = false;
        VolumeReader reader;
        if (!reader.open(fd, message)) return Status::volume_damaged;
        LinkTracker links;
        const LinkTracker::File* answer = nullptr;
        Member member;
        for (size_t ordinal = 0;; ++ordinal) {
            int got = reader.next(member, message);
            if (got < 0) return Status::volume_damaged;
            if (got == 0) break;
            const LinkTracker::File* of = links.note(member);
            if (of == nullptr) continue;
            // The first name that brought data holds the file's data, as in the catalogue: a
            // damaged volume may give another name of the same file data of its own.
            const bool brings_data = of->data_seen && of->data_member == ordinal;
            if (answer == nullptr) {
                char form[12];
                if (!eight_three_form(member.base_name, form) || std::memcmp(form, wanted, 12) != 0) continue;
                answer = of;
                named = member;
                if (brings_data) return copy(reader, member, true);
                if (answer->data_seen) {
                    earlier = answer->data_member;
                    need_earlier = true;
                    return Status::ok;
                }
                // A plain file without data is empty, unless it is a cpio file of several names
                // whose data comes with a later one.
                bool later = member.kind == MemberKind::file && member.links > 1;
                if (member.kind == MemberKind::file && !later) return copy(reader, member, true);
            } else if (of == answer && brings_data) {
                return copy(reader, member, true);
            }
        }
        if (answer == nullptr) {
            message = file + " is not on volume " + volume;
            return Status::no_file;
        }
        // No name brought any data: the file is empty.
        Member empty = named;
        empty.size = 0;
        return copy(reader, empty, false);
    }

    Status second_pass(int fd, size_t wanted_member) {
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || lseek(fd, 0, SEEK_SET) != 0) {
            message = file + " is a hard link to " + named.link_target +
                      ", whose data has passed already and cannot be read again from this tape";
            return Status::volume_damaged;
        }
        VolumeReader reader;
        if (!reader.open(fd, message)) return Status::volume_damaged;
        Member member;
        for (size_t ordinal = 0;; ++ordinal) {
            int got = reader.next(member, message);
            if (got < 0) return Status::volume_damaged;
            if (got == 0) {
                message = "the volume changed while it was read";
                return Status::volume_damaged;
            }
            if (ordinal == wanted_member) return copy(reader, member, true);
        }
    }
};

bool switch_arg(const char* arg, char letter, std::string& value) {
    if (arg[0] != '/' || (arg[1] != letter && arg[1] != letter - 'A' + 'a')) return false;
    value = arg + 2;
    return true;
}

}  // namespace

bool parse_tape_command(int argc, char** argv, TapeCommand& command, std::string& message) {
    command = TapeCommand{};
    bool have_command = false, have_file = false, have_dir = false, have_volume = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--library") == 0 || std::strcmp(arg, "--wait") == 0) {
            if (i + 1 >= argc) {
                message = std::string(arg) + " needs a value";
                return false;
            }
            (arg[2] == 'l' ? command.library_option : command.wait_option) = argv[++i];
        } else if (!have_command) {
            if (!same_name(arg, "SRS")) {
                message = std::string("unknown command \"") + arg + "\" (only SRS, restore a file, is known)";
                return false;
            }
            have_command = true;
        } else if (switch_arg(arg, 'T', command.target_dir)) {
            have_dir = true;
        } else if (switch_arg(arg, 'L', command.volume)) {
            have_volume = true;
        } else if (!have_file && arg[0] != '/') {
            command.file = arg;
            have_file = true;
        } else {
            message = std::string("unexpected argument \"") + arg + "\"";
            return false;
        }
    }
    if (!have_command || !have_file || !have_dir || !have_volume) {
        message = "the command needs SRS, a file, /T\\DIR and /LVOLUME";
        return false;
    }
    return true;
}

Status resolve_target_dir(const std::string& dos_dir, std::string& host_dir, std::string& message) {
    std::string path = dos_dir;
    // "/T\" is followed by the directory; a sysop who wrote a drive there means that drive.
    if (path.size() >= 3 && (path[0] == '\\' || path[0] == '/') && path[2] == ':') path.erase(0, 1);
    if (path.empty()) path = "\\";
    if (int error = pc::dos_resolve_path(path.c_str(), host_dir); error != 0) {
        message = "the directory " + dos_dir + " does not exist (DOS error " + std::to_string(error) + ")";
        return Status::cannot_write;
    }
    host_dir = host::native_path(host_dir);
    if (!host::is_directory(host_dir)) {
        message = "the directory " + dos_dir + " (" + host_dir + ") does not exist";
        return Status::cannot_write;
    }
    return Status::ok;
}

Status restore_from_volume(const std::string& volume_path, const std::string& volume, const std::string& file,
                           const std::string& host_dir, int64_t wait_ms, void (*progress)(const std::string&),
                           std::string& message) {
    Restore restore{volume, file, host_dir, {}, {}, {}, {}};
    if (!eight_three_form(file, restore.wanted)) {
        message = "\"" + file + "\" is not a DOS file name";
        return Status::usage;
    }
    LockedVolume locked;
    if (Status status = locked.open(volume_path, volume, wait_ms, progress, message); status != Status::ok) {
        return status;
    }
    // What an earlier run, killed while it copied, left behind.
    remove_stale_staged_files(host_dir, staged_prefix);
    size_t earlier = 0;
    bool need_earlier = false;
    Status status = restore.first_pass(locked.fd(), earlier, need_earlier);
    if (status == Status::ok && need_earlier) status = restore.second_pass(locked.fd(), earlier);
    if (status != Status::ok) {
        message = restore.message;
        return status;
    }
    std::string name = dos_entry(host_dir, file);
    status = place_file(restore.staged, host::join(host_dir, name), name, restore.message);
    message = restore.message;
    if (status == Status::ok && message.empty()) message = file + " restored from volume " + volume;
    return status;
}

Status run_tape_command(const TapeCommand& command, void (*progress)(const std::string&),
                        std::string& message) {
    std::string library = tape_library(command.library_option, message);
    if (library.empty()) return Status::usage;
    int64_t wait_ms = 0;
    if (!tape_wait_ms(command.wait_option, wait_ms, message)) return Status::usage;
    char form[12];
    if (!eight_three_form(command.file, form)) {
        message = "\"" + command.file + "\" is not a DOS file name";
        return Status::usage;
    }
    std::string host_dir;
    if (Status status = resolve_target_dir(command.target_dir, host_dir, message); status != Status::ok) {
        return status;
    }
    std::string volume_path;
    if (Status status = find_volume(library, command.volume, volume_path, message); status != Status::ok) {
        return status;
    }
    return restore_from_volume(volume_path, command.volume, command.file, host_dir, wait_ms, progress,
                               message);
}

}  // namespace tools
