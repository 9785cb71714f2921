// Test fixtures for the tape tools: a scratch directory, tape volumes built member by member with
// libarchive, and running the built programs.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/lib/archive_dates.h"

namespace test {

// UTF-8 text and the host's paths (on Windows a narrow path would be read in the ANSI code page).
inline std::filesystem::path path_of(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The support library's whole-file helpers, with the path taken as UTF-8 on every host.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path_of(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::string& path, const std::string& bytes) {
    const std::filesystem::path parent = path_of(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path_of(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

#ifdef _WIN32
inline std::wstring wide(const std::string& text) {
    return path_of(text).wstring();
}
#endif

// A path as the tools name it in their messages: with the host's own separators.
inline std::string host_path(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

// The environment of this process and of the programs it starts.
inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    _wputenv((wide(name) + L"=" + wide(value)).c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
    SetEnvironmentVariableW(wide(name).c_str(), nullptr);
    _wputenv((wide(name) + L"=").c_str());
#else
    unsetenv(name.c_str());
#endif
}

// Dates in the free columns are local time: tests pin the zone so the bytes are known.
inline void use_utc() {
    set_env("TZ", "UTC");
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

// A fresh directory under the system's temporary directory, removed with the object.
class ScratchDir {
  public:
    ScratchDir() {
#ifdef _WIN32
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (unsigned attempt = 0;; ++attempt) {
            std::filesystem::path candidate =
                base /
                ("quarvel-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt));
            if (std::filesystem::create_directory(candidate)) {
                path_ = utf8(candidate);
                break;
            }
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
#endif
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_of(path_), ignored);
    }
    const std::string& path() const {
        return path_;
    }
    std::string operator/(const std::string& name) const {
        return path_ + "/" + name;
    }
    std::string mkdir(const std::string& name) const {
        std::filesystem::create_directories(path_of(path_ + "/" + name));
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

inline bool exists(const std::string& path) {
    std::error_code ignored;
    const auto type = std::filesystem::symlink_status(path_of(path), ignored).type();
    return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

// Holds a file the way a running restore holds its volume or its staged file: an exclusive
// flock on POSIX, an open that shares nothing on Windows. Released with the object or release().
class HeldFile {
  public:
    explicit HeldFile(const std::string& path) {
#ifdef _WIN32
        handle_ = CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        held_ = handle_ != INVALID_HANDLE_VALUE;
#else
        fd_ = open(path.c_str(), O_RDONLY);
        held_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
#endif
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() {
        release();
    }
    bool held() const {
        return held_;
    }
    void release() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
#endif
        held_ = false;
    }

  private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool held_ = false;
};

// The names in a directory, sorted (dot files included: a temporary file left behind shows).
inline std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_of(dir)))
        names.push_back(utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

enum class VolumeFormat { tar, tar_gz, zip, zip_stored, cpio };

// A tape volume built from members: `volume(VolumeFormat::zip).file("DOCS/README.TXT", "...")`.
class VolumeBuilder {
  public:
    explicit VolumeBuilder(VolumeFormat format) : format_(format) {}
    VolumeBuilder& file(const std::string& path, const std::string& data, int64_t mtime = 741'787'200) {
        members_.push_back({path, data, mtime, false});
        return *this;
    }
    VolumeBuilder& dir(const std::string& path) {
        members_.push_back({path, "", 741'787'200, true});
        return *this;
    }
    // A sparse file of `size` bytes: `data` at its start, a hole for the rest (tar only).
    VolumeBuilder& sparse(const std::string& path, const std::string& data, int64_t size) {
        members_.push_back({path, data, 741'787'200, false, size});
        return *this;
    }
    // Another name of the file stored as `target` (tar: a hard link without data).
    VolumeBuilder& hard_link(const std::string& path, const std::string& target) {
        members_.push_back({path, "", 741'787'200, false, -1, AE_IFREG, target});
        return *this;
    }
    VolumeBuilder& symlink(const std::string& path, const std::string& target) {
        members_.push_back({path, "", 741'787'200, false, -1, AE_IFLNK, "", target});
        return *this;
    }
    VolumeBuilder& fifo(const std::string& path) {
        members_.push_back({path, "", 741'787'200, false, -1, AE_IFIFO});
        return *this;
    }
    // A name of a file with `links` names in all, as cpio stores it: the data only with the name
    // that is given it.
    VolumeBuilder& cpio_name(const std::string& path, int64_t inode, unsigned links,
                             const std::string& data) {
        Member m{path, data, 741'787'200, false};
        m.inode = inode;
        m.links = links;
        members_.push_back(m);
        return *this;
    }
    // Writes the archive and returns its bytes.
    std::string write(const std::string& path) const {
        archive* a = archive_write_new();
        if (format_ == VolumeFormat::zip || format_ == VolumeFormat::zip_stored) {
            archive_write_set_format_zip(a);
            if (format_ == VolumeFormat::zip_stored)
                archive_write_set_format_option(a, "zip", "compression", "store");
        } else if (format_ == VolumeFormat::cpio) {
            archive_write_set_format_cpio_newc(a);
        } else {
            archive_write_set_format_pax_restricted(a);
            if (format_ == VolumeFormat::tar_gz) archive_write_add_filter_gzip(a);
        }
#ifdef _WIN32
        archive_write_open_filename_w(a, wide(path).c_str());
#else
        archive_write_open_filename(a, path.c_str());
#endif
        for (const Member& m : members_) {
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname(e, m.path.c_str());
            archive_entry_set_filetype(e, m.directory ? AE_IFDIR : m.type);
            if (!m.hardlink.empty()) archive_entry_set_hardlink(e, m.hardlink.c_str());
            if (!m.symlink.empty()) archive_entry_set_symlink(e, m.symlink.c_str());
            if (m.links > 0) {
                archive_entry_set_nlink(e, m.links);
                archive_entry_set_ino64(e, m.inode);
                archive_entry_set_dev(e, 1);
            }
            archive_entry_set_perm(e, m.directory ? 0755 : 0644);
            archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
            if (m.sparse_size >= 0) {
                archive_entry_set_size(e, m.sparse_size);
                archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(m.data.size()));
            }
            // an undated member would test something else than the test means to
            if (!tools::set_archive_entry_date(e, m.mtime))
                throw std::invalid_argument("this host's libarchive cannot hold the date " +
                                            std::to_string(m.mtime));
            archive_write_header(a, e);
            if (!m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
            archive_entry_free(e);
        }
        archive_write_close(a);
        archive_write_free(a);
        return read_file(path);
    }

  private:
    struct Member {
        std::string path, data;
        int64_t mtime;
        bool directory;
        int64_t sparse_size = -1;
        unsigned type = AE_IFREG;
        std::string hardlink = "", symlink = "";
        unsigned links = 0;
        int64_t inode = 0;
    };
    VolumeFormat format_;
    std::vector<Member> members_;
};

inline VolumeBuilder volume(VolumeFormat format) {
    return VolumeBuilder(format);
}

// Runs a built program of the tree (out/NAME) with `args` (argv[0] is NAME), extra environment
// entries and a working directory; returns its exit status and what it wrote to stdout and stderr.
struct RunResult {
    int status = -1;
    std::string output;
};
#ifdef _WIN32
// One argument as the C runtime's parser of a command line reads it back.
inline std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}
#endif

// The same for a program given by its path.
inline RunResult run_executable(const std::string& program, const std::string& name,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& environment, const std::string& cwd) {
    std::string log = cwd + "/.run-output";
#ifdef _WIN32
    std::wstring command = quoted(wide(name));
    for (const std::string& arg : args) command += L" " + quoted(wide(arg));
    // The child's environment: this one's, with the entries given in place of their names.
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* at = block; *at != 0; at += wcslen(at) + 1) entries.emplace_back(at);
        FreeEnvironmentStringsW(block);
    }
    for (const std::string& entry : environment) {
        std::wstring given = wide(entry);
        std::wstring key = given.substr(0, given.find(L'=') + 1);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& e) {
                                         return _wcsnicmp(e.c_str(), key.c_str(), key.size()) == 0;
                                     }),
                      entries.end());
        entries.push_back(given);
    }
    std::wstring block;
    for (const std::wstring& entry : entries) block += entry + L'\0';
    block += L'\0';
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileW(wide(log).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                              CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION process{};
    RunResult result;
    if (CreateProcessW(wide(program).c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), wide(cwd).c_str(), &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(file);
    // what the program wrote in the C runtime's text mode, line ends as on the other hosts
    result.output = read_file(log);
    for (size_t at; (at = result.output.find("\r\n")) != std::string::npos;) result.output.erase(at, 1);
    std::filesystem::remove(path_of(log));
    return result;
#else
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(name.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = read_file(log);
    unlink(log.c_str());
    return result;
#endif
}

inline RunResult run_program(const std::string& name, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment, const std::string& cwd) {
    const char* out = std::getenv("QUARVEL_OUT");
#ifdef _WIN32
    const std::string program = std::string(out != nullptr ? out : ".") + "\\" + name + ".exe";
#else
    const std::string program = std::string(out != nullptr ? out : ".") + "/" + name;
#endif
    return run_executable(program, name, args, environment, cwd);
}

}  // namespace test
