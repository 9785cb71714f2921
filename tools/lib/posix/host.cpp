#include "tools/lib/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tools::host {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool environment(const char* name, std::string& value) {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    value = text;
    return true;
}

std::string native_path(const std::string& path) {
    return path;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir + "/" + name;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    names.clear();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    while (const dirent* entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(d);
    return true;
}

EntryKind entry_kind(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return EntryKind::none;
    if (S_ISREG(info.st_mode)) return EntryKind::file;
    if (S_ISDIR(info.st_mode)) return EntryKind::directory;
    return EntryKind::other;
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int open_plain_file(const std::string& path, bool& missing, std::string& error) {
    missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        missing = errno == ENOENT;
        error = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        error = "it is not a plain file";
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int64_t read_at(int fd, void* buffer, std::size_t count, int64_t offset) {
    for (;;) {
        ssize_t got = pread(fd, buffer, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool file_size(int fd, int64_t& size) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    size = info.st_size;
    return true;
}

bool set_file_size(int fd, int64_t size, std::string& error) {
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
    error = std::strerror(errno);
    return false;
}

void close_file(int fd) {
    close(fd);
}

std::string absolute_path(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string result = real;
    std::free(real);
    return result;
}

bool change_directory(const std::string& dir, std::string& error) {
    if (chdir(dir.c_str()) == 0) return true;
    error = std::strerror(errno);
    return false;
}

bool can_run(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool can_write_directory(const std::string& dir, std::string& error) {
    if (access(dir.c_str(), W_OK | X_OK) == 0) return true;
    error = std::strerror(errno);
    return false;
}

bool local_time(int64_t t, std::tm& local) {
    const std::time_t converted = static_cast<std::time_t>(t);
    return converted == t && localtime_r(&converted, &local) != nullptr;
}

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void sleep_ms(int64_t ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace tools::host
