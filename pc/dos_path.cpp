// DOS paths on the host: drive letters name host directories, both slashes separate, and every
// component is found without regard to case, so a door that opens "quarvel.cfg" finds QUARVEL.CFG.
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/dos_kernel.h"

namespace pc {
namespace {

// What the rules below ask of the host. Host paths use '/' between components here; on Windows
// they are handed back with its own '\'.
#ifdef _WIN32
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

bool host_environment(const char* name, std::string& value) {
    wchar_t buffer[1024];
    DWORD length = GetEnvironmentVariableW(to_wide(name).c_str(), buffer, 1024);
    if (length == 0 || length >= 1024) return false;
    value = to_utf8(buffer, static_cast<int>(length));
    return true;
}

// A drive's directory as the host names it in full. An unmapped C: is the host's C: drive.
std::string host_drive_directory(const std::string& dir) {
    const std::string given = dir == "/" ? "C:" : dir;
    std::wstring wide = to_wide(given);
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) return given;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    return to_utf8(full.c_str(), static_cast<int>(length));
}

std::string host_working_directory() {
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(length, L'\0');
    length = GetCurrentDirectoryW(length, buffer.data());
    std::string cwd = to_utf8(buffer.c_str(), static_cast<int>(length));
    while (cwd.size() > 1 && cwd.back() == '/') cwd.pop_back();
    return cwd;
}

bool host_is_directory(const std::string& path) {
    DWORD attributes = GetFileAttributesW(host_name(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool host_entry_exists(const std::string& path) {
    return GetFileAttributesW(host_name(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool host_list_directory(const std::string& dir, std::vector<std::string>& names) {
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
#else
bool host_environment(const char* name, std::string& value) {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    value = text;
    return true;
}

// getcwd names the real directory, so a drive given through a symbolic link is taken where it
// really lies; otherwise a door started on it would not find itself on that drive.
std::string host_drive_directory(const std::string& dir) {
    std::string root = dir;
    if (char* real = realpath(dir.c_str(), nullptr)) {
        root = real;
        std::free(real);
    }
    return root;
}

std::string host_working_directory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool host_is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.empty() ? "/" : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool host_entry_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool host_list_directory(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
    if (d == nullptr) return false;
    while (const dirent* entry = readdir(d)) names.emplace_back(entry->d_name);
    closedir(d);
    return true;
}

std::string host_form(std::string path) {
    return path.empty() ? "/" : path;
}
#endif

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

char fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(const char* a, const std::string& b) {
    std::size_t i = 0;
    for (; a[i] != '\0' && i < b.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return a[i] == '\0' && i == b.size();
}

// The host directory behind a drive, without a trailing slash ("" is the host root). False for a
// drive that is not mapped.
bool drive_root(char letter, std::string& root) {
    const char name[] = {'Q', 'U', 'A', 'R', 'V', 'E', 'L', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
    std::string dir;
    if (!host_environment(name, dir) || dir.empty()) {
        if (letter != 'C') return false;
        dir = "/";
    }
    root = host_drive_directory(dir);
    while (!root.empty() && root.back() == '/') root.pop_back();
    return true;
}

std::string working_directory() {
    return host_working_directory();
}

bool lies_within(const std::string& path, const std::string& root) {
    if (root.empty()) return true;
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// The current drive is the one whose directory holds the working directory (the deepest such),
// C: when none does: a board that maps D: to its own directory and starts the door there has D:
// as the drive of "\".
char current_drive(const std::string& cwd) {
    char best = 'C';
    std::size_t best_length = 0;
    bool found = false;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string root;
        if (!drive_root(letter, root) || !lies_within(cwd, root)) continue;
        if (!found || root.size() > best_length || (root.size() == best_length && letter == 'C')) {
            best = letter;
            best_length = root.size();
            found = true;
        }
    }
    return best;
}

bool is_directory(const std::string& path) {
    return host_is_directory(path);
}

// The entry of `dir` that spells `name`: the exact spelling when it exists, else the first entry
// (in byte order, so the choice never depends on the directory's order) that matches without
// regard to case. Empty when none does.
std::string find_entry(const std::string& dir, const std::string& name) {
    if (host_entry_exists(dir + "/" + name)) return name;
    std::vector<std::string> names;
    if (!host_list_directory(dir, names)) return {};
    std::string best;
    for (const std::string& entry : names) {
        if (!same_name(entry.c_str(), name)) continue;
        if (best.empty() || entry < best) best = entry;
    }
    return best;
}

// Splits a host path below `floor` into its components.
std::vector<std::string> components_below(const std::string& path, const std::string& floor) {
    std::vector<std::string> parts;
    const std::string below = path.substr(floor.size());
    for (std::size_t at = 0; at < below.size();) {
        std::size_t next = below.find('/', at + 1);
        if (next == std::string::npos) next = below.size();
        if (next > at + 1) parts.push_back(below.substr(at + 1, next - at - 1));
        at = next;
    }
    return parts;
}

}  // namespace

int dos_resolve_path(const char* dos_path, std::string& host_path) {
    if (dos_path == nullptr || dos_path[0] == '\0') return dos::error::file_not_found;
    const std::string cwd = working_directory();
    const char* p = dos_path;

    char drive = current_drive(cwd);
    bool explicit_drive = false;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
        drive = fold(p[0]);
        explicit_drive = true;
        p += 2;
    }
    std::string root;
    if (!drive_root(drive, root)) return dos::error::path_not_found;

    // `floor` is where ".." stops (DOS has nothing above a drive's root); `parts` are the
    // components below it, already spelled as on the host.
    std::string floor = root;
    std::vector<std::string> parts;
    if (!is_separator(*p)) {
        if (lies_within(cwd, root)) {
            parts = components_below(cwd, root);
        } else if (!explicit_drive) {
            // The door's files live in its working directory even when no drive holds it; ".."
            // then stops there, so a relative path never climbs into the host's directories
            // outside the drives.
            floor = cwd;
            while (!floor.empty() && floor.back() == '/') floor.pop_back();
        }
        // else "D:NAME" with the working directory elsewhere: D:'s own current directory is
        // its root, since nothing here changes it.
    }

    auto directory = [&] {
        std::string dir = floor;
        for (const std::string& part : parts) dir += "/" + part;
        return dir;
    };
    while (*p != '\0') {
        while (is_separator(*p)) ++p;
        const char* start = p;
        while (*p != '\0' && !is_separator(*p)) ++p;
        if (p == start) break;
        const std::string name(start, p);
        if (name == ".") continue;
        if (name == "..") {
            if (parts.empty()) return dos::error::path_not_found;
            parts.pop_back();
            continue;
        }
        const char* rest = p;
        while (is_separator(*rest)) ++rest;
        const bool last = *rest == '\0';
        const std::string dir = directory();
        if (!is_directory(dir)) return dos::error::path_not_found;
        std::string found = find_entry(dir, name);
        if (found.empty()) {
            if (!last) return dos::error::path_not_found;
            found = name;  // a file about to be created keeps its spelling
        }
        parts.push_back(found);
    }
    host_path = host_form(directory());
    return 0;
}

}  // namespace pc
