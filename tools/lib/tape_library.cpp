/*
 * Takes a restore from a volume's name to an open, locked descriptor, and matches DOS file names
 * with what a directory really holds. The settings come first: the library directory and the
 * longest wait, each from an option or the environment. find_volume then turns the volume name
 * into a path, and LockedVolume::open polls that path until it holds the lock or the wait is over.
 * The name helpers stand apart from this and share one ASCII case folding, so volumes, suffixes
 * and DOS names all compare alike.
 */
#include "tools/lib/tape_library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tools {

namespace {

constexpr int64_t lock_poll_ms = 100;

// Counts from an arbitrary start, so only differences mean anything; setting the system's clock
// does not move a deadline built on it.
int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// nanosleep writes the time still to go back into `pause`, so a sleep broken by a signal resumes
// with the rest instead of starting over or ending early.
void sleep_ms(int64_t ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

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

// A regular file, or a character device that answers as a tape drive does.
bool archive_or_tape(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    if (S_ISREG(info.st_mode)) return true;
    mtget drive{};
    return S_ISCHR(info.st_mode) && ioctl(fd, MTIOCGET, &drive) == 0;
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
    const char* dir = option;
    // An empty option counts as not given and falls through to the environment; an empty variable
    // counts as unset.
    if (dir == nullptr || *dir == 0) dir = std::getenv("QUARVEL_TAPE_LIBRARY");
    if (dir == nullptr || *dir == 0) {
        message = "no tape library: set QUARVEL_TAPE_LIBRARY to the directory that holds the volumes";
        return {};
    }
    return dir;
}

bool tape_wait_ms(const char* option, int64_t& wait_ms, std::string& message) {
    const char* text = option;
    const char* source = "--wait";
    if (text == nullptr) {
        text = std::getenv("QUARVEL_TAPE_WAIT");
        source = "QUARVEL_TAPE_WAIT";
    }
    // Set before any parsing, so an empty value, even an empty --wait, means the default of 60
    // seconds.
    wait_ms = 60'000;
    if (text == nullptr || *text == 0) return true;
    char* end = nullptr;
    errno = 0;
    long seconds = std::strtol(text, &end, 10);
    // `end` must have reached the string's end, which refuses "5s" and "abc"; errno catches
    // numbers too large for a long. "90" passes and becomes 90000 ms.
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
    DIR* dir = opendir(library.c_str());
    if (dir == nullptr) {
        message = "cannot open the tape library " + library + ": " + std::strerror(errno);
        return Status::no_volume;
    }
    std::string found;
    bool ambiguous = false;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        for (const char* const* suffix = volume_suffixes; *suffix != nullptr; ++suffix) {
            size_t suffix_length = std::strlen(*suffix);
            // The lengths must add up before the two parts are compared: for "VOL1", the entry
            // "vol1.tar" has 4 + 4 characters and splits into "vol1" and ".tar".
            if (name.size() == volume.size() + suffix_length &&
                same_name(name.substr(0, volume.size()), volume) &&
                same_name(name.substr(volume.size()), *suffix)) {
                // A second fitting entry, say "VOL1.TGZ" beside "vol1.tar", must not win by
                // directory order, so the scan only notes it and the call fails below.
                if (!found.empty()) ambiguous = true;
                found = name;
                break;
            }
        }
    }
    closedir(dir);
    if (ambiguous) {
        message = "more than one entry of the tape library " + library + " is volume " + volume;
        return Status::no_volume;
    }
    if (found.empty()) {
        message = "volume " + volume + " is not in the tape library " + library;
        return Status::no_volume;
    }
    path = library + "/" + found;
    return Status::ok;
}

LockedVolume::~LockedVolume() {
    if (fd_ >= 0) close(fd_);  // closing the descriptor releases the lock
}

Status LockedVolume::open(const std::string& path, const std::string& volume, int64_t wait_ms,
                          void (*progress)(const std::string&), std::string& message) {
    // Fixed once for all tries. Each round opens the path afresh, so a file put in its place
    // during the wait is the one that gets locked.
    const int64_t deadline_ms = monotonic_ms() + wait_ms;
    bool told_waiting = false;
    for (;;) {
        // A tape drive that another process has open refuses a second open with EBUSY: that is the
        // same "in use" as a lock held on an archive file.
        // Opened without waiting, so a FIFO (which would wait for a writer) or a terminal bearing
        // the volume's name cannot hold the restore up; only an archive file or a tape drive is
        // then read.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        bool busy = false;
        if (fd_ < 0) {
            if (errno != EBUSY) {
                message = "cannot open volume " + volume + " (" + path + "): " + std::strerror(errno);
                return Status::no_volume;
            }
            busy = true;
        } else if (!archive_or_tape(fd_)) {
            close(fd_);
            fd_ = -1;
            message = "volume " + volume + " (" + path + ") is neither an archive file nor a tape drive";
            return Status::no_volume;
        } else if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, because close may change errno.
            int error = errno;
            close(fd_);
            fd_ = -1;
            if (error != EWOULDBLOCK) {
                message = "cannot lock volume " + volume + ": " + std::strerror(error);
                return Status::no_volume;
            }
            busy = true;
        } else {
            // Only the open was to be non-blocking; the reads that follow should wait for their
            // data.
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        }
        if (!busy) return Status::ok;
        // Tested after a try, so a wait of 0 still makes one attempt.
        if (monotonic_ms() >= deadline_ms) {
            message = "volume " + volume + " is still in use by another restore after " +
                      std::to_string(wait_ms / 1000) + " s; try again later";
            return Status::volume_busy;
        }
        if (!told_waiting && progress != nullptr) {
            progress("volume " + volume + " is in use by another restore; waiting for it");
        }
        told_waiting = true;
        sleep_ms(lock_poll_ms);
    }
}

std::string dos_entry(const std::string& dir, const std::string& name) {
    // The exact spelling when it is there, else the first match in byte order, as the door's DOS
    // chooses, so both always mean the same file.
    struct stat info {};
    if (lstat((dir + "/" + name).c_str(), &info) == 0) return name;
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            // Keeping the smallest makes the result independent of readdir's order: "README.TXT"
            // wins over "Readme.txt", since 'E' sorts before 'e'.
            if (same_name(entry->d_name, name) &&
                (found.empty() || std::strcmp(entry->d_name, found.c_str()) < 0)) {
                found = entry->d_name;
            }
        }
        closedir(d);
    }
    // Also the outcome when the directory cannot be opened.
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
