// The sysop's console on Windows, under wine in a real terminal: scripts/wine-tests runs this
// program (test_*_terminal) in a tmux window, since wine gives a program a console only when its
// input and output are a terminal, and types there the keys it asks for, which wine's console
// turns into key events as Windows' console does the keyboard's. Wine takes the terminal's Ctrl-C
// as the host's SIGINT, a CTRL_C_EVENT for the control handler, where Windows' console gives the
// door a key (its processed input is off): either way the program sees a break.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/bios_keyboard.h"
#include "pc/dos.h"
#include "pc/host/signals.h"
#include "pc/host/windows/bridge/windows_console.h"
#include "pc/host/windows/waiter.h"
#include "pc/host_bridge.h"
#include "pc/host_children.h"
#include "pc/internal.h"
#include "pc/machine.h"

namespace {

using pc::host::windows::WindowsConsole;

int breaks = 0;
void count_break(pc::Regs&) {
    ++breaks;
}

// DOS calls until vector 23h has run `expected` times (or a generous number of calls).
void call_dos_until(int expected) {
    for (int i = 0; i < 100000 && breaks < expected; ++i) pc::dos::get_time();
}

// A child program that keeps what the console hands it.
class RecordingChild final : public pc::HostChild {
  public:
    int64_t read_output(uint8_t*, std::size_t) override { return 0; }
    void write_input(const uint8_t* bytes, std::size_t size) override {
        input.append(reinterpret_cast<const char*>(bytes), size);
    }
    bool ended(pc::ChildExit&) override { return false; }
    void interrupt() override { ++interrupts; }
    void hang_up() override {}
    pc::WaitSource output_source() const override { return {}; }
    pc::WaitSource end_source() const override { return {}; }
    std::string input;
    int interrupts = 0;
};

// Asks the runner to type keys into the terminal ("TYPE: a F1", tmux's names) or to resize it.
void ask(const std::string& what) {
    const char* asks = std::getenv("QUARVEL_TERMINAL_ASKS");
    ASSERT_NE(asks, nullptr) << "scripts/wine-tests runs this program";
    FILE* file = std::fopen(asks, "a");
    ASSERT_NE(file, nullptr) << asks;
    std::fprintf(file, "%s\n", what.c_str());
    std::fclose(file);
}

// The host's signals as HostParts boots them, without the lines' part of the host parts.
class SignalsOnly final : public pc::HostBridge {
  public:
    void boot(const pc::MachineConfig&) override { pc::host::boot_signals(); }
    void shutdown() override { pc::host::shutdown_signals(); }
    bool has_keyboard() const override { return false; }
    void set_child_input(pc::HostChild*) override {}
    void set_running_child(pc::HostChild* child) override { pc::host::set_running_child(child); }
};

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::MachineConfig config;
        config.host = std::make_unique<SignalsOnly>();
        pc::Machine::boot(std::move(config)).set_under_test(true);
        breaks = 0;
        pc::dos::set_vector(0x23, count_break);
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        HANDLE input =
            CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE output =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(input, INVALID_HANDLE_VALUE) << "no console";
        ASSERT_NE(output, INVALID_HANDLE_VALUE) << "no console";
        input_ = input;
        output_ = output;
        GetConsoleMode(input_, &saved_input_mode_);
        GetConsoleMode(output_, &saved_output_mode_);
        console_ = new WindowsConsole(input, output);
        std::string why;
        ASSERT_TRUE(console_->open(why)) << why;
    }
    void TearDown() override { delete console_; }

    // Has the keys typed, and reads them until `last` comes (or 20 s pass): what the console made
    // of them.
    std::vector<uint16_t> type(const char* names, uint16_t last) {
        ask(std::string("TYPE: ") + names);
        std::vector<uint16_t> got;
        auto& waiter = pc::host::windows::waiter();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            FILE* dbg = std::fopen("Z:\\tmp\\s27c-dbg", "a");
            std::fprintf(dbg, "wait\n");
            std::fflush(dbg);
            static HANDLE mine =
                CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
            std::fprintf(dbg, "single %lu\n", WaitForSingleObject(mine, 100));
            std::fflush(dbg);
            HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            HANDLE hs[2] = {mine, ev};
            std::fprintf(dbg, "multi %lu\n", WaitForMultipleObjectsEx(2, hs, FALSE, 100, TRUE));
            std::fflush(dbg);
            const bool r = waiter.wait_for(console_->wait_source(), 100'000'000);
            std::fprintf(dbg, "waited %d\n", r);
            std::fflush(dbg);
            DWORD n = 0;
            GetNumberOfConsoleInputEvents(GetStdHandle(STD_INPUT_HANDLE), &n);
            std::fprintf(dbg, "pending %lu\n", n);
            std::fflush(dbg);
            console_->poll_keys(keyboard_, 0);
            std::fprintf(dbg, "polled\n");
            std::fclose(dbg);
            for (uint16_t key = 0; keyboard_.pop(key);) got.push_back(key);
            if (!got.empty() && got.back() == last) break;
        }
        return got;
    }

    HANDLE input_ = nullptr;  // the console's, which the console closes
    HANDLE output_ = nullptr;
    DWORD saved_input_mode_ = 0;
    DWORD saved_output_mode_ = 0;
    WindowsConsole* console_ = nullptr;
    pc::BiosKeyboard keyboard_;
};

TEST_F(ConsoleTest, takes_the_console_for_vt_output_and_key_events_and_gives_it_back) {
    DWORD in = 0, out = 0;
    ASSERT_TRUE(GetConsoleMode(input_, &in));
    ASSERT_TRUE(GetConsoleMode(output_, &out));
    EXPECT_EQ(in & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_QUICK_EDIT_MODE),
              0u)
        << std::hex << in;
    EXPECT_NE(in & ENABLE_WINDOW_INPUT, 0u) << std::hex << in;
    EXPECT_NE(out & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u) << std::hex << out;
    console_->restore();
    ASSERT_TRUE(GetConsoleMode(input_, &in));
    ASSERT_TRUE(GetConsoleMode(output_, &out));
    EXPECT_EQ(in, saved_input_mode_);
    EXPECT_EQ(out, saved_output_mode_);
}

TEST_F(ConsoleTest, keys_typed_wake_the_waiter_and_become_pc_keystrokes) {
    EXPECT_FALSE(pc::host::windows::waiter().wait_for(console_->wait_source(), 0)) << "nothing typed yet";
    EXPECT_EQ(type("a F1 M-x S-F10 C-Left Up C-a Enter BSpace q", 0x1071),
              (std::vector<uint16_t>{0x1E61, 0x3B00, 0x2D00, 0x5D00, 0x7300, 0x4800, 0x1E01, 0x1C0D, 0x0E08,
                                     0x1071}));
    EXPECT_EQ(keyboard_.shift_flags() & 0x0F, 0) << "nothing held any more";
}

TEST_F(ConsoleTest, ctrl_c_is_a_break) {
    EXPECT_EQ(type("C-c q", 0x1071), (std::vector<uint16_t>{0x1071}));
    call_dos_until(1);
    EXPECT_EQ(breaks, 1);
}

TEST_F(ConsoleTest, while_a_child_runs_its_keys_go_to_it) {
    RecordingChild child;
    console_->set_child_input(&child);
    ask("TYPE: d i R F1 Enter");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (child.input.size() < 5 && std::chrono::steady_clock::now() < deadline) {
        pc::host::windows::waiter().wait_for(console_->wait_source(), 100'000'000);
        console_->poll_keys(keyboard_, 0);
    }
    uint16_t key = 0;
    EXPECT_FALSE(keyboard_.pop(key)) << "nothing comes to the keyboard";
    EXPECT_EQ(child.input, "diR\r\n") << "F1 types no character: nothing a pipe can carry";
    console_->set_child_input(nullptr);
    EXPECT_EQ(type("z q", 0x1071), (std::vector<uint16_t>{0x2C7A, 0x1071}));
    EXPECT_EQ(child.input, "diR\r\n");
}

// What wine's console shows the terminal is the door's screen, drawn with VT sequences.
TEST_F(ConsoleTest, the_screen_reaches_the_terminal) {
    pc::bios::scroll_up(0, 0x07, 0, 0, 24, 79);
    const char* text = "QUARVEL \xC9\xCD\xBB BOX";
    pc::bios::set_cursor(3, 10);
    for (const char* c = text; *c != '\0'; ++c) pc::bios::teletype_output(static_cast<uint8_t>(*c));
    console_->render(pc::internal::video());
    EXPECT_EQ(console_->next_event_ns(), pc::never_ns) << "nothing left to draw";
    const std::string screen = std::string(std::getenv("QUARVEL_TERMINAL_ASKS")) + ".screen";
    ask("CAPTURE");
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown.find("BOX") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        Sleep(100);
        if (FILE* f = std::fopen(screen.c_str(), "rb")) {
            char buffer[8192];
            shown.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
            std::fclose(f);
        }
    }
    // the fourth row of the window, from the eleventh column: the box characters as Unicode
    const std::size_t row = shown.find("QUARVEL");
    ASSERT_NE(row, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(row, std::string("QUARVEL \u2554\u2550\u2557 BOX").size()),
              "QUARVEL \u2554\u2550\u2557 BOX");
    std::size_t line = 0;
    for (std::size_t i = 0; i < row; ++i) line += shown[i] == '\n';
    EXPECT_EQ(line, 3u);
    EXPECT_EQ(row - (shown.rfind('\n', row) + 1), 10u);
}

}  // namespace
