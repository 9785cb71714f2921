#include "pc/host/windows/files.h"

#include <cwchar>
#include <set>
#include <vector>

#include "pc/host/windows/errors.h"

namespace pc::host::windows {

namespace {

HostFailure not_a_file() {
    return {HostError::access_denied, "not a regular file"};
}

// The path the machine works with: UTF-8, '/' between components, no "\\?\" prefix.
std::string machine_path(std::wstring path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        path = L"\\\\" + path.substr(8);
    } else if (path.rfind(L"\\\\?\\", 0) == 0) {
        path = path.substr(4);
    }
    std::string text = narrow(path.c_str(), static_cast<int>(path.size()));
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

DWORD attributes_of(const std::string& path) {
    return GetFileAttributesW(win32_path(path).c_str());
}

class WindowsFile final : public HostFile {
  public:
    WindowsFile(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) : handle_(handle) {
        identity_ = {info.dwVolumeSerialNumber,
                     (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }
    ~WindowsFile() override { CloseHandle(handle_); }
    WindowsFile(const WindowsFile&) = delete;
    WindowsFile& operator=(const WindowsFile&) = delete;

    int64_t read(void* buffer, std::size_t size) override {
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &got, nullptr)) {
            return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
        }
        return got;
    }

    int64_t write(const void* data, std::size_t size, HostFailure& failure) override {
        DWORD put = 0;
        if (!WriteFile(handle_, data, static_cast<DWORD>(size), &put, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return 0;
            failure = failure_from_error(error);
            return -1;
        }
        return put;
    }

    int64_t position() override { return move(0, FILE_CURRENT); }
    int64_t set_position(int64_t offset) override { return move(offset, FILE_BEGIN); }
    int64_t size() override {
        LARGE_INTEGER value{};
        return GetFileSizeEx(handle_, &value) ? value.QuadPart : -1;
    }
    bool truncate(int64_t length) override {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = length;
        return SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end) != 0;
    }

    bool lock_shared(int64_t offset) override {
        if (!lock(offset, false)) return false;
        held_.insert(offset);
        return true;
    }
    void unlock(int64_t offset) override {
        if (held_.erase(offset) > 0) release(offset);
    }
    bool locked_elsewhere(int64_t offset) override {
        // A lock of our own on the byte hides everyone else's from an exclusive probe: it is let
        // go for the probe and taken again at once. (For that moment another process could find
        // the byte free; POSIX's record locks tell it without the gap.)
        const bool ours = held_.count(offset) > 0;
        if (ours) release(offset);
        const bool free = lock(offset, true);
        if (free) release(offset);
        if (ours && !lock(offset, false)) held_.erase(offset);
        return !free;
    }

  private:
    int64_t move(int64_t offset, DWORD from) {
        LARGE_INTEGER distance{}, now{};
        distance.QuadPart = offset;
        return SetFilePointerEx(handle_, distance, &now, from) ? now.QuadPart : -1;
    }
    bool lock(int64_t offset, bool exclusive) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
        const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        return LockFileEx(handle_, flags, 0, 1, 0, &at) != 0;
    }
    void release(int64_t offset) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
        UnlockFileEx(handle_, 0, 1, 0, &at);
    }

    HANDLE handle_;
    std::set<int64_t> held_;  // the bytes this open holds a shared lock on
};

// Opens `path` only if it is a plain file on a disk: the path is looked at first, so that nothing
// else (a directory, a device, a pipe) is opened at all, and the open handle again.
HANDLE open_plain(const std::string& path, DWORD access, DWORD disposition, BY_HANDLE_FILE_INFORMATION& info,
                  HostFailure& failure) {
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (disposition == OPEN_EXISTING || GetLastError() != ERROR_FILE_NOT_FOUND) {
            failure = failure_from_error(GetLastError());
            return INVALID_HANDLE_VALUE;
        }
    } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        failure = not_a_file();
        return INVALID_HANDLE_VALUE;
    }
    // DOS's sharing modes are the machine's, kept with byte locks: Windows' own sharing is left
    // open to every other program, as on the other hosts.
    HANDLE handle =
        CreateFileW(win32_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = failure_from_error(GetLastError());
        return handle;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        failure = not_a_file();
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

class WindowsFiles final : public HostFiles {
  public:
    std::unique_ptr<HostFile> open(const std::string& path, bool read, bool write,
                                   HostFailure& failure) override {
        const DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
        BY_HANDLE_FILE_INFORMATION info{};
        HANDLE handle = open_plain(path, access, OPEN_EXISTING, info, failure);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
        failure = {};
        return std::make_unique<WindowsFile>(handle, info);
    }

    PathKind kind(const std::string& path, bool follow) override {
        const DWORD attributes = attributes_of(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::none;
        if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return PathKind::other;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::directory;
        if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::other;
        return PathKind::file;
    }

    bool list_directory(const std::string& dir, const std::function<void(const char* name)>& each) override {
        std::wstring pattern = win32_path(dir);
        if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileExW((pattern + L"*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) return false;
        do each(narrow(found.cFileName).c_str());
        while (FindNextFileW(search, &found));
        FindClose(search);
        return true;
    }

    bool real_path(const std::string& path, std::string& real) override {
        // "/" is the default of an unmapped C:: the machine's own C: drive.
        const std::wstring given = path == "/" ? std::wstring(L"C:\\") : win32_path(path);
        HANDLE handle = CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        // The final path resolves links and spells every name as the disk does, so the working
        // directory and a drive's directory compare alike.
        std::vector<wchar_t> buffer(MAX_PATH + 1);
        DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
        if (length >= buffer.size()) {
            buffer.resize(length + 1);
            length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
        }
        CloseHandle(handle);
        if (length == 0 || length >= buffer.size()) {
            // no final path here (an old system): the full path as given
            DWORD full =
                GetFullPathNameW(given.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
            if (full == 0 || full >= buffer.size()) return false;
            length = full;
        }
        real = machine_path(std::wstring(buffer.data(), length));
        return true;
    }

    std::string current_directory() override {
        DWORD length = GetCurrentDirectoryW(0, nullptr);
        std::wstring buffer(length, L'\0');
        length = GetCurrentDirectoryW(length, buffer.data());
        std::string cwd = machine_path(std::wstring(buffer.c_str(), length));
        std::string real;
        if (real_path(cwd, real)) cwd = real;
        while (cwd.size() > 3 && cwd.back() == '/') cwd.pop_back();
        return cwd;
    }

    bool append(const std::string& path, const std::string& text, HostFailure& failure) override {
        BY_HANDLE_FILE_INFORMATION info{};
        // FILE_APPEND_DATA alone: every write goes to the end as one piece
        HANDLE handle = open_plain(path, FILE_APPEND_DATA, OPEN_ALWAYS, info, failure);
        if (handle == INVALID_HANDLE_VALUE) return false;
        DWORD put = 0;
        const bool whole = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                           put == text.size();
        if (!whole) failure = failure_from_error(GetLastError());
        CloseHandle(handle);
        return whole;
    }
};

}  // namespace

std::wstring win32_path(const std::string& path) {
    std::string text = path.empty() ? "/" : path;
    if (text.size() == 2 && text[1] == ':') text += '/';
    std::wstring result = wide(text);
    for (wchar_t& c : result) {
        if (c == L'/') c = L'\\';
    }
    return result;
}

bool HandleOutput::write(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(handle_, data, static_cast<DWORD>(size), &put, nullptr) || put == 0) return false;
        data += put;
        size -= put;
    }
    return true;
}

}  // namespace pc::host::windows

namespace pc {

HostFiles& host_files() {
    static host::windows::WindowsFiles files;
    return files;
}

}  // namespace pc
