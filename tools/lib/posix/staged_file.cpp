#include "tools/lib/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

namespace tools {

namespace {

// The stand-in file being filled, so a signal handler can take it away again.
char signal_path[PATH_MAX] = {};
volatile sig_atomic_t signal_path_set = 0;

constexpr int stand_in_suffix = 7;  // "-XXXXXX"

bool stand_in_name(const char* name, const char* prefix) {
    size_t length = std::strlen(prefix);
    return std::strncmp(name, prefix, length) == 0 && name[length] == '-' &&
           std::strlen(name) == length + stand_in_suffix;
}

std::string random_stand_in(const std::string& dir, const std::string& prefix) {
    static std::mt19937 generator{std::random_device{}()};
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = dir + "/" + prefix + "-";
    for (int i = 1; i < stand_in_suffix; ++i) name += letters[generator() % (sizeof letters - 1)];
    return name;
}

bool same_inode(int fd, const std::string& path) {
    struct stat open_file {
    }, named{};
    return fstat(fd, &open_file) == 0 && lstat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

StagedFile::~StagedFile() {
    if (named()) {
        unlink(path_.c_str());
        forget_name();
    }
    if (fd_ >= 0) close(fd_);
}

void StagedFile::forget_name() {
    signal_path_set = 0;
    path_.clear();
}

bool StagedFile::create(const std::string& dir, const char* prefix, std::string& message) {
    dir_ = dir;
    prefix_ = prefix;
    mode_t mask = umask(0);
    umask(mask);
    // Linking an unnamed file needs /proc/self/fd (linkat with AT_EMPTY_PATH needs a privilege).
    if (access("/proc/self/fd", X_OK) == 0) {
        fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666 & ~mask);
        if (fd_ >= 0) {
            flock(fd_, LOCK_EX | LOCK_NB);  // a stand-in name it is given later is held as well
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            message = "cannot create a file in " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string pattern = dir + "/" + prefix + "-XXXXXX";
        if (pattern.size() >= sizeof signal_path) {
            message = "the directory's name is too long";
            return false;
        }
        fd_ = mkstemp(pattern.data());
        if (fd_ < 0) {
            message = "cannot create a file in " + dir + ": " + std::strerror(errno);
            return false;
        }
        // Another run's clean-up may take the file between its making and its locking.
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0 || !same_inode(fd_, pattern)) {
            close(fd_);
            fd_ = -1;
            continue;
        }
        signal_path_set = 0;
        std::memcpy(signal_path, pattern.c_str(), pattern.size() + 1);
        signal_path_set = 1;
        path_ = pattern;
        // mkstemp makes the file private; the umask decides, as for any new file.
        fchmod(fd_, 0666 & ~mask);
        return true;
    }
    message = "cannot create a file in " + dir;
    return false;
}

bool StagedFile::finish(bool has_mtime, int64_t mtime, std::string& message) {
    const auto when = static_cast<time_t>(mtime);
    if (has_mtime && static_cast<int64_t>(when) == mtime) {
        timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
        futimens(fd_, times);
    }
    if (fsync(fd_) != 0) {
        message = std::string("cannot write the file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// 0 or the errno of putting the file under `target`, never over an existing entry.
int link_without_replacing(int fd, const std::string& path, const std::string& target) {
    if (path.empty()) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
    if (link(path.c_str(), target.c_str()) == 0) {
        unlink(path.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Nor hard links: look, then rename (the gap is the file system's).
    struct stat existing {};
    if (lstat(target.c_str(), &existing) == 0) return EEXIST;
    if (rename(path.c_str(), target.c_str()) != 0) return errno;
    return 0;
}

}  // namespace

StagedFile::Placement StagedFile::link_as(const std::string& target, std::string& error) {
    int result = link_without_replacing(fd_, path_, target);
    if (result == 0) {
        if (named()) forget_name();
        return Placement::done;
    }
    if (result == EEXIST) return Placement::exists;
    error = std::strerror(result);
    return Placement::failed;
}

bool StagedFile::replace(const std::string& target, std::string& error) {
    if (!named()) {
        // A name of its own first (the file is whole by now), then over the target in one step.
        for (int attempt = 0;; ++attempt) {
            std::string stand_in = random_stand_in(dir_, prefix_);
            if (stand_in.size() >= sizeof signal_path) {
                error = std::strerror(ENAMETOOLONG);
                return false;
            }
            int result = link_without_replacing(fd_, path_, stand_in);
            if (result == 0) {
                path_ = stand_in;
                break;
            }
            if (result != EEXIST || attempt == 100) {
                error = std::strerror(result);
                return false;
            }
        }
    }
    if (rename(path_.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    forget_name();
    return true;
}

void remove_stale_staged_files(const std::string& dir, const char* prefix) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* entry = readdir(d)) {
        if (!stand_in_name(entry->d_name, prefix)) continue;
        std::string path = dir + "/" + entry->d_name;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat info {};
        // Held by a running restore or catalogue: theirs. Free: its program was killed.
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            same_inode(fd, path)) {
            unlink(path.c_str());
        }
        close(fd);
    }
    closedir(d);
}

namespace {

void remove_partial_and_exit(int signal_number) {
    if (signal_path_set) unlink(signal_path);
    _exit(128 + signal_number);
}

}  // namespace

void install_cleanup_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_partial_and_exit;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

}  // namespace tools
