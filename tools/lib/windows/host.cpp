#include "tools/lib/host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "tools/lib/windows/wide.h"

// msvcrt's own parse of the command line, in UTF-16: the same arguments as argv, whole.
struct StartupInfo {
    int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand,
                              StartupInfo* info);

namespace tools::host {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string narrow(const wchar_t* text, int length) {
    if (length < 0) length = static_cast<int>(wcslen(text));
    if (length == 0) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), bytes, nullptr, nullptr);
    return result;
}

std::string system_error_text(DWORD error) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length > 0 && text != nullptr) result = narrow(text, static_cast<int>(length));
    if (text != nullptr) LocalFree(text);
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' || result.back() == '.')) {
        result.pop_back();
    }
    if (result.empty()) result = "Windows error " + std::to_string(error);
    return result;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    // The sysop's text comes as UTF-8 on the way out as well.
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide_argv = nullptr;
    wchar_t** wide_environment = nullptr;
    StartupInfo info{0};
    if (__wgetmainargs(&count, &wide_argv, &wide_environment, 0, &info) != 0 || count != argc) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide_argv[i]));
    return arguments;
}

bool environment(const char* name, std::string& value) {
    std::wstring wide_name = wide(name);
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (length == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        value.clear();
        return true;
    }
    std::wstring text(length, L'\0');
    length = GetEnvironmentVariableW(wide_name.c_str(), text.data(), length);
    value = narrow(text.c_str(), static_cast<int>(length));
    return true;
}

std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
    return dir + "\\" + name;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    names.clear();
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(wide(join(dir, "*")).c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error = system_error_text(GetLastError());
        return false;
    }
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
        names.push_back(narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

EntryKind entry_kind(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::none;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::other;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
    return EntryKind::file;
}

bool is_directory(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int open_plain_file(const std::string& path, bool& missing, std::string& error) {
    missing = false;
    // Others may go on reading and writing it, as with the door's own opens for reading.
    HANDLE handle =
        CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error = system_error_text(code);
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        error = "it is not a plain file";
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        error = std::strerror(errno);
    }
    return fd;
}

int64_t read_at(int fd, void* buffer, std::size_t count, int64_t offset) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(handle, buffer, static_cast<DWORD>(count), &got, &at)) return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

bool file_size(int fd, int64_t& size) {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &value)) return false;
    size = value.QuadPart;
    return true;
}

bool set_file_size(int fd, int64_t size, std::string& error) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FileEndOfFileInfo, &end,
                                   sizeof end)) {
        return true;
    }
    error = system_error_text(GetLastError());
    return false;
}

void close_file(int fd) {
    _close(fd);
}

std::string absolute_path(const std::string& path) {
    std::wstring wide_path = wide(path);
    DWORD length = GetFullPathNameW(wide_path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return path;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide_path.c_str(), length, full.data(), nullptr);
    return narrow(full.c_str(), static_cast<int>(length));
}

bool change_directory(const std::string& dir, std::string& error) {
    if (SetCurrentDirectoryW(wide(dir).c_str())) return true;
    error = system_error_text(GetLastError());
    return false;
}

bool can_run(const std::string& path) {
    // What CreateProcess starts: a plain file with a program's extension.
    if (entry_kind(path) != EntryKind::file) return false;
    size_t point = path.find_last_of('.');
    if (point == std::string::npos || path.find_first_of("\\/", point) != std::string::npos) return false;
    std::string extension = path.substr(point);
    for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return extension == ".EXE" || extension == ".COM" || extension == ".BAT" || extension == ".CMD";
}

bool can_write_directory(const std::string& dir, std::string& error) {
    // Windows' access rules are the file system's to judge: the one sure test is a file made and
    // taken away again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string probe =
            join(dir, ".QUARVEL-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt));
        HANDLE handle = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            error = system_error_text(GetLastError());
            return false;
        }
    }
    error = "no name was free for a new file";
    return false;
}

int64_t monotonic_ms() {
    return static_cast<int64_t>(GetTickCount64());
}

void sleep_ms(int64_t ms) {
    Sleep(static_cast<DWORD>(ms));
}

}  // namespace tools::host
