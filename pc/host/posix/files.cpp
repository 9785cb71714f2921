#include "pc/host/posix/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "pc/host/posix/errors.h"

namespace pc::host::posix {

namespace {

// A file opened elsewhere under our feet that is not the regular file we looked at.
HostFailure not_a_file() {
    return {HostError::access_denied, "not a regular file"};
}

class PosixFile final : public HostFile {
  public:
    PosixFile(int fd, const struct stat& st) : fd_(fd) {
        identity_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    int64_t read(void* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    int64_t write(const void* data, std::size_t size, HostFailure& failure) override {
        for (;;) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failure = failure_from_errno(errno);
            return n;
        }
    }

    int64_t position() override { return lseek(fd_, 0, SEEK_CUR); }
    int64_t set_position(int64_t offset) override { return lseek(fd_, static_cast<off_t>(offset), SEEK_SET); }
    int64_t size() override {
        struct stat st {};
        return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }
    bool truncate(int64_t length) override { return ftruncate(fd_, static_cast<off_t>(length)) == 0; }

    bool lock_shared(int64_t offset) override { return set_lock(F_RDLCK, offset); }
    void unlock(int64_t offset) override { set_lock(F_UNLCK, offset); }
    bool locked_elsewhere(int64_t offset) override {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        fl.l_len = 1;
        if (fcntl(fd_, F_OFD_GETLK, &fl) != 0) return true;
        return fl.l_type != F_UNLCK;
    }

  private:
    bool set_lock(short type, int64_t offset) {
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(offset);
        fl.l_len = 1;
        return fcntl(fd_, F_OFD_SETLK, &fl) == 0;
    }

    int fd_;
};

// Opens `path` with `flags` only if it is a regular file, without ever waiting in the open: the
// path is looked at first, so that nothing else (a FIFO that blocks, a tape drive that rewinds
// when closed) is opened at all, and the open file is looked at again in case the path changed
// in between. The descriptor, or -1 with `failure` set.
int open_regular(const std::string& path, int flags, struct stat& st, HostFailure& failure) {
    if (stat(path.c_str(), &st) != 0) {
        failure = failure_from_errno(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        failure = not_a_file();
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        failure = failure_from_errno(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        failure = not_a_file();
        return -1;
    }
    // a regular file ignores O_NONBLOCK; cleared all the same, as it was never meant for it
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

class PosixFiles final : public HostFiles {
  public:
    std::unique_ptr<HostFile> open(const std::string& path, bool read, bool write,
                                   HostFailure& failure) override {
        const int flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        struct stat st {};
        const int fd = open_regular(path, flags, st, failure);
        if (fd < 0) return nullptr;
        failure = {};
        return std::make_unique<PosixFile>(fd, st);
    }

    PathKind kind(const std::string& path, bool follow) override {
        struct stat st {};
        const char* p = path.empty() ? "/" : path.c_str();
        if ((follow ? stat(p, &st) : lstat(p, &st)) != 0) return PathKind::none;
        if (S_ISDIR(st.st_mode)) return PathKind::directory;
        if (S_ISREG(st.st_mode)) return PathKind::file;
        return PathKind::other;
    }

    bool list_directory(const std::string& dir, const std::function<void(const char* name)>& each) override {
        DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
        if (d == nullptr) return false;
        while (const dirent* entry = readdir(d)) each(entry->d_name);
        closedir(d);
        return true;
    }

    bool real_path(const std::string& path, std::string& real) override {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return false;
        real = resolved;
        std::free(resolved);
        return true;
    }

    std::string current_directory() override {
        std::vector<char> buffer(4096);
        while (getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE) return "/";
            buffer.resize(buffer.size() * 2);
        }
        return buffer.data();
    }

    bool append(const std::string& path, const std::string& text, HostFailure& failure) override {
        int fd = -1;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
            // a new file; O_EXCL so that whatever appeared meanwhile is looked at like the rest
            fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
            if (fd < 0 && errno != EEXIST) {
                failure = failure_from_errno(errno);
                return false;
            }
        }
        if (fd < 0) fd = open_regular(path, O_WRONLY | O_APPEND, st, failure);
        if (fd < 0) return false;
        // O_APPEND places each write at the end as one piece: lines of several nodes never mix
        ssize_t n = -1;
        do n = ::write(fd, text.data(), text.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) failure = failure_from_errno(errno);
        ::close(fd);
        return n == static_cast<ssize_t>(text.size());
    }
};

}  // namespace

bool DescriptorOutput::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace pc::host::posix

namespace pc {

HostFiles& host_files() {
    static host::posix::PosixFiles files;
    return files;
}

}  // namespace pc
