// Standard output and error on Windows: the process's standard handles. A console is the sysop's
// terminal; two handles are the same place when they are one object, one console, or one file by
// its volume and index.
#include "pc/host/standard_streams.h"

#include <windows.h>

#include <cstdint>

#include "pc/host/windows/errors.h"
#include "pc/host/windows/files.h"

namespace pc::host {

namespace {

HANDLE handle_of(StandardStream stream) {
    return GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return usable(handle) && GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

// CompareObjectHandles (Windows 10 on) tells whether two handles are one kernel object, pipes
// and sockets included; where the system has none, only files and consoles are told apart.
bool one_object(HANDLE a, HANDLE b) {
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    static const Compare compare = [] {
        HMODULE base = GetModuleHandleW(L"kernelbase.dll");
        return base ? reinterpret_cast<Compare>(
                          reinterpret_cast<void*>(GetProcAddress(base, "CompareObjectHandles")))
                    : nullptr;
    }();
    return compare != nullptr && compare(a, b) != 0;
}

bool same_place(HANDLE a, HANDLE b) {
    if (!usable(a) || !usable(b)) return false;
    if (a == b) return true;
    // a process has one console: its output handles all write to it
    if (is_console(a) && is_console(b)) return true;
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    if (GetFileType(a) == FILE_TYPE_DISK && GetFileType(b) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second))
        return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
               first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
    return one_object(a, b);
}

}  // namespace

bool stream_is_open(StandardStream stream) {
    const HANDLE handle = handle_of(stream);
    if (!usable(handle)) return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

bool stream_is_terminal(StandardStream stream) {
    return is_console(handle_of(stream));
}

const char* terminal_noun() {
    return "console";
}

bool line_writes_to(const LineSetting& setting, StandardStream stream) {
    switch (setting.kind) {
        case LineSetting::Kind::stdio:
            return stream == StandardStream::output ||
                   same_place(handle_of(stream), handle_of(StandardStream::output));
        case LineSetting::Kind::socket:
            // socket:N names the SOCKET by its number
            return same_place(handle_of(stream),
                              reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(setting.fd)));
        default:
            return false;
    }
}

std::shared_ptr<HostOutput> standard_error_output() {
    return std::make_shared<windows::HandleOutput>(handle_of(StandardStream::error));
}

std::string default_shell() {
    // the host's own; set empty, it turns the sysop's shell off, as on every host
    wchar_t comspec[32768];
    SetLastError(ERROR_SUCCESS);
    const DWORD set = GetEnvironmentVariableW(L"COMSPEC", comspec, 32768);
    if (set > 0 && set < 32768) return windows::narrow(comspec, static_cast<int>(set));
    if (set == 0 && GetLastError() == ERROR_SUCCESS) return std::string();
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return "C:\\Windows\\System32\\cmd.exe";
    return windows::narrow(system, static_cast<int>(length)) + "\\cmd.exe";
}

bool comspec_is_a_host_path() {
    return true;
}

}  // namespace pc::host
