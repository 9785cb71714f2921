// The host's stop signals on Windows, under wine: the control handler is called as Windows calls
// it, on a thread of its own, since wine cannot send console control events. Beside them, the
// real clock, and a console that is none refused with its reason.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "pc/dos.h"
#include "pc/host/clock.h"
#include "pc/host/signals.h"
#include "pc/host/windows/bridge/control_events.h"
#include "pc/host/windows/bridge/windows_console.h"
#include "pc/host/windows/waiter.h"
#include "pc/host_bridge.h"
#include "pc/machine.h"

namespace {

int breaks = 0;
void count_break(pc::Regs&) {
    ++breaks;
}

// DOS calls until vector 23h has run `expected` times (or a generous number of calls).
void call_dos_until(int expected) {
    for (int i = 0; i < 100000 && breaks < expected; ++i) pc::dos::get_time();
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

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::MachineConfig config;
        config.host = std::make_unique<SignalsOnly>();
        pc::Machine::boot(std::move(config)).set_under_test(true);
        breaks = 0;
        pc::dos::set_vector(0x23, count_break);
    }
};

using ControlTest = MachineTest;

TEST_F(ControlTest, ctrl_c_and_ctrl_break_reach_vector_23h_and_wake_the_waiter) {
    using pc::host::windows::on_console_control;
    auto& waiter = pc::host::windows::waiter();
    EXPECT_TRUE(on_console_control(CTRL_C_EVENT));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(waiter.wait(nullptr, 0, 5'000'000'000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "woken, not timed out";
    call_dos_until(1);
    EXPECT_EQ(breaks, 1);
    EXPECT_TRUE(on_console_control(CTRL_BREAK_EVENT));
    call_dos_until(2);
    EXPECT_EQ(breaks, 2);
    call_dos_until(3);
    EXPECT_EQ(breaks, 2) << "one event, one break";
}

TEST_F(ControlTest, a_close_ends_the_call_and_holds_the_process_until_the_orderly_end) {
    using namespace pc::host::windows;
    BOOL handled = FALSE;
    std::thread windows_thread([&] { handled = on_console_control(CTRL_CLOSE_EVENT); });
    call_dos_until(1);
    EXPECT_EQ(breaks, 1) << "the call ends as after Ctrl-Break, while the handler waits";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(handled) << "still held";
    const auto ended = std::chrono::steady_clock::now();
    note_orderly_end();
    windows_thread.join();
    EXPECT_TRUE(handled);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(2));
}

TEST_F(ControlTest, a_shutdown_that_the_program_does_not_end_in_time_returns_within_the_bound) {
    using namespace pc::host::windows;
    set_orderly_end_wait_ms(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(on_console_control(CTRL_SHUTDOWN_EVENT));
    const auto waited = std::chrono::steady_clock::now() - start;
    set_orderly_end_wait_ms(orderly_end_wait_ms);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(3));
    call_dos_until(1);
    EXPECT_EQ(breaks, 1);
}

TEST_F(ControlTest, a_logoff_leaves_the_call_alone_and_unknown_events_go_to_the_next_handler) {
    using pc::host::windows::on_console_control;
    EXPECT_TRUE(on_console_control(CTRL_LOGOFF_EVENT));
    EXPECT_FALSE(on_console_control(99));
    call_dos_until(1);
    EXPECT_EQ(breaks, 0);
}

TEST_F(ControlTest, events_noted_before_the_machine_booted_belong_to_no_one) {
    pc::host::windows::on_console_control(CTRL_C_EVENT);
    // a new machine, as the next program's
    SetUp();
    call_dos_until(1);
    EXPECT_EQ(breaks, 0);
}

TEST(RealClockOnWindows, follows_the_hosts_time_and_its_local_time) {
    const pc::RealClock clock;
    const int64_t before = clock.now_ns();
    Sleep(200);
    const int64_t slept = clock.now_ns() - before;
    EXPECT_GE(slept, 190'000'000) << "nanoseconds, from the performance counter";
    EXPECT_LT(slept, 2'000'000'000);

    int hundredths = -1;
    const pc::WallTime wall = clock.wall(clock.now_ns(), hundredths);
    SYSTEMTIME local{}, utc{};
    GetLocalTime(&local);
    GetSystemTime(&utc);
    EXPECT_GE(hundredths, 0);
    EXPECT_LT(hundredths, 100);
    auto seconds = [](int year, int month, int day, int hour, int minute, int second) {
        // days from a fixed day, enough to compare two times a day apart at most
        const int64_t days = (static_cast<int64_t>(year) * 12 + month) * 31 + day;
        return ((days * 24 + hour) * 60 + minute) * 60 + second;
    };
    const int64_t shown = seconds(wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second);
    const int64_t local_now =
        seconds(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
    EXPECT_LE(std::abs(local_now - shown), 2) << "the host's local time";
    // the distance from UTC, as the host's own clocks tell it (counted alike on the same day)
    const int64_t utc_now = seconds(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
    const int64_t offset_minutes = (local_now - utc_now + (local_now >= utc_now ? 30 : -30)) / 60;
    if (local.wDay == utc.wDay) {
        EXPECT_EQ(wall.utc_offset_minutes, offset_minutes);
    }
}

TEST(ConsoleOnWindows, a_handle_that_is_no_console_is_refused_with_its_reason) {
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    pc::host::windows::WindowsConsole console(read_end, write_end);  // closes both
    std::string why;
    EXPECT_FALSE(console.open(why));
    EXPECT_NE(why.find("the sysop's console cannot be read ("), std::string::npos) << why;
    EXPECT_GT(why.size(), std::string("the sysop's console cannot be read ()").size())
        << "the system's words";
}

}  // namespace
