// The other process of DosHolder on Windows.
//   quarvel-test-dos-holder PATH MODE   opens the DOS path PATH with the open mode MODE (a number)
//                                       on a machine of its own, writes DOS's answer as one byte,
//                                       and holds the file until its input ends
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "support/dos_holder.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) return 2;
    // the path in UTF-8, as the machine takes it
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
    std::string path(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, path.data(), size, nullptr, nullptr);
    path.resize(std::strlen(path.c_str()));
    const auto open_mode = static_cast<uint8_t>(std::wcstol(argv[2], nullptr, 10));
    LocalFree(argv);

    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    pc::test::hold_through_dos(
        path.c_str(), open_mode,
        [&](char result) {
            DWORD put = 0;
            WriteFile(out, &result, 1, &put, nullptr);
        },
        [&] {
            char byte;
            DWORD got = 0;
            while (ReadFile(in, &byte, 1, &got, nullptr) && got > 0) {
            }
        });
    return 0;
}
