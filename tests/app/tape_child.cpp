// The test binary as a stand-in TAPE.EXE: when the door starts it, it records the argument vector
// it was given, exactly as the host handed it over (the kernel's on POSIX; on Windows the command
// line split as the C runtime splits it), and ends with the status the test chose.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/scratch.h"
#include "tests/app/door_fixture.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <shellapi.h>
#endif

namespace {

// Each argument followed by a newline.
std::string argument_lines() {
    std::string lines;
#ifdef _WIN32
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        const std::u8string argument = std::filesystem::path(argv[i]).u8string();
        lines.append(argument.begin(), argument.end());
        lines += '\n';
    }
    if (argv != nullptr) LocalFree(argv);
#else
    std::FILE* cmdline = std::fopen("/proc/self/cmdline", "rb");
    if (cmdline == nullptr) std::_Exit(120);
    for (int c; (c = std::fgetc(cmdline)) != EOF;) lines += static_cast<char>(c == 0 ? '\n' : c);
    std::fclose(cmdline);
#endif
    return lines;
}

// Runs before any test: only a child started by the door has the variable.
[[maybe_unused]] const bool recorded_as_child = [] {
    const char* argv_file = std::getenv("QUARVEL_TEST_ARGV_FILE");
    if (argv_file == nullptr || argv_file[0] == '\0') return false;
    std::FILE* out = std::fopen(argv_file, "wb");
    if (out == nullptr) std::_Exit(120);
    const std::string lines = argument_lines();
    std::fwrite(lines.data(), 1, lines.size(), out);
    std::fclose(out);
    std::fputs("TAPE: restoring\n", stdout);
    std::fflush(stdout);
    // a tape that takes its time: the door waits for it while the call goes on
    if (const char* sleep_ms = std::getenv("QUARVEL_TEST_TAPE_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep_ms)));
    const char* status = std::getenv("QUARVEL_TEST_EXIT_STATUS");
    std::_Exit(status != nullptr ? std::atoi(status) : 0);
}();

}  // namespace

namespace door_test {

// A link to this program on POSIX; a copy on Windows, where a link needs the right to make one.
void install_recording_tape_program(const std::string& path) {
    const std::filesystem::path at = pc::test::host_path(path);
    std::filesystem::create_directories(at.parent_path());
    std::error_code ignored;
    std::filesystem::remove(at, ignored);
#ifdef _WIN32
    std::filesystem::copy_file(pc::test::host_path(pc::test::test_program_path()), at);
#else
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), at);
#endif
}

}  // namespace door_test
