#include "tools/lib/tape_restore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "pc/dos_kernel.h"

namespace tools {

const char* const tape_usage =
    "usage: TAPE.EXE SRS FILE /T\\DIR /LVOLUME [--library DIR] [--wait SECONDS]\n"
    "  restores FILE from tape volume VOLUME into the DOS directory \\DIR\n"
    "  volumes are found by name in $QUARVEL_TAPE_LIBRARY (or --library)\n";

namespace {

// The temporary file while it is being filled, so a signal can take it away again.
char partial_path[PATH_MAX] = {};
volatile sig_atomic_t partial_pending = 0;

void remove_partial_and_exit(int signal_number) {
    if (partial_pending) unlink(partial_path);
    _exit(128 + signal_number);
}

// Closes and removes the temporary file unless it was handed on.
class PartialFile {
  public:
    PartialFile() = default;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() {
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) drop();
    }

    bool create(const std::string& dir, std::string& message) {
        std::string pattern = dir + "/.TAPE-XXXXXX";
        if (pattern.size() >= sizeof partial_path) {
            message = "the directory's name is too long";
            return false;
        }
        std::memcpy(partial_path, pattern.c_str(), pattern.size() + 1);
        partial_pending = 0;
        fd_ = mkstemp(partial_path);
        if (fd_ < 0) {
            message = "cannot create a file in " + dir + ": " + std::strerror(errno);
            return false;
        }
        path_ = partial_path;
        partial_pending = 1;
        // mkstemp makes the file private; a restored file is for the board to offer.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
        return true;
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    bool finish(bool has_mtime, std::time_t mtime, std::string& message) {
        if (has_mtime) {
            timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
            futimens(fd_, times);
        }
        bool synced = fsync(fd_) == 0;
        int error = errno;
        if (close(fd_) != 0 && synced) {
            synced = false;
            error = errno;
        }
        fd_ = -1;
        if (!synced) message = std::string("cannot write the file: ") + std::strerror(error);
        return synced;
    }
    // The file now has its real name (or is gone): nothing to remove any more.
    void handed_on() {
        partial_pending = 0;
        path_.clear();
    }
    void drop() {
        partial_pending = 0;
        unlink(path_.c_str());
        path_.clear();
    }

  private:
    int fd_ = -1;
    std::string path_;
};

// `b` is whatever already bears the file's name in the download directory: only a plain file
// there can be the restored file. A link is never followed (it could point anywhere) and a FIFO
// or device never opened, since opening a FIFO waits for a writer that may never come.
bool same_contents(const std::string& a, const std::string& b) {
    int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    bool same = fa >= 0 && fb >= 0 && fstat(fb, &info) == 0 && S_ISREG(info.st_mode);
    char ba[8192], bb[8192];
    while (same) {
        ssize_t na = read(fa, ba, sizeof ba);
        ssize_t nb = na > 0 ? read(fb, bb, static_cast<size_t>(na)) : read(fb, bb, 1);
        if (na < 0 || nb < 0 || na != nb) {
            same = false;
        } else if (na == 0) {
            break;
        } else {
            same = std::memcmp(ba, bb, static_cast<size_t>(na)) == 0;
        }
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}

// Puts the finished temporary file under its real name, never over an existing file.
Status place_file(PartialFile& partial, const std::string& target, const std::string& shown,
                  std::string& message) {
    int result = renameat2(AT_FDCWD, partial.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
        result = link(partial.path().c_str(), target.c_str());
        if (result == 0) {
            partial.drop();
            return Status::ok;
        }
        if (errno == EPERM || errno == EOPNOTSUPP) {
            struct stat existing {};
            if (lstat(target.c_str(), &existing) != 0) {
                result = rename(partial.path().c_str(), target.c_str());
            } else {
                errno = EEXIST;
            }
        }
    }
    if (result == 0) {
        partial.handed_on();
        return Status::ok;
    }
    if (errno == EEXIST) {
        if (same_contents(partial.path(), target)) {
            message = shown + " is already there";
            return Status::ok;
        }
        message = "a different file named " + shown + " is already there; it is left alone";
        return Status::cannot_write;
    }
    message = "cannot put " + shown + " in place: " + std::strerror(errno);
    return Status::cannot_write;
}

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
    struct stat info {};
    if (stat(host_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        message = "the directory " + dos_dir + " (" + host_dir + ") does not exist";
        return Status::cannot_write;
    }
    return Status::ok;
}

Status restore_from_volume(const std::string& volume_path, const std::string& volume, const std::string& file,
                           const std::string& host_dir, int64_t wait_ms, void (*progress)(const std::string&),
                           std::string& message) {
    char wanted[12];
    if (!eight_three_form(file, wanted)) {
        message = "\"" + file + "\" is not a DOS file name";
        return Status::usage;
    }
    LockedVolume locked;
    if (Status status = locked.open(volume_path, volume, wait_ms, progress, message); status != Status::ok) {
        return status;
    }
    VolumeReader reader;
    if (!reader.open(locked.fd(), message)) return Status::volume_damaged;
    Member member;
    for (;;) {
        int got = reader.next(member, message);
        if (got < 0) return Status::volume_damaged;
        if (got == 0) {
            message = file + " is not on volume " + volume;
            return Status::no_file;
        }
        char form[12];
        if (member.regular && eight_three_form(member.base_name, form) && std::memcmp(form, wanted, 12) == 0)
            break;
    }

    PartialFile partial;
    if (!partial.create(host_dir, message)) return Status::cannot_write;
    bool write_failed = false;
    if (!reader.copy_data(partial.fd(), write_failed, message)) {
        return write_failed ? Status::cannot_write : Status::volume_damaged;
    }
    // A sparse member that ends in a hole brings no data for its end: the file must still reach
    // the size the volume gives it.
    struct stat written {};
    if (member.size >= 0 && (fstat(partial.fd(), &written) != 0 ||
                             (written.st_size < member.size && ftruncate(partial.fd(), member.size) != 0))) {
        message = std::string("cannot write the file: ") + std::strerror(errno);
        return Status::cannot_write;
    }
    if (!partial.finish(member.has_mtime, member.mtime, message)) return Status::cannot_write;
    std::string name = dos_entry(host_dir, file);
    Status placed = place_file(partial, host_dir + "/" + name, name, message);
    if (placed == Status::ok && message.empty()) message = file + " restored from volume " + volume;
    return placed;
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

void install_cleanup_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_partial_and_exit;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

}  // namespace tools
