// The stdio line on a console, under wine in a real terminal: scripts/wine-tests runs this program
// (test_*_terminal) in a tmux window, since wine gives a program a console only when its input and
// output are a terminal, and types there the keys it asks for.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/host/line/stdio_line.h"
#include "pc/waiter.h"

namespace pc {
namespace {

constexpr int deadline_ms = 20'000;

int64_t monotonic_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Asks the runner to type keys into the terminal ("TYPE: a Up", tmux's names) or to capture it.
void ask(const std::string& what) {
    const char* asks = std::getenv("QUARVEL_TERMINAL_ASKS");
    ASSERT_NE(asks, nullptr) << "scripts/wine-tests runs this program";
    FILE* file = std::fopen(asks, "a");
    ASSERT_NE(file, nullptr) << asks;
    std::fprintf(file, "%s\n", what.c_str());
    std::fclose(file);
}

// What the terminal's window shows now, as the runner captures it.
std::string screen() {
    const std::string path = std::string(std::getenv("QUARVEL_TERMINAL_ASKS")) + ".screen";
    std::remove(path.c_str());
    ask("CAPTURE");
    const int64_t give_up = monotonic_ms() + deadline_ms;
    while (monotonic_ms() < give_up) {
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            std::string text;
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
            std::fclose(file);
            return text;
        }
        Sleep(20);
    }
    return "(no capture)";
}

std::string receive_exactly(Line& line, std::size_t count) {
    std::string got;
    const int64_t give_up = monotonic_ms() + deadline_ms;
    line.poll_host();
    while (got.size() < count && monotonic_ms() < give_up) {
        uint8_t byte = 0;
        while (line.receive(byte)) got += static_cast<char>(byte);
        host_waiter().wait_for(line.wait_source(), 20'000'000);
        line.poll_host();
    }
    return got;
}

TEST(windows_console_line, keys_arrive_as_typed_unechoed_and_the_console_gets_its_modes_back) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD input_before = 0, output_before = 0;
    ASSERT_TRUE(GetConsoleMode(input, &input_before)) << "standard input is no console";
    ASSERT_TRUE(GetConsoleMode(output, &output_before)) << "standard output is no console";
    ASSERT_TRUE(is_terminal(standard_input()));
    {
        auto line = make_stdio_line(StreamOptions{});
        DWORD input_now = 0;
        ASSERT_TRUE(GetConsoleMode(input, &input_now));
        EXPECT_EQ(input_now & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), 0u);

        // each key as it is typed, no Enter needed; a cursor key as a terminal sends it
        ask("TYPE: d o o r Up");
        EXPECT_EQ(receive_exactly(*line, 7), "door\x1b[A");
        EXPECT_EQ(screen().find("door"), std::string::npos) << "the console echoed the keys";

        for (char c : std::string("QUARVEL ON THE LINE\r\n")) line->transmit(static_cast<uint8_t>(c));
        line->poll_host();
        const int64_t give_up = monotonic_ms() + deadline_ms;
        std::string shown;
        while ((shown = screen()).find("QUARVEL ON THE LINE") == std::string::npos &&
               monotonic_ms() < give_up)
            line->poll_host();
        EXPECT_NE(shown.find("QUARVEL ON THE LINE"), std::string::npos) << shown;
    }
    DWORD input_after = 0, output_after = 0;
    GetConsoleMode(input, &input_after);
    GetConsoleMode(output, &output_after);
    EXPECT_EQ(input_after, input_before);
    EXPECT_EQ(output_after, output_before);
}

}  // namespace
}  // namespace pc
