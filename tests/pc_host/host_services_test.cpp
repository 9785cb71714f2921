// The host's services on this host: the waiter the machine sleeps in, and the child programs it
// starts on a terminal of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "pc/host/clock.h"
#include "pc/host/posix/waiter.h"
#include "pc/host_children.h"
#include "pc/internal.h"
#include "pc/machine.h"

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

namespace pc {
namespace {

using host::posix::waiter;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void put(char c) const { ASSERT_EQ(write(fds[1], &c, 1), 1); }
};

int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

TEST(host_waiter, a_wait_reports_which_of_its_sources_became_ready_and_leaves_out_the_rest) {
    Pipe a, b, unwatched;
    const WaitSource sa = waiter().add(a.fds[0]);
    const WaitSource sb = waiter().add(b.fds[0]);
    const WaitSource su = waiter().add(unwatched.fds[0]);
    b.put('x');
    unwatched.put('y');
    const WaitSource sources[] = {sa, WaitSource{}, sb};
    ASSERT_TRUE(waiter().wait(sources, 3, 5'000'000'000));
    EXPECT_FALSE(waiter().ready(sa));
    EXPECT_TRUE(waiter().ready(sb));
    // registered, but not asked for in this wait
    EXPECT_FALSE(waiter().ready(su));
    // ready in one wait, then left out of the next: nothing to report
    ASSERT_TRUE(waiter().wait(&su, 1, 5'000'000'000));
    EXPECT_TRUE(waiter().ready(su));
    ASSERT_TRUE(waiter().wait(&sa, 1, 1'000'000));
    EXPECT_FALSE(waiter().ready(su));

    // nothing new: the deadline ends the wait, and what was ready before is not reported again
    char c = 0;
    ASSERT_EQ(read(b.fds[0], &c, 1), 1);
    ASSERT_TRUE(waiter().wait(sources, 3, 1'000'000));
    EXPECT_FALSE(waiter().ready(sa));
    EXPECT_FALSE(waiter().ready(sb));
    for (WaitSource s : {sa, sb, su}) waiter().remove(s);
}

TEST(host_waiter, a_wake_ends_the_wait_in_progress_or_the_next_one_at_once) {
    const auto start = std::chrono::steady_clock::now();
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waiter().wake();
    });
    EXPECT_TRUE(waiter().wait(nullptr, 0, 60'000'000'000));
    waker.join();
    EXPECT_LT(elapsed_ms(start), 30'000);

    waiter().wake();
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(waiter().wait(nullptr, 0, 60'000'000'000));
    EXPECT_LT(elapsed_ms(again), 30'000);
}

TEST(host_waiter, a_source_follows_its_owner_from_descriptor_to_descriptor) {
    Pipe first, second;
    host::posix::DescriptorSource source;
    EXPECT_FALSE(source.follow(-1).valid());
    const WaitSource s = source.follow(first.fds[0]);
    ASSERT_TRUE(s.valid());
    EXPECT_FALSE(source.follow(-1).valid());     // the owner has nothing to read now
    EXPECT_EQ(source.follow(second.fds[0]), s);  // registered once, moved along
    first.put('a');
    EXPECT_FALSE(waiter().wait_for(s, 1'000'000));
    second.put('b');
    EXPECT_TRUE(waiter().wait_for(s, 5'000'000'000));
}

TEST(host_waiter, the_way_to_sleep_allocates_nothing) {
    Pipe line;
    const WaitSource s = waiter().add(line.fds[0]);
    const WaitSource sources[] = {s};
    MachineConfig config;
    config.clock = std::make_unique<RealClock>();
    Machine::boot(std::move(config)).set_under_test(true);
    Machine::current().watch(s);
    internal::idle_wait(1'000'000);  // a first wait, which may set things up
    allocations = 0;
    counting_allocations = true;
    waiter().wait(sources, 1, 1'000'000);
    internal::idle_wait(1'000'000);
    line.put('k');
    internal::idle_wait(1'000'000'000);
    counting_allocations = false;
    EXPECT_EQ(allocations, 0);
    Machine::destroy();
    waiter().remove(s);
}

// Waits, bounded, for the child's end.
bool await_end(HostChild& child, ChildExit& exit) {
    for (int i = 0; i < 500; ++i) {
        if (child.ended(exit)) return true;
        const WaitSource end = child.end_source();
        if (end.valid())
            waiter().wait_for(end, 20'000'000);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Everything the child writes until its terminal closes, bounded.
std::string all_output(HostChild& child) {
    std::string got;
    uint8_t buffer[256];
    for (int i = 0; i < 500; ++i) {
        const int64_t n = child.read_output(buffer, sizeof buffer);
        if (n < 0) break;
        got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        if (n == 0) waiter().wait_for(child.output_source(), 20'000'000);
    }
    return got;
}

TEST(host_children, a_child_writes_on_its_terminal_and_its_exit_code_comes_back) {
    HostFailure failure;
    const char* const argv[] = {"sh", "-c", "echo hello; exit 3", nullptr};
    auto child = host_children().start("/bin/sh", argv, false, failure);
    ASSERT_TRUE(child) << failure.reason;
    // the terminal turns the child's LF into CR LF, as a DOS program's output would have it
    EXPECT_EQ(all_output(*child), "hello\r\n");
    ChildExit exit;
    ASSERT_TRUE(await_end(*child, exit));
    EXPECT_EQ(exit.how, ChildExit::How::exited);
    EXPECT_EQ(exit.code, 3);
    // asked again, the same answer
    ASSERT_TRUE(child->ended(exit));
    EXPECT_EQ(exit.code, 3);
}

TEST(host_children, the_sysop_s_keys_reach_the_child_and_an_interrupt_or_a_hang_up_ends_it) {
    struct Case {
        void (HostChild::*act)();
        int signal;
    };
    for (const Case& c : {Case{&HostChild::interrupt, SIGINT}, Case{&HostChild::hang_up, SIGHUP}}) {
        SCOPED_TRACE(c.signal);
        HostFailure failure;
        const char* const argv[] = {"cat", nullptr};
        auto child = host_children().start("/bin/cat", argv, true, failure);
        ASSERT_TRUE(child) << failure.reason;
        const std::string keys = "typed\n";
        child->write_input(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
        // the terminal echoes the line and cat writes it back
        std::string got;
        uint8_t buffer[256];
        for (int i = 0; i < 250 && got.find("typed\r\ntyped\r\n") == std::string::npos; ++i) {
            const int64_t n = child->read_output(buffer, sizeof buffer);
            if (n < 0) break;
            got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
            if (n == 0) waiter().wait_for(child->output_source(), 20'000'000);
        }
        EXPECT_NE(got.find("typed\r\ntyped\r\n"), std::string::npos) << got;
        ChildExit exit;
        EXPECT_FALSE(child->ended(exit));
        ((*child).*c.act)();
        ASSERT_TRUE(await_end(*child, exit));
        EXPECT_EQ(exit.how, ChildExit::How::by_signal);
        EXPECT_EQ(exit.code, c.signal);
    }
}

// A program that ignores the hang-up is killed after a grace, so a lost sysop terminal never
// leaves the door waiting for it.
TEST(host_children, a_program_that_ignores_the_hang_up_is_ended_all_the_same) {
    HostFailure failure;
    const char* const argv[] = {"sh", "-c", "trap '' HUP; echo ready; while :; do sleep 1; done", nullptr};
    auto child = host_children().start("/bin/sh", argv, false, failure);
    ASSERT_TRUE(child) << failure.reason;
    std::string got;
    uint8_t buffer[256];
    for (int i = 0; i < 250 && got.find("ready") == std::string::npos; ++i) {
        const int64_t n = child->read_output(buffer, sizeof buffer);
        if (n < 0) break;
        got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        if (n == 0) waiter().wait_for(child->output_source(), 20'000'000);
    }
    ASSERT_NE(got.find("ready"), std::string::npos) << "the trap is set";
    child->hang_up();
    ChildExit exit;
    ASSERT_TRUE(await_end(*child, exit)) << "still running 10 s after the hang-up";
    EXPECT_EQ(exit.how, ChildExit::How::by_signal);
    EXPECT_EQ(exit.code, SIGKILL);
}

TEST(host_children, a_program_that_cannot_start_says_why_in_the_host_s_words) {
    HostFailure failure;
    const char* const argv[] = {"missing", nullptr};
    EXPECT_EQ(host_children().start("/nonexistent/missing", argv, false, failure), nullptr);
    EXPECT_EQ(failure.error, HostError::not_found);
    EXPECT_FALSE(failure.reason.empty());
}

}  // namespace
}  // namespace pc
