// A small real program for the tests of child programs on Windows.
//   quarvel-windows-child hello CODE   writes "hello" and a line end, exits with CODE
//   quarvel-windows-child argv ...     writes its whole argument vector, each argument followed by
//                                      a NUL byte, and exits 0
//   quarvel-windows-child cat          copies its input to its output until the input ends
//   quarvel-windows-child stay         writes "ready", then waits for ever, heedless of its pipes
//   quarvel-windows-child wait         writes "ready", then waits for ever (a Ctrl-Break ends it)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "hello") == 0) {
        std::fputs("hello\n", stdout);
        std::fflush(stdout);
        return std::atoi(argv[2]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "argv") == 0) {
        for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
        std::fflush(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "cat") == 0) {
        char buffer[256];
        DWORD n = 0;
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            DWORD written = 0;
            if (!WriteFile(out, buffer, n, &written, nullptr)) return 3;
        }
        return 0;
    }
    if (argc >= 2 && (std::strcmp(argv[1], "stay") == 0 || std::strcmp(argv[1], "wait") == 0)) {
        if (std::strcmp(argv[1], "stay") == 0) SetConsoleCtrlHandler(nullptr, TRUE);
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        for (;;) Sleep(1000);
    }
    return 2;
}
