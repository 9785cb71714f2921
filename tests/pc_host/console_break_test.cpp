// SIGINT and SIGTERM act as Ctrl-Break: vector 23h runs at the next DOS call or safe point, and
// a child program running at that moment is ended with the same signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "pc/dos.h"
#include "pc/host/host_parts.h"
#include "pc/machine.h"

namespace {

int breaks = 0;
int ticks = 0;
pc::Handler previous_08h = nullptr;

void count_break(pc::Regs&) {
    ++breaks;
}
void terminate_on_third_tick(pc::Regs& r) {
    if (++ticks == 3) raise(SIGTERM);
    pc::chain(previous_08h, r);
}

class BreakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("QUARVEL_DRIVE_C");
        pc::MachineConfig config;
        config.host = std::make_unique<pc::host::HostParts>(false);  // the host signals, as in a real run
        pc::Machine::boot(std::move(config)).set_under_test(true);
        breaks = 0;
        ticks = 0;
        pc::dos::set_vector(0x23, count_break);
    }
    // DOS calls until vector 23h has run `expected` times (or a generous number of calls).
    static void call_dos_until(int expected) {
        for (int i = 0; i < 100000 && breaks < expected; ++i) pc::dos::get_time();
    }
};

TEST_F(BreakTest, sigterm_and_sigint_reach_vector_23h_at_the_next_dos_calls) {
    raise(SIGTERM);
    call_dos_until(1);
    EXPECT_EQ(breaks, 1);
    raise(SIGINT);
    call_dos_until(2);
    EXPECT_EQ(breaks, 2);
    call_dos_until(3);
    EXPECT_EQ(breaks, 2);  // one signal, one break
}

TEST_F(BreakTest, a_break_signal_while_a_child_runs_ends_the_child_and_then_the_program_sees_it) {
    previous_08h = pc::dos::get_vector(0x08);
    pc::dos::set_vector(0x08, terminate_on_third_tick);
    const std::string program =
        std::string(getenv("QUARVEL_OUT") ? getenv("QUARVEL_OUT") : ".") + "/quarvel-test-child";
    const char* argv[] = {"child", "hello", "0", "20000", nullptr};
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int error_number = 0;
    const int code = pc::dos::spawn(program.c_str(), argv, error_number);
    clock_gettime(CLOCK_MONOTONIC, &end);
    pc::dos::set_vector(0x08, previous_08h);
    EXPECT_EQ(code, 128 + SIGTERM);  // the child did not end by itself
    EXPECT_LT(end.tv_sec - start.tv_sec, 10);
    // the signal is noticed with the host input, at one of the next DOS calls
    call_dos_until(1);
    EXPECT_EQ(breaks, 1);
}

}  // namespace
