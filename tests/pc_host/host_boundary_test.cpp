// Where the machine meets the host: bytes of a host line enter the wire when the machine sees
// them and move at the line's rate from there; a stretch in which the machine could not run (a
// wait for a child program, the process kept off its CPU) never overruns a FIFO that a ready
// interrupt routine would have emptied; a door that keeps interrupts off too long still overruns;
// and the end of an idle sleep counts everything the devices did just before it.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/host/clock.h"
#include "pc/host/line/stream_line.h"
#include "pc/internal.h"
#include "pc/machine.h"
#include "pc/machine_impl.h"
#include "pc/pc.h"
#include "pc/uart16550.h"

namespace pc {
namespace {

constexpr uint16_t com1 = 0x3F8;
constexpr uint8_t irq4_vector = 0x0C;
constexpr int64_t us = 1'000;
constexpr int64_t ms = 1'000 * us;

// A caller behind a host descriptor, on the simulated clock: what the caller sends reaches the
// machine only when the machine reads the host, and the line cannot say when it came.
class HostLikeLine : public Line {
  public:
    void arrive_at(int64_t at_ns, const std::string& bytes) {
        for (char c : bytes) host_.push_back({at_ns, static_cast<uint8_t>(c)});
    }
    void transmit(uint8_t) override {}
    bool receive(uint8_t& byte) override {
        if (read_.empty()) return false;
        byte = read_.front();
        read_.pop_front();
        return true;
    }
    bool dcd() const override { return true; }
    bool cts() const override { return true; }
    bool dsr() const override { return true; }
    void set_dtr(bool) override {}
    bool reads_a_host() const override { return true; }
    void poll_host() override {
        const int64_t now = Machine::current().now_ns();
        while (!host_.empty() && host_.front().at_ns <= now) {
            read_.push_back(host_.front().byte);
            host_.pop_front();
        }
    }

  private:
    struct Arrival {
        int64_t at_ns;
        uint8_t byte;
    };
    std::deque<Arrival> host_;
    std::deque<uint8_t> read_;
};

// A door's receive routine in small: every byte the FIFO holds into a buffer, overruns noted.
struct Received {
    std::string bytes;
    bool overrun = false;
} received;

void receive_routine(Regs&) {
    for (uint8_t iir = inb(com1 + 2); !(iir & 1); iir = inb(com1 + 2)) {
        for (uint8_t lsr = inb(com1 + 5); lsr & 0x01; lsr = inb(com1 + 5)) {
            if (lsr & 0x02) received.overrun = true;
            received.bytes += static_cast<char>(inb(com1));
        }
        if (const uint8_t lsr = inb(com1 + 5); lsr & 0x02) received.overrun = true;
    }
    outb(0x20, 0x20);
}

// The port as a door opens it: FIFOs on at trigger 14, received-data and line-status
// interrupts, OUT2, IRQ 4 unmasked.
void open_port() {
    received = Received{};
    Regs regs;
    regs.set_ah(0x25);
    regs.set_al(irq4_vector);
    regs.handler = receive_routine;
    int86(0x21, regs);
    outb(com1 + 2, 0xC1);
    outb(com1 + 1, 0x05);
    outb(com1 + 4, 0x0B);
    outb(0x21, inb(0x21) & ~0x10);
}

const std::string typed = "RABCDEFGHIJKLMNOPQRSTUVWXYZ12\r";  // 30 bytes, as a caller types them

class HostBoundaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MachineConfig config;
        config.simulated_time = true;
        auto line = std::make_unique<HostLikeLine>();
        line_ = line.get();
        config.com[0].line = std::move(line);
        config.com[0].baud = 38400;
        Machine::boot(std::move(config)).set_under_test(true);
        open_port();
    }
    void TearDown() override { Machine::destroy(); }
    Machine& machine() { return Machine::current(); }
    HostLikeLine* line_ = nullptr;
};

TEST_F(HostBoundaryTest, bytes_that_come_while_the_program_waits_for_its_child_all_arrive) {
    // the parent's wait for a child program: idle waits of up to 50 ms, the caller typing in
    // the middle of it, the bytes read from the host at one of the waits
    line_->arrive_at(machine().now_ns() + 120 * ms, typed);
    sti();
    const int64_t start = machine().now_ns();
    while (machine().now_ns() - start < 500 * ms) internal::idle_wait(50 * ms);
    EXPECT_EQ(received.bytes, typed);
    EXPECT_FALSE(received.overrun);
}

TEST_F(HostBoundaryTest, a_stretch_in_which_the_machine_could_not_run_never_overruns_the_fifo) {
    // the bytes are read; then the host keeps the process off its CPU for 200 ms, long enough
    // for all 30 to have come at 38400 baud; the routine is ready and interrupts are on
    line_->arrive_at(machine().now_ns(), typed);
    internal::idle_wait(0);  // the machine reads the host
    Machine::Impl& m = machine().impl();
    for (int stretch = 0; stretch < 3; ++stretch) {
        m.clock->jump_to(m.clock->now_ns() + 200 * ms);
        (void)inb(0x21);  // the first safe point after the stretch
    }
    ASSERT_TRUE(machine().advance_until([] { return received.bytes.size() >= typed.size(); }, 100 * ms));
    EXPECT_EQ(received.bytes, typed);
    EXPECT_FALSE(received.overrun);
}

TEST_F(HostBoundaryTest, a_program_that_keeps_interrupts_off_too_long_still_overruns) {
    line_->arrive_at(machine().now_ns(), typed);
    internal::idle_wait(0);
    // 30 character times with interrupts off, the program polling something else meanwhile
    cli();
    const int64_t start = machine().now_ns();
    const int64_t char_ns = machine().uart(1).char_time_ns();
    while (machine().now_ns() - start < 31 * char_ns) (void)inb(0x21);
    sti();
    machine().advance(10 * ms);
    EXPECT_TRUE(received.overrun);
    EXPECT_EQ(received.bytes, typed.substr(0, 16));
}

// A line that answers its caller inside the program's first access of the port, taking real
// time the machine does not run in (here: the clock jumps), and reads the caller's first key
// while it does.
class AnsweringLine : public HostLikeLine {
  public:
    void touch() override {
        Machine::Impl& m = Machine::current().impl();
        m.clock->jump_to(m.clock->now_ns() + 400 * ms);
        arrive_at(m.clock->now_ns(), "x");
        poll_host();
    }
};

// The driver's reset: IER off, then RBR, MSR and LSR read and discarded, FIFOs on, interrupts set
// up. The door resets the chip twice as it opens the port, with a little work between.
void reset_as_the_driver_does() {
    outb(com1 + 1, 0x00);
    (void)inb(com1);
    (void)inb(com1 + 6);
    (void)inb(com1 + 5);
    outb(com1 + 2, 0xC1);
    (void)inb(com1 + 2);
    outb(com1 + 1, 0x0D);
    outb(com1 + 4, 0x0B);
}

// A key that reached the host before the door's port was set up: read while the line answers
// inside the first access, or before the door started and read at a poll, and the door's start-up
// kept from running for a while on a loaded host (the clock jumps between its steps). It reaches
// the program at its first wait, after both resets, never complete in RBR before one of them.
TEST(HostBoundary, a_key_that_came_before_the_port_was_set_up_survives_both_resets) {
    for (const bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "read while the line answers" : "typed before the door started");
        MachineConfig config;
        config.simulated_time = true;
        auto line = answering ? std::make_unique<AnsweringLine>() : std::make_unique<HostLikeLine>();
        if (!answering) line->arrive_at(0, "x");
        config.com[0].line = std::move(line);
        config.com[0].baud = 38400;
        Machine& machine = Machine::boot(std::move(config));
        machine.set_under_test(true);
        Machine::Impl& m = machine.impl();
        const int64_t stall_ns = machine.uart(1).char_time_ns() * 4;
        for (int step = 0; step < 20; ++step) {  // start-up's own work, host polls among it
            m.clock->jump_to(m.clock->now_ns() + 100 * us);
            (void)inb(0x21);
        }
        outb(com1 + 1, 0x00);  // the first access
        m.clock->jump_to(m.clock->now_ns() + stall_ns);
        reset_as_the_driver_does();
        m.clock->jump_to(m.clock->now_ns() + stall_ns);
        reset_as_the_driver_does();
        m.clock->jump_to(m.clock->now_ns() + stall_ns);
        cli();  // the door's routine is not installed here: the LSR shows the key
        outb(0x21, inb(0x21) & ~0x10);
        // the door waits for a key: polls that change nothing, which the machine takes for a wait
        bool ready = false;
        for (int poll = 0; poll < 100'000 && !ready; ++poll) ready = (inb(com1 + 5) & 0x01) != 0;
        EXPECT_TRUE(ready) << "the key was complete before a reset and discarded";
        EXPECT_EQ(inb(com1), 'x');
        Machine::destroy();
    }
}

// A device with an event of its own that comes up only as the machine gets ready to sleep (a
// byte read from the host at that moment, due a character time later).
class LateEvent : public internal::Device {
  public:
    void advance(int64_t now_ns) override {
        if (due_ns != never_ns && now_ns >= due_ns && seen_ns == never_ns) seen_ns = now_ns;
    }
    int64_t next_event_ns() const override { return seen_ns == never_ns ? due_ns : never_ns; }
    void before_idle() override {
        if (due_ns == never_ns) due_ns = internal::now_ns() + 260 * us;
    }
    int64_t due_ns = never_ns;
    int64_t seen_ns = never_ns;
};

TEST_F(HostBoundaryTest, the_sleeps_end_counts_what_the_devices_did_as_it_was_chosen) {
    LateEvent device;
    internal::attach_device(&device);
    uint16_t key = 0;
    const int64_t start = machine().now_ns();
    while (device.seen_ns == never_ns && machine().now_ns() - start < 200 * ms)
        EXPECT_FALSE(bios::key_available(key));
    internal::detach_device(&device);
    ASSERT_NE(device.due_ns, never_ns);
    // not a timer tick (55 ms) later
    EXPECT_LT(device.seen_ns - device.due_ns, 50 * us);
}

// ---- on the real clock ----

std::string test_child() {
    const char* out = getenv("QUARVEL_OUT");
    return std::string(out != nullptr ? out : ".") + "/quarvel-test-child";
}

class RealLineTest : public ::testing::Test {
  protected:
    void boot_with_socket_line() {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        caller_fd_ = fds[1];
        MachineConfig config;
        config.clock = std::make_unique<RealClock>();
        config.com[0].line = std::make_unique<StreamLine>(fds[0], fds[0], StreamOptions{}, true);
        config.com[0].baud = 38400;
        Machine::boot(std::move(config)).set_under_test(true);
        open_port();
    }
    void TearDown() override {
        Machine::destroy();
        if (caller_fd_ >= 0) close(caller_fd_);
    }
    int caller_fd_ = -1;
};

TEST_F(RealLineTest, a_caller_typing_while_a_real_child_runs_loses_nothing) {
    boot_with_socket_line();
    // the caller's answer comes in one piece (a fast typist, a paste) during a child program of
    // 1.5 s, while the parent waits for it
    std::thread caller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)!write(caller_fd_, typed.data(), typed.size());
    });
    const char* argv[] = {"quarvel-test-child", "hello", "0", "1500", nullptr};
    int error_number = 0;
    const int code = dos::spawn(test_child().c_str(), argv, error_number);
    caller.join();
    EXPECT_EQ(code, 0);
    sti();
    Machine::current().advance(20 * ms);  // the FIFO's time-out for the last few
    EXPECT_EQ(received.bytes, typed);
    EXPECT_FALSE(received.overrun);
}

TEST_F(RealLineTest, a_paste_while_a_busier_process_holds_the_doors_cpu_loses_nothing) {
    // The door and a process that never sleeps, on one CPU, the other process first in line: the
    // door runs in slices with long gaps between. A pasted answer arrives whole.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const pid_t hog = fork();
    if (hog == 0) {
        (void)!nice(-5);  // higher priority when allowed; the same otherwise, which still starves
        // a loop with no side effect may be assumed to end, and is removed; this one spins
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
    }
    boot_with_socket_line();
    const std::string paste = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    sti();
    ASSERT_EQ(write(caller_fd_, paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
    uint16_t key = 0;
    const int64_t start = Machine::current().now_ns();
    while (received.bytes.size() < paste.size() && Machine::current().now_ns() - start < 2'000 * ms)
        (void)bios::key_available(key);
    kill(hog, SIGKILL);
    waitpid(hog, nullptr, 0);
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(received.bytes, paste);
    EXPECT_FALSE(received.overrun);
}

}  // namespace
}  // namespace pc
