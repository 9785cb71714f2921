#include "pc/host/windows/errors.h"

#include <cwchar>

namespace pc::host::windows {

namespace {

HostError kind_of(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return HostError::none;
        case ERROR_FILE_NOT_FOUND:
            return HostError::not_found;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_INVALID_DRIVE:
            return HostError::path_not_found;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return HostError::access_denied;
        case ERROR_TOO_MANY_OPEN_FILES:
            return HostError::too_many_open;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return HostError::no_memory;
        case ERROR_BAD_EXE_FORMAT:
            return HostError::bad_format;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return HostError::disk_full;
        default:
            return HostError::other;
    }
}

}  // namespace

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string narrow(const wchar_t* text, int length) {
    if (length < 0) length = static_cast<int>(std::wcslen(text));
    if (length == 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), bytes, nullptr, nullptr);
    return result;
}

std::string error_text(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result =
        length > 0 && text != nullptr ? narrow(text, static_cast<int>(length)) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' || result.back() == '.')) {
        result.pop_back();
    }
    return result.empty() ? "Windows error " + std::to_string(error) : result;
}

HostFailure failure_from_error(DWORD error) {
    HostFailure failure;
    failure.error = kind_of(error);
    if (error != ERROR_SUCCESS) failure.reason = error_text(error);
    return failure;
}

}  // namespace pc::host::windows
