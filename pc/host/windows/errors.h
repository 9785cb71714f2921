// A Win32 error (GetLastError) in the kinds the machine tells apart, with the system's own words
// for it; and the UTF-8 and UTF-16 of paths.
#pragma once

#include <windows.h>

#include <string>

#include "pc/host_error.h"

namespace pc::host::windows {

HostFailure failure_from_error(DWORD error);
std::string error_text(DWORD error);

std::wstring wide(const std::string& text);
std::string narrow(const wchar_t* text, int length = -1);

}  // namespace pc::host::windows
