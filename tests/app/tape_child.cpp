// The test binary as a stand-in TAPE.EXE: when the door starts it, it records the argument vector
// it was given, exactly as the kernel handed it over, and ends with the status the test chose.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/app/door_fixture.h"

namespace {

// Runs before any test: only a child started by the door has the variable.
[[maybe_unused]] const bool recorded_as_child = [] {
    const char* argv_file = std::getenv("QUARVEL_TEST_ARGV_FILE");
    if (argv_file == nullptr) return false;
    std::FILE* cmdline = std::fopen("/proc/self/cmdline", "rb");
    std::FILE* out = std::fopen(argv_file, "wb");
    if (cmdline == nullptr || out == nullptr) _exit(120);
    for (int c; (c = std::fgetc(cmdline)) != EOF;) std::fputc(c == 0 ? '\n' : c, out);
    std::fclose(cmdline);
    std::fclose(out);
    std::fputs("TAPE: restoring\n", stdout);
    std::fflush(stdout);
    // a tape that takes its time: the door waits for it while the call goes on
    if (const char* sleep_ms = std::getenv("QUARVEL_TEST_TAPE_SLEEP_MS")) usleep(std::atoi(sleep_ms) * 1000u);
    const char* status = std::getenv("QUARVEL_TEST_EXIT_STATUS");
    _exit(status != nullptr ? std::atoi(status) : 0);
}();

}  // namespace

namespace door_test {

void install_recording_tape_program(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), path);
}

}  // namespace door_test
