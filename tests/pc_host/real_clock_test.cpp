// The machine on the real clock: an idle wait sleeps in poll(2) and wakes for host input.
// These run in real time, with wide margins; they catch a machine that spins instead of sleeping
// or that sleeps through its input.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pc/bios.h"
#include "pc/bios_keyboard.h"
#include "pc/dos.h"
#include "pc/host/clock.h"
#include "pc/host/line/stream_line.h"
#include "pc/host/posix/waiter.h"
#include "pc/internal.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/pit8254.h"

namespace pc {
namespace {

double seconds_of(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A host descriptor that types what arrives on it into the BIOS keyboard buffer.
class PipeKeyboard : public internal::Device {
  public:
    PipeKeyboard() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~PipeKeyboard() override {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    void advance(int64_t) override {}
    void poll_host() override {
        ++host_polls;
        char c = 0;
        // only when poll(2) said so or data is there: a blocking read would hang the test
        timespec zero{};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fds_[0], &set);
        if (pselect(fds_[0] + 1, &set, nullptr, nullptr, &zero, nullptr) == 1 && read(fds_[0], &c, 1) == 1)
            internal::keyboard().push(0x1E, static_cast<uint8_t>(c));
    }
    WaitSource wait_source() const override { return source_.follow(fds_[0]); }
    int write_end() const { return fds_[1]; }
    int host_polls = 0;

  private:
    int fds_[2] = {-1, -1};
    mutable host::posix::DescriptorSource source_;
};

class RealClockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MachineConfig config;
        config.clock = std::make_unique<RealClock>();
        Machine::boot(std::move(config)).set_under_test(true);
    }
    void TearDown() override { Machine::destroy(); }
};

TEST_F(RealClockTest, waiting_for_a_key_sleeps_until_host_input_arrives) {
    PipeKeyboard keyboard;
    internal::attach_device(&keyboard);
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const char a = 'a';
        (void)!write(keyboard.write_end(), &a, 1);
    });
    const double wall_start = seconds_of(CLOCK_MONOTONIC);
    const double cpu_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    const uint32_t ticks = bios::tick_count();
    const uint16_t key = bios::read_key();
    const double waited_s = seconds_of(CLOCK_MONOTONIC) - wall_start;
    const double cpu_s = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    typist.join();
    internal::detach_device(&keyboard);

    EXPECT_EQ(key, 0x1E61);
    EXPECT_GE(waited_s, 0.14);
    EXPECT_LT(waited_s, 0.14 + 0.05) << "poll(2) woke for the input, not at some later event";
    EXPECT_LT(cpu_s, 0.2 * waited_s) << "the wait slept";
    EXPECT_GE(bios::tick_count() - ticks, 2u) << "timer ticks were served meanwhile";
}

TEST_F(RealClockTest, a_polling_loop_follows_the_host_clock_and_sleeps_between_events) {
    const double wall_start = seconds_of(CLOCK_MONOTONIC);
    const double cpu_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    const uint32_t ticks = bios::tick_count();
    uint16_t key = 0;
    while (seconds_of(CLOCK_MONOTONIC) - wall_start < 0.3) EXPECT_FALSE(bios::key_available(key));
    const double wall_s = seconds_of(CLOCK_MONOTONIC) - wall_start;
    const double cpu_s = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    EXPECT_NEAR(static_cast<double>(Machine::current().now_ns()) / 1e9, wall_s, 0.06);
    EXPECT_NEAR(bios::tick_count() - ticks, wall_s * 18.2, 2.0);
    EXPECT_LT(cpu_s, 0.2 * wall_s);
}

TEST_F(RealClockTest, a_busy_wait_on_the_timer_sleeps_about_four_times_a_millisecond) {
    // A delay loop reads the timer until its time has come. It sleeps between readings in steps
    // of a quarter millisecond: a delay then ends that close to its time (a text held at the
    // queue's wrap waits in 200 ms pauses, each of which would otherwise overrun by half a
    // millisecond), and the wakes cost some 5 % of a host core; every 100 us would cost an eighth.
    const double wall_start = seconds_of(CLOCK_MONOTONIC);
    const uint64_t blocks = Machine::current().idle_stats().host_blocks;
    while (seconds_of(CLOCK_MONOTONIC) - wall_start < 0.2) {
        outb(0x43, 0x00);
        (void)inb(0x40);
        (void)inb(0x40);
    }
    const double wall_ms = (seconds_of(CLOCK_MONOTONIC) - wall_start) * 1000;
    const uint64_t slept = Machine::current().idle_stats().host_blocks - blocks;
    // a loaded host may hold a wake back a few milliseconds: the lower bound only says it slept
    EXPECT_GT(static_cast<double>(slept), wall_ms / 4) << "the loop spun, or slept in long steps";
    EXPECT_LT(static_cast<double>(slept), 6 * wall_ms + 10) << "the loop woke too often";
}

TEST_F(RealClockTest, polls_right_after_the_programs_work_sleep_instead_of_spinning) {
    // Right after an echo the program polls for its next key. Those polls are held off from the
    // long wait for a moment (the program may still be at work), but they must not spin through
    // the window: a spin of milliseconds after every typed key holds a host core while a caller
    // types. Each try polls for 20 ms after a piece of work; the best of a few tries counts, so a
    // loaded host that takes the CPU away cannot make it fail.
    double best_cpu_share = 1.0;
    for (int attempt = 0; attempt < 5 && best_cpu_share > 0.2; ++attempt) {
        bios::teletype_output('x');
        const double wall_start = seconds_of(CLOCK_MONOTONIC);
        const double cpu_start = seconds_of(CLOCK_THREAD_CPUTIME_ID);
        const uint64_t blocks = Machine::current().idle_stats().host_blocks;
        uint16_t key = 0;
        while (seconds_of(CLOCK_MONOTONIC) - wall_start < 0.02) ASSERT_FALSE(bios::key_available(key));
        const double wall_s = seconds_of(CLOCK_MONOTONIC) - wall_start;
        EXPECT_GT(Machine::current().idle_stats().host_blocks, blocks);
        best_cpu_share = std::min(best_cpu_share, (seconds_of(CLOCK_THREAD_CPUTIME_ID) - cpu_start) / wall_s);
    }
    EXPECT_LT(best_cpu_share, 0.2) << "the polls after the work spun";
}

// A real-clock machine whose COM1 (115200 baud) is one end of a socket pair; fds[1] is the peer's.
bool boot_with_socket_on_com1(int fds[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    MachineConfig config;
    config.clock = std::make_unique<RealClock>();
    config.com[0].line = std::make_unique<StreamLine>(fds[0], fds[0], StreamOptions{}, true);
    config.com[0].baud = 115200;
    Machine::boot(std::move(config)).set_under_test(true);
    return true;
}

// The host's time zone reaches the machine with its local time: a zone west of Greenwich, one
// with a half hour, and UTC itself.
TEST(RealClockZoneTest, the_wall_clock_says_how_far_the_local_time_is_ahead_of_utc) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    const struct {
        const char* tz;
        int offset_minutes;
    } cases[] = {{"<-05>5", -300}, {"<+0530>-5:30", 330}, {"UTC0", 0}};
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        const RealClock clock;
        int hundredths = 0;
        EXPECT_EQ(clock.wall(clock.now_ns(), hundredths).utc_offset_minutes, c.offset_minutes) << c.tz;
    }
    if (saved) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(RealClockLineTest, a_burst_through_the_fifo_reaches_the_line_complete_with_a_few_wakes) {
    int fds[2];
    ASSERT_TRUE(boot_with_socket_on_com1(fds));
    constexpr uint16_t com1 = 0x3F8;
    outb(com1 + 2, 0x07);                   // FIFOs on and cleared
    Machine::current().advance(5'000'000);  // the set-up is done with: what follows is a wait
    const std::string burst = "sixteen bytes..!";
    const uint64_t blocks = Machine::current().idle_stats().host_blocks;
    cli();
    for (char c : burst) outb(com1, static_cast<uint8_t>(c));
    while (!(inb(com1 + 5) & 0x40)) {
    }
    sti();
    // 16 characters of 87 us: the chip shows no change until the FIFO is empty, so the machine
    // wakes a few times instead of for each one
    const uint64_t slept = Machine::current().idle_stats().host_blocks - blocks;
    EXPECT_GT(slept, 0u);
    EXPECT_LE(slept, 5u);
    Machine::destroy();

    std::string got;
    char buffer[64];
    for (int i = 0; i < 100 && got.size() < burst.size(); ++i) {
        pollfd p{fds[1], POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(fds[1], buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[1]);
    EXPECT_EQ(got, burst);
}

std::vector<uint32_t> counts_at_ticks;  // the BIOS count the user tick hook found at each tick
Handler user_tick_before = nullptr;
void count_the_tick(Regs& regs) {
    counts_at_ticks.push_back(bios::tick_count());
    chain(user_tick_before, regs);
}

TEST_F(RealClockTest, a_program_waiting_at_a_key_wakes_some_twice_a_second_and_is_served_every_tick) {
    counts_at_ticks.clear();
    user_tick_before = dos::get_vector(0x1C);
    dos::set_vector(0x1C, count_the_tick);
    const uint32_t ticks = bios::tick_count();
    const uint64_t blocks = Machine::current().idle_stats().host_blocks;
    const double wall_start = seconds_of(CLOCK_MONOTONIC);
    const double cpu_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    uint16_t key = 0;
    while (seconds_of(CLOCK_MONOTONIC) - wall_start < 1.5) ASSERT_FALSE(bios::key_available(key));
    const double wall_s = seconds_of(CLOCK_MONOTONIC) - wall_start;
    const double cpu_s = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    const uint64_t slept = Machine::current().idle_stats().host_blocks - blocks;
    dos::set_vector(0x1C, user_tick_before);

    // every tick, in order, each counted once
    const uint32_t served = bios::tick_count() - ticks;
    EXPECT_NEAR(served, wall_s * 18.2, 2.0);
    ASSERT_EQ(counts_at_ticks.size(), served);
    for (std::size_t i = 0; i < counts_at_ticks.size(); ++i) EXPECT_EQ(counts_at_ticks[i], ticks + i + 1);
    // nine ticks to a sleep: 27 ticks make three or four
    EXPECT_LE(static_cast<double>(slept), wall_s * 18.2 / 9 + 3) << "the machine woke for every tick";
    EXPECT_GT(Machine::current().idle_stats().owed_ticks, 0u);
    EXPECT_LT(cpu_s, 0.2 * wall_s);
}

TEST(RealClockLineTest, a_key_or_a_byte_from_the_line_during_a_long_sleep_wakes_the_program_at_once) {
    constexpr uint16_t com1 = 0x3F8;
    for (const bool from_line : {false, true}) {
        const char* what = from_line ? "a byte from the line" : "a key";
        int fds[2];
        ASSERT_TRUE(boot_with_socket_on_com1(fds));
        PipeKeyboard keyboard;
        internal::attach_device(&keyboard);
        const int input = from_line ? fds[1] : keyboard.write_end();
        const uint32_t count_before = bios::tick_count();
        const int64_t count_read_ns = Machine::current().now_ns();
        // well into a sleep of nine ticks: the last input was a second ago
        uint16_t key = 0;
        const double wall_start = seconds_of(CLOCK_MONOTONIC);
        while (seconds_of(CLOCK_MONOTONIC) - wall_start < 1.0) ASSERT_FALSE(bios::key_available(key));
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(230));
            (void)!write(input, "a", 1);
        });
        const double typed_from = seconds_of(CLOCK_MONOTONIC);
        while (!bios::key_available(key) && !(inb(com1 + 5) & 0x01)) {
        }
        const double waited_s = seconds_of(CLOCK_MONOTONIC) - typed_from;
        const int64_t seen_ns = Machine::current().now_ns();
        const uint32_t count = bios::tick_count();
        typist.join();
        internal::detach_device(&keyboard);
        // the ticks up to the input were all served before the program saw it
        const double due = static_cast<double>(seen_ns - count_read_ns) /
                           static_cast<double>(Machine::current().pit().period_ns());
        EXPECT_NEAR(static_cast<double>(count - count_before), due, 1.5) << what;
        Machine::destroy();
        close(fds[1]);
        EXPECT_GE(waited_s, 0.22) << what;
        EXPECT_LT(waited_s, 0.23 + 0.05) << what << ": the sleep ran on past the input";
    }
}

// A device that takes its time getting ready for a wait, as a console drawing a full screen does.
class SlowToSettle : public internal::Device {
  public:
    void advance(int64_t) override {}
    int64_t due_ns() const override { return never_ns; }
    void before_idle() override {
        const double start = seconds_of(CLOCK_MONOTONIC);
        while (seconds_of(CLOCK_MONOTONIC) - start < 0.001) {
        }
    }
};

TEST(RealClockLineTest, a_character_that_finishes_while_the_devices_settle_does_not_wait_for_the_next_tick) {
    // The character is due 87 us after the program starts to wait; getting ready for the wait
    // takes a millisecond. Its end must not be left behind the wait, which would then run on to
    // the next timer tick, tens of milliseconds, before the character is sent on.
    int fds[2];
    ASSERT_TRUE(boot_with_socket_on_com1(fds));
    SlowToSettle slow;
    internal::attach_device(&slow);
    constexpr uint16_t com1 = 0x3F8;
    Machine::current().advance(5'000'000);

    // the peer notes when each character arrives
    constexpr int characters = 5;
    std::vector<double> arrived;
    std::thread peer([&] {
        char c = 0;
        while (arrived.size() < characters && read(fds[1], &c, 1) == 1)
            arrived.push_back(seconds_of(CLOCK_MONOTONIC));
    });
    std::vector<double> sent;
    for (int i = 0; i < characters; ++i) {
        sent.push_back(seconds_of(CLOCK_MONOTONIC));
        outb(com1, 'x');
        // the program waits for a key meanwhile, past the next tick
        uint16_t key = 0;
        while (seconds_of(CLOCK_MONOTONIC) - sent.back() < 0.06) ASSERT_FALSE(bios::key_available(key));
    }
    internal::detach_device(&slow);
    Machine::destroy();
    shutdown(fds[1], SHUT_RDWR);
    peer.join();
    close(fds[1]);
    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(characters));
    double worst_ms = 0;
    for (int i = 0; i < characters; ++i) worst_ms = std::max(worst_ms, (arrived[i] - sent[i]) * 1000);
    // a millisecond or two each; the next tick would be up to 55 ms
    EXPECT_LT(worst_ms, 15.0);
}

}  // namespace
}  // namespace pc
