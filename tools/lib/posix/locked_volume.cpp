// Opening a volume under the lock that makes two restores take turns: flock on an archive file;
// a tape drive that another process has open refuses the open itself.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/lib/host.h"
#include "tools/lib/tape_library.h"

namespace tools {

namespace {

constexpr int64_t lock_poll_ms = 100;

// A regular file, or a character device that answers as a tape drive does.
bool archive_or_tape(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    if (S_ISREG(info.st_mode)) return true;
    mtget drive{};
    return S_ISCHR(info.st_mode) && ioctl(fd, MTIOCGET, &drive) == 0;
}

}  // namespace

LockedVolume::~LockedVolume() {
    if (fd_ >= 0) close(fd_);  // closing the descriptor releases the lock
}

Status LockedVolume::open(const std::string& path, const std::string& volume, int64_t wait_ms,
                          void (*progress)(const std::string&), std::string& message) {
    const int64_t deadline_ms = host::monotonic_ms() + wait_ms;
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
            int error = errno;
            close(fd_);
            fd_ = -1;
            if (error != EWOULDBLOCK) {
                message = "cannot lock volume " + volume + ": " + std::strerror(error);
                return Status::no_volume;
            }
            busy = true;
        } else {
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        }
        if (!busy) return Status::ok;
        if (host::monotonic_ms() >= deadline_ms) {
            message = "volume " + volume + " is still in use by another restore after " +
                      std::to_string(wait_ms / 1000) + " s; try again later";
            return Status::volume_busy;
        }
        if (!told_waiting && progress != nullptr) {
            progress("volume " + volume + " is in use by another restore; waiting for it");
        }
        told_waiting = true;
        host::sleep_ms(lock_poll_ms);
    }
}

}  // namespace tools
