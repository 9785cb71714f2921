// Opening a volume under the lock that makes two restores take turns: the volume is opened with
// no sharing, so a second open waits until the first restore has closed it. Tape drives are not
// read on Windows: a volume is an archive file.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "tools/lib/host.h"
#include "tools/lib/tape_library.h"
#include "tools/lib/windows/wide.h"

namespace tools {

namespace {

constexpr int64_t lock_poll_ms = 100;

}  // namespace

LockedVolume::~LockedVolume() {
    if (fd_ >= 0) _close(fd_);  // closing the handle lets the next restore in
}

Status LockedVolume::open(const std::string& path, const std::string& volume, int64_t wait_ms,
                          void (*progress)(const std::string&), std::string& message) {
    const int64_t deadline_ms = host::monotonic_ms() + wait_ms;
    bool told_waiting = false;
    for (;;) {
        HANDLE handle = CreateFileW(host::wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info{};
            if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                CloseHandle(handle);
                message = "volume " + volume + " (" + path + ") is not an archive file";
                return Status::no_volume;
            }
            fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
            if (fd_ < 0) {
                CloseHandle(handle);
                message = "cannot open volume " + volume + " (" + path + "): " + std::strerror(errno);
                return Status::no_volume;
            }
            return Status::ok;
        }
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) {
            message = "cannot open volume " + volume + " (" + path + "): " + host::system_error_text(error);
            return Status::no_volume;
        }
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
