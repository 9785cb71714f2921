// The DOS path rules' needs on Win32: UTF-16 to the system, UTF-8 with '/' to the rules.
#include "pc/dos_path_host.h"

#include <windows.h>

#include <cwchar>

namespace pc::dos_path_host {

namespace {

std::wstring to_wide(const std::string& text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string to_utf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), bytes, nullptr, nullptr);
    for (char& c : result) {
        if (c == '\\') c = '/';
    }
    return result;
}

// "C:" alone is the drive's current directory to Windows; its root is "C:/".
std::wstring host_name(const std::string& path) {
    if (path.size() == 2 && path[1] == ':') return to_wide(path + "/");
    return to_wide(path.empty() ? "/" : path);
}

}  // namespace

bool environment(const char* name, std::string& value) {
    wchar_t buffer[1024];
    DWORD length = GetEnvironmentVariableW(to_wide(name).c_str(), buffer, 1024);
    if (length == 0 || length >= 1024) return false;
    value = to_utf8(buffer, static_cast<int>(length));
    return true;
}

// A drive's directory as the host names it in full. An unmapped C: is the host's C: drive.
std::string drive_directory(const std::string& dir) {
    const std::string given = dir == "/" ? "C:" : dir;
    std::wstring wide = to_wide(given);
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) return given;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    return to_utf8(full.c_str(), static_cast<int>(length));
}

std::string working_directory() {
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(length, L'\0');
    length = GetCurrentDirectoryW(length, buffer.data());
    std::string cwd = to_utf8(buffer.c_str(), static_cast<int>(length));
    while (cwd.size() > 1 && cwd.back() == '/') cwd.pop_back();
    return cwd;
}

bool is_directory(const std::string& path) {
    DWORD attributes = GetFileAttributesW(host_name(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool entry_exists(const std::string& path) {
    return GetFileAttributesW(host_name(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(to_wide((dir.empty() ? std::string() : dir) + "/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        names.push_back(to_utf8(found.cFileName, static_cast<int>(wcslen(found.cFileName))));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

std::string host_form(std::string path) {
    if (path.size() == 2 && path[1] == ':') path += '/';
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

}  // namespace pc::dos_path_host
