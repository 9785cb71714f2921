// UTF-8 to the UTF-16 of the Win32 calls and back, and the system's own words for an error.
#pragma once

#include <windows.h>

#include <string>

namespace tools::host {

std::wstring wide(const std::string& text);
std::string narrow(const wchar_t* text, int length = -1);
// FormatMessage's text for a Win32 error (GetLastError), without its line end.
std::string system_error_text(DWORD error);

}  // namespace tools::host
