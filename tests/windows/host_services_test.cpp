// The host's services on Windows: the waiter the machine sleeps in, and the child programs it
// starts, with real handles, sockets, threads and processes.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/windows/children.h"
#include "pc/host/windows/errors.h"
#include "pc/host/windows/waiter.h"
#include "pc/host_children.h"

// Allocations of this thread while counting is on: the way to sleep must make none.
namespace {
thread_local bool counting_allocations = false;
thread_local int allocations = 0;
// through a pointer, so that the compiler does not take the pairing of malloc and free below for a
// mismatch of new and free
void (*volatile release)(void*) = std::free;
}  // namespace

void* operator new(std::size_t size) {
    if (counting_allocations) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}

namespace {

using namespace pc;
using host::windows::waiter;

struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

// A connected pair of TCP sockets on the loopback.
struct SocketPair {
    SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
    SocketPair() {
        const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        a = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address);
        b = accept(listener, nullptr, nullptr);
        closesocket(listener);
    }
    ~SocketPair() {
        if (a != INVALID_SOCKET) closesocket(a);
        if (b != INVALID_SOCKET) closesocket(b);
    }
};

struct Event {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(handle); }
};

TEST(windows_waiter, a_wait_reports_which_of_its_sources_became_ready_and_leaves_out_the_rest) {
    Winsock winsock;
    SocketPair line;
    Event a, unwatched;
    const WaitSource sa = waiter().add_handle(a.handle);
    const WaitSource sl = waiter().add_socket(line.b);
    const WaitSource su = waiter().add_handle(unwatched.handle);
    ASSERT_TRUE(sa.valid() && sl.valid() && su.valid());
    const WaitSource sources[] = {sa, sl, WaitSource{}};
    ASSERT_TRUE(waiter().wait(sources, 3, 1'000'000));
    EXPECT_FALSE(waiter().ready(sa));
    EXPECT_FALSE(waiter().ready(sl));

    ASSERT_EQ(send(line.a, "x", 1, 0), 1);
    SetEvent(unwatched.handle);
    ASSERT_TRUE(waiter().wait(sources, 3, 5'000'000'000));
    EXPECT_FALSE(waiter().ready(sa));
    EXPECT_TRUE(waiter().ready(sl));
    EXPECT_FALSE(waiter().ready(su));  // not named by that wait

    // data left unread is never slept over, though the socket's event was taken by the last wait
    ASSERT_TRUE(waiter().wait(sources, 3, 5'000'000'000));
    EXPECT_TRUE(waiter().ready(sl));
    SetEvent(a.handle);
    ASSERT_TRUE(waiter().wait(sources, 3, 5'000'000'000));
    EXPECT_TRUE(waiter().ready(sa));
    EXPECT_TRUE(waiter().ready(sl));  // more than one ready at the end of one wait

    char byte;
    ASSERT_EQ(recv(line.b, &byte, 1, 0), 1);
    ResetEvent(a.handle);
    ASSERT_TRUE(waiter().wait(sources, 3, 1'000'000));
    EXPECT_FALSE(waiter().ready(sl));

    // the peer's end makes the socket ready too
    closesocket(line.a);
    line.a = INVALID_SOCKET;
    EXPECT_TRUE(waiter().wait_for(sl, 5'000'000'000));
    for (WaitSource s : {sa, sl, su}) waiter().remove(s);
}

// A wait with nothing ready ends at its deadline, never before it, with precise waits (the
// high-resolution timer, to 100 ns) and without them (whole milliseconds, rounded up).
TEST(windows_waiter, a_wait_with_nothing_ready_ends_no_earlier_than_its_deadline) {
    Event event;
    const WaitSource source = waiter().add_handle(event.handle);
    for (const bool precise : {true, false}) {
        waiter().set_precise(precise);
        for (const int64_t timeout_ns : {300'000, 1'500'000, 20'000'000}) {
            const auto before = std::chrono::steady_clock::now();
            EXPECT_TRUE(waiter().wait(&source, 1, timeout_ns));
            const auto waited = std::chrono::steady_clock::now() - before;
            EXPECT_FALSE(waiter().ready(source));
            EXPECT_GE(waited, std::chrono::nanoseconds(timeout_ns)) << "precise " << precise;
            EXPECT_LT(waited, std::chrono::seconds(10)) << "precise " << precise;
        }
    }
    waiter().set_precise(false);
    waiter().remove(source);
}

TEST(windows_waiter, the_way_to_sleep_allocates_nothing) {
    Winsock winsock;
    SocketPair line;
    Event event;
    const WaitSource sources[] = {waiter().add_socket(line.b), waiter().add_handle(event.handle)};
    waiter().wait(sources, 2, 1'000'000);  // a first wait, which may set things up
    allocations = 0;
    counting_allocations = true;
    waiter().wait(sources, 2, 1'000'000);
    send(line.a, "k", 1, 0);
    const bool woke = waiter().wait(sources, 2, 5'000'000'000) && waiter().ready(sources[0]);
    waiter().wake();
    waiter().wait(sources, 2, 5'000'000'000);
    counting_allocations = false;
    EXPECT_TRUE(woke);
    EXPECT_EQ(allocations, 0);
    for (WaitSource s : sources) waiter().remove(s);
}

TEST(windows_waiter, a_wake_from_another_thread_ends_the_wait_in_progress_or_the_next_one) {
    const auto start = std::chrono::steady_clock::now();
    std::thread waker([] {
        Sleep(50);
        waiter().wake();
    });
    EXPECT_TRUE(waiter().wait(nullptr, 0, 60'000'000'000));
    waker.join();
    waiter().wake();
    EXPECT_TRUE(waiter().wait(nullptr, 0, 60'000'000'000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // and a timeout is kept: no earlier than asked
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(waiter().wait(nullptr, 0, 30'000'000));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(29));
}

BOOL WINAPI take_break(DWORD event) {
    return event == CTRL_BREAK_EVENT;
}

// Whether this host delivers console control events at all (wine 8 refuses to send them); the
// reason when it does not.
bool console_events_work(std::string& reason) {
    SetConsoleCtrlHandler(take_break, TRUE);
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
    if (!sent)
        reason = "this host sends no console control events: " + host::windows::error_text(GetLastError());
    Sleep(100);  // the event's own thread runs the handler
    SetConsoleCtrlHandler(take_break, FALSE);
    return sent;
}

BOOL WINAPI wake_on_break(DWORD event) {
    if (event != CTRL_BREAK_EVENT) return FALSE;
    waiter().wake();
    return TRUE;
}

TEST(windows_waiter, a_console_control_handler_wakes_it) {
    std::string reason;
    if (!console_events_work(reason)) GTEST_SKIP() << reason;
    ASSERT_TRUE(SetConsoleCtrlHandler(wake_on_break, TRUE));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) << GetLastError();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(waiter().wait(nullptr, 0, 60'000'000'000));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    SetConsoleCtrlHandler(wake_on_break, FALSE);
}

TEST(windows_waiter, a_source_follows_its_owner_from_handle_to_handle) {
    Event first, second;
    SetEvent(first.handle);
    const WaitSource s = waiter().add_handle(nullptr);
    EXPECT_FALSE(waiter().wait_for(s, 1'000'000));
    waiter().set_handle(s, second.handle);
    EXPECT_FALSE(waiter().wait_for(s, 1'000'000));
    waiter().set_handle(s, first.handle);
    EXPECT_TRUE(waiter().wait_for(s, 1'000'000'000));
    waiter().remove(s);
    EXPECT_FALSE(waiter().ready(s));
}

// A child a failing test leaves running is ended with it.
struct EndedAfterTheTest {
    DWORD process;
    ~EndedAfterTheTest() {
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, process)) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
};

std::string child_program() {
    const char* out = std::getenv("QUARVEL_OUT");
    return std::string(out != nullptr ? out : ".") + "\\quarvel-windows-child.exe";
}

// Everything the child writes until its output ends, or 20 s pass.
std::string all_output(HostChild& child) {
    std::string text;
    uint8_t buffer[64];  // smaller than a pipe's buffer: output is taken in parts
    const ULONGLONG until = GetTickCount64() + 20'000;
    while (GetTickCount64() < until) {
        const int64_t n = child.read_output(buffer, sizeof buffer);
        if (n < 0) break;
        if (n == 0) waiter().wait_for(child.output_source(), 20'000'000);
        text.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n > 0 ? n : 0));
    }
    return text;
}

// Its output until `text` has come, at most 20 s.
bool output_until(HostChild& child, const std::string& text, std::string& seen) {
    uint8_t buffer[64];
    const ULONGLONG until = GetTickCount64() + 20'000;
    while (GetTickCount64() < until && seen.find(text) == std::string::npos) {
        const int64_t n = child.read_output(buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) waiter().wait_for(child.output_source(), 20'000'000);
        if (n > 0) seen.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    return seen.find(text) != std::string::npos;
}

bool ends_within(HostChild& child, ChildExit& exit, ULONGLONG ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    while (!child.ended(exit)) {
        if (GetTickCount64() > until) return false;
        waiter().wait_for(child.end_source(), 50'000'000);
    }
    return true;
}

TEST(windows_children, a_child_writes_on_its_pipe_and_its_exit_code_comes_back) {
    const std::string program = child_program();
    const char* argv[] = {"quarvel-windows-child", "hello", "7", nullptr};
    HostFailure failure;
    auto child = host_children().start(program, argv, false, failure);
    ASSERT_NE(child, nullptr) << failure.reason;
    EXPECT_EQ(all_output(*child), "hello\r\n");
    ChildExit exit;
    ASSERT_TRUE(ends_within(*child, exit, 20'000));
    EXPECT_EQ(exit.how, ChildExit::How::exited);
    EXPECT_EQ(exit.code, 7);
    EXPECT_FALSE(child->output_source().valid());
}

TEST(windows_children, exactly_the_given_argument_vector_arrives) {
    const std::vector<std::string> args = {"argv",
                                           "plain",
                                           "two words",
                                           "",
                                           "a\"quote",
                                           "trailing\\",
                                           "\\\\server\\share\\",
                                           "back\\\\\"slash",
                                           "tab\there",
                                           "\"",
                                           "\\",
                                           "ends in \\\\",
                                           "C:\\BBS\\NODE 1"};
    std::vector<const char*> argv = {"quarvel-windows-child"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    HostFailure failure;
    auto child = host_children().start(child_program(), argv.data(), false, failure);
    ASSERT_NE(child, nullptr) << failure.reason;
    std::string expected = std::string("quarvel-windows-child") + '\0';
    for (const std::string& a : args) expected += a + '\0';
    EXPECT_EQ(all_output(*child), expected);
    ChildExit exit;
    ASSERT_TRUE(ends_within(*child, exit, 20'000));
    EXPECT_EQ(exit.code, 0);
}

TEST(windows_children, the_sysop_s_keys_reach_the_child_and_a_hang_up_ends_it) {
    const char* argv[] = {"quarvel-windows-child", "cat", nullptr};
    HostFailure failure;
    auto child = host_children().start(child_program(), argv, true, failure);
    ASSERT_NE(child, nullptr) << failure.reason;
    const std::string keys = "dir /w\r";
    child->write_input(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    std::string seen;
    EXPECT_TRUE(output_until(*child, keys, seen)) << seen;
    child->hang_up();
    EXPECT_FALSE(child->output_source().valid());
    uint8_t byte;
    EXPECT_EQ(child->read_output(&byte, 1), -1);
    ChildExit exit;
    ASSERT_TRUE(ends_within(*child, exit, 20'000));
    EXPECT_EQ(exit.how, ChildExit::How::exited);
    EXPECT_EQ(exit.code, 0);  // it read the end of its input
}

TEST(windows_children, without_the_keyboard_a_child_reads_the_end_of_its_input_at_once) {
    const char* argv[] = {"quarvel-windows-child", "cat", nullptr};
    HostFailure failure;
    auto child = host_children().start(child_program(), argv, false, failure);
    ASSERT_NE(child, nullptr) << failure.reason;
    EXPECT_EQ(all_output(*child), "");
    ChildExit exit;
    ASSERT_TRUE(ends_within(*child, exit, 20'000));
    EXPECT_EQ(exit.code, 0);
}

// A Ctrl-Break for the child's own process group where a console carries it; where none does
// (wine sends no console control events), the child ends just as it would on one.
TEST(windows_children, an_interrupt_ends_the_child_as_a_ctrl_break_does) {
    const char* argv[] = {"quarvel-windows-child", "wait", nullptr};
    HostFailure failure;
    auto child = host_children().start(child_program(), argv, false, failure);
    ASSERT_NE(child, nullptr) << failure.reason;
    const EndedAfterTheTest ended{host::windows::process_of(*child)};
    std::string seen;
    ASSERT_TRUE(output_until(*child, "ready", seen));
    child->interrupt();
    ChildExit exit;
    ASSERT_TRUE(ends_within(*child, exit, 20'000));
    EXPECT_EQ(exit.how, ChildExit::How::other);
    EXPECT_EQ(static_cast<DWORD>(exit.code), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
}

TEST(windows_children, a_program_that_stays_after_the_hang_up_is_ended_after_the_grace) {
    const char* argv[] = {"quarvel-windows-child", "stay", nullptr};
    HostFailure failure;
    auto child = host_children().start(child_program(), argv, false, failure);
    ASSERT_NE(child, nullptr) << failure.reason;
    const EndedAfterTheTest ended{host::windows::process_of(*child)};
    std::string seen;
    ASSERT_TRUE(output_until(*child, "ready", seen));
    const ULONGLONG hung_up = GetTickCount64();
    child->hang_up();
    ChildExit exit;
    EXPECT_FALSE(ends_within(*child, exit, 2'000));  // the grace is kept
    ASSERT_TRUE(ends_within(*child, exit, 20'000));
    EXPECT_GE(GetTickCount64() - hung_up, 4'900u);
    EXPECT_EQ(exit.how, ChildExit::How::other);  // not an exit code of its own
}

TEST(windows_children, a_program_that_cannot_start_says_why_in_the_host_s_words) {
    const char* argv[] = {"missing", nullptr};
    HostFailure failure;
    EXPECT_EQ(host_children().start("C:\\nonexistent\\missing.exe", argv, false, failure), nullptr);
    EXPECT_TRUE(failure.error == HostError::path_not_found || failure.error == HostError::not_found);
    EXPECT_FALSE(failure.reason.empty());
    const char* quoted_name[] = {"bad\"name", nullptr};
    EXPECT_EQ(host_children().start(child_program(), quoted_name, false, failure), nullptr);
    EXPECT_TRUE(failure);
    const std::string huge(40'000, 'x');
    const char* too_long[] = {"quarvel-windows-child", huge.c_str(), nullptr};
    EXPECT_EQ(host_children().start(child_program(), too_long, false, failure), nullptr);
    EXPECT_EQ(failure.error, HostError::too_big);
}

}  // namespace
