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

std::string native_path(const std::string& path) {
    std::string native = path.size() == 2 && path[1] == ':' ? path + "\\" : path;
    for (char& c : native) {
        if (c == '/') c = '\\';
    }
    return native;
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
        // a directory refuses an open for reading: it is not a file, whatever Windows calls it
        error = entry_kind(path) == EntryKind::directory ? "it is not a plain file" : system_error_text(code);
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

namespace {

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;
}

void civil_from_days(int64_t days, int64_t& year, int& month, int& day) {
    days += 719'468;
    const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const int64_t day_of_era = days - era * 146'097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t shifted_month = (5 * day_of_year + 2) / 153;
    day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    year = year_of_era + era * 400 + (month <= 2);
}

}  // namespace

bool local_time(int64_t t, std::tm& local) {
    // msvcrt converts the years 1970 to 3000 only; beyond them the zone's offset at the nearest
    // end of that range is the best there is.
    constexpr int64_t first = 86'400, last = 32'503'593'599;  // 1970-01-02, 3000-12-30 23:59:59 UTC
    const std::time_t nearest = static_cast<std::time_t>(t < first ? first : t > last ? last : t);
    std::tm zone{};
    if (localtime_r(&nearest, &zone) == nullptr) return false;
    if (nearest == t) {
        local = zone;
        return true;
    }
    const int64_t zone_seconds =
        days_from_civil(1900LL + zone.tm_year, zone.tm_mon + 1, zone.tm_mday) * 86'400 + zone.tm_hour * 3600 +
        zone.tm_min * 60 + zone.tm_sec;
    if (t > INT64_MAX / 2 || t < INT64_MIN / 2) return false;
    const int64_t shifted = t + (zone_seconds - nearest);
    int64_t days = shifted / 86'400, seconds = shifted % 86'400;
    if (seconds < 0) {
        seconds += 86'400;
        --days;
    }
    int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(days, year, month, day);
    if (year - 1900 < INT32_MIN || year - 1900 > INT32_MAX) return false;
    local = std::tm{};
    local.tm_year = static_cast<int>(year - 1900);
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = static_cast<int>(seconds / 3600);
    local.tm_min = static_cast<int>(seconds % 3600 / 60);
    local.tm_sec = static_cast<int>(seconds % 60);
    return true;
}

int64_t monotonic_ms() {
    return static_cast<int64_t>(GetTickCount64());
}

void sleep_ms(int64_t ms) {
    Sleep(static_cast<DWORD>(ms));
}

}  // namespace tools::host
