// The other processes of support/other_node.h on Windows.
//   quarvel-test-node hold PATH MODE       opens the DOS path PATH with the open mode MODE (a
//                                          number) on a machine of its own, writes DOS's answer
//                                          as one byte, and holds the file until its input ends
//   quarvel-test-node log PATH LINE COUNT  appends LINE to the call log at the host path PATH
//                                          COUNT times; exits 0 when every line was written
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/other_node.h"

int main() {
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> argv;
    for (int i = 0; wide != nullptr && i < argc; ++i) {
        const std::u8string argument = std::filesystem::path(wide[i]).u8string();
        argv.emplace_back(argument.begin(), argument.end());
    }
    if (wide != nullptr) LocalFree(wide);

    if (argv.size() == 4 && argv[1] == "hold") {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        pc::test::hold_through_dos(
            argv[2].c_str(), static_cast<uint8_t>(std::atoi(argv[3].c_str())),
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
    if (argv.size() == 5 && argv[1] == "log")
        return pc::test::log_as_a_node(argv[2], argv[3], std::atoi(argv[4].c_str())) ? 0 : 1;
    return 2;
}
