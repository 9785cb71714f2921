// A scratch tree for a test's files, the process's environment and working directory, the same
// on every host: the tree is a new directory under the host's temporary one, named as the machine
// names paths (UTF-8, '/' between components, every link resolved), and it goes with everything
// in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

namespace pc::test {

// `name` set to `value` in the process's environment, or taken out of it.
inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value takes it out
#else
    ::unsetenv(name);
#endif
}

// The machine's spelling of a host path: '/' between components.
inline std::string machine_path(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// The host path behind the machine's UTF-8 spelling.
inline std::filesystem::path host_path(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

// A symbolic link at `link` to the directory `target`: "" when the host made one that leads there,
// else the host's words for why not.
inline std::string link_directory(const std::string& target, const std::string& link) {
#ifdef _WIN32
    // std::filesystem has no links on this runtime; unprivileged, as Windows' developer mode allows
    const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkW(host_path(link).c_str(), host_path(target).c_str(), flags))
        return std::system_category().message(static_cast<int>(GetLastError()));
#else
    std::error_code error;
    std::filesystem::create_directory_symlink(host_path(target), host_path(link), error);
    if (error) return error.message();
#endif
    std::error_code error_following;
    if (!std::filesystem::is_directory(host_path(link), error_following))
        return "the link it made leads to no directory";
    return "";
}

// Something in `dir` that is no regular file, which an open could wait on or read for ever: a FIFO
// named `fifo_name` on POSIX. Windows has no FIFOs in its directories, but its devices have a name
// in every one: NUL. The name to open; "" when the host made none.
inline std::string make_no_file(const std::string& dir, const std::string& fifo_name) {
#ifdef _WIN32
    (void)dir;
    (void)fifo_name;
    return "NUL";
#else
    return ::mkfifo((dir + "/" + fifo_name).c_str(), 0644) == 0 ? fifo_name : "";
#endif
}

#ifdef _WIN32
// The system's message for a Windows error, as the machine reports it: without its full stop.
inline std::string system_words(DWORD error) {
    std::string words(512, '\0');
    words.resize(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                words.data(), static_cast<DWORD>(words.size()), nullptr));
    while (!words.empty() &&
           (words.back() == '\r' || words.back() == '\n' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    return words;
}
#endif

// The host's own words for a file that is not there, and for a path whose directory is not, as
// the machine reports them: strerror's on POSIX (the same for both), the system's on Windows.
inline std::string missing_file_words() {
#ifdef _WIN32
    return system_words(ERROR_FILE_NOT_FOUND);
#else
    return std::strerror(ENOENT);
#endif
}

inline std::string missing_directory_words() {
#ifdef _WIN32
    return system_words(ERROR_PATH_NOT_FOUND);
#else
    return std::strerror(ENOENT);
#endif
}

// The running test program, and its folder, where the build puts the tests' helper programs.
inline std::string test_program_path() {
#ifdef _WIN32
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    return machine_path(std::filesystem::path(self));
#else
    return machine_path(std::filesystem::read_symlink("/proc/self/exe"));
#endif
}

inline std::string test_program_folder() {
    return machine_path(host_path(test_program_path()).parent_path());
}

class ScratchTree {
  public:
    // A new, empty directory "<temporary>/<prefix>-XXXXXX".
    explicit ScratchTree(const std::string& prefix = "quarvel") {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device seed;
        std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix + "-";
            for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
            std::error_code error;
            if (std::filesystem::create_directory(base / name, error)) {
                root_ = std::filesystem::canonical(base / name);
                path_ = machine_path(root_);
                return;
            }
            if (error)
                throw std::runtime_error("cannot make a scratch directory in " + machine_path(base) + ": " +
                                         error.message());
        }
        throw std::runtime_error("no free scratch directory name in " + machine_path(base));
    }
    // Everything below it goes, read-only files too (Windows refuses to delete those).
    ~ScratchTree() {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(root_, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::error_code ignored;
            if (!it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(root_, error);
    }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    // The directory, as the machine names it.
    const std::string& path() const { return path_; }
    const std::filesystem::path& root() const { return root_; }
    // A path below it: `relative` with '/' between components.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::filesystem::path root_;
    std::string path_;
};

// The working directory for as long as it lives; the one before comes back after.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::string& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(host_path(dir));
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path saved_;
};

}  // namespace pc::test
