// The staged file on Windows: a hidden PREFIX-XXXXXX file that no one else may open while it is
// filled (no sharing at all), marked for deletion until it is placed, so that the system itself
// takes it away when the program ends early, however it ends. It is renamed into place through
// its own handle, so it is never closed, and never open to anyone else, before it has its name.
#include "tools/lib/staged_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "tools/lib/host.h"
#include "tools/lib/windows/wide.h"

namespace tools {

namespace {

constexpr int stand_in_suffix = 7;  // "-XXXXXX"

bool stand_in_name(const std::string& name, const char* prefix) {
    size_t length = std::strlen(prefix);
    return name.size() == length + stand_in_suffix && name.compare(0, length, prefix) == 0 &&
           name[length] == '-';
}

std::string random_stand_in(const std::string& dir, const std::string& prefix) {
    static std::mt19937 generator{std::random_device{}()};
    // one case only: Windows' names are the same in either
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = prefix + "-";
    for (int i = 1; i < stand_in_suffix; ++i) name += letters[generator() % (sizeof letters - 1)];
    return host::join(dir, name);
}

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool mark_for_deletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Renames the open file to `target`; the Win32 error, or 0.
DWORD rename_open_file(HANDLE handle, const std::string& target, bool replace) {
    std::wstring name = host::wide(host::absolute_path(target));
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.c_str(), name.size() * sizeof(wchar_t));
    if (SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())))
        return 0;
    return GetLastError();
}

void show(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return;
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

StagedFile::~StagedFile() {
    if (fd_ >= 0) _close(fd_);  // a file still marked goes with its last handle
}

void StagedFile::forget_name() {
    path_.clear();
}

bool StagedFile::create(const std::string& dir, const char* prefix, std::string& message) {
    dir_ = dir;
    prefix_ = prefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = random_stand_in(dir, prefix);
        HANDLE handle =
            CreateFileW(host::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            message = "cannot create a file in " + dir + ": " + host::system_error_text(error);
            return false;
        }
        if (!mark_for_deletion(handle, true)) {
            message = "cannot create a file in " + dir + ": " + host::system_error_text(GetLastError());
            CloseHandle(handle);
            DeleteFileW(host::wide(path).c_str());
            return false;
        }
        fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd_ < 0) {
            message = "cannot create a file in " + dir + ": " + std::strerror(errno);
            CloseHandle(handle);
            return false;
        }
        path_ = path;
        return true;
    }
    message = "cannot create a file in " + dir;
    return false;
}

bool StagedFile::finish(bool has_mtime, int64_t mtime, std::string& message) {
    HANDLE handle = handle_of(fd_);
    if (has_mtime) {
        // FILETIME counts 100 ns from 1601
        ULARGE_INTEGER ticks{};
        ticks.QuadPart = (static_cast<uint64_t>(mtime) + 11'644'473'600ULL) * 10'000'000ULL;
        FILETIME written{ticks.LowPart, ticks.HighPart};
        SetFileTime(handle, nullptr, nullptr, &written);
    }
    if (!FlushFileBuffers(handle)) {
        message = "cannot write the file: " + host::system_error_text(GetLastError());
        return false;
    }
    return true;
}

StagedFile::Placement StagedFile::link_as(const std::string& target, std::string& error) {
    HANDLE handle = handle_of(fd_);
    // A file marked for deletion cannot be renamed; the mark comes back if the name is taken.
    if (!mark_for_deletion(handle, false)) {
        error = host::system_error_text(GetLastError());
        return Placement::failed;
    }
    DWORD result = rename_open_file(handle, target, false);
    if (result != 0) {
        mark_for_deletion(handle, true);
        if (result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS) return Placement::exists;
        error = host::system_error_text(result);
        return Placement::failed;
    }
    show(handle);
    forget_name();
    return Placement::done;
}

bool StagedFile::replace(const std::string& target, std::string& error) {
    HANDLE handle = handle_of(fd_);
    if (!mark_for_deletion(handle, false)) {
        error = host::system_error_text(GetLastError());
        return false;
    }
    DWORD result = rename_open_file(handle, target, true);
    if (result != 0) {
        mark_for_deletion(handle, true);
        error = host::system_error_text(result);
        return false;
    }
    show(handle);
    forget_name();
    return true;
}

void remove_stale_staged_files(const std::string& dir, const char* prefix) {
    std::vector<std::string> names;
    std::string ignored;
    if (!host::list_directory(dir, names, ignored)) return;
    for (const std::string& name : names) {
        if (!stand_in_name(name, prefix)) continue;
        // Held by a running restore or catalogue, which shares it with no one: theirs. Free: its
        // program ended in a way that left it (the system lost power, say).
        HANDLE handle = CreateFileW(host::wide(host::join(dir, name)).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(handle, &info) &&
            !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            mark_for_deletion(handle, true);
        }
        CloseHandle(handle);
    }
}

void install_cleanup_handlers() {
    // Nothing to install: the file being filled is marked for deletion until it is placed, and
    // the system deletes it when the program ends, by a console control event (Ctrl-C,
    // Ctrl-Break, the window closed), by TerminateProcess or by a crash alike.
}

}  // namespace tools
