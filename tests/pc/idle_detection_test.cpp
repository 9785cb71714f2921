// What the machine takes for a program that waits: a run of polls that change nothing, unless the
// program has just done work of its own. A wrong idle decision costs a busy program up to a timer
// tick per handful of polls (real time: a block in poll(2)); a missed one costs a waiting
// program a host core. Counted in idle decisions and machine calls, so nothing here depends on
// the host's speed.
#include "machine_fixture.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/internal.h"

namespace pc::testing {
namespace {

constexpr uint16_t com1 = 0x3F8;
constexpr int64_t us = 1'000;

using IdleDetectionTest = MachineTest;

uint64_t idle_waits() {
    return Machine::current().idle_stats().idle_waits;
}

// Polls the keyboard until the machine takes the program for waiting; returns the machine time
// the program polled before that.
int64_t time_until_idle() {
    const int64_t start = Machine::current().now_ns();
    const uint64_t before = idle_waits();
    int64_t polled_until = start;
    uint16_t key = 0;
    while (Machine::current().now_ns() - start < seconds) {
        polled_until = Machine::current().now_ns();
        EXPECT_FALSE(bios::key_available(key));
        if (idle_waits() != before) break;
    }
    return polled_until - start;
}

TEST_F(IdleDetectionTest, a_program_that_checks_the_keyboard_between_pieces_of_output_never_waits) {
    // a text display that looks for an abort key before each of its bytes and writes in pieces
    const int64_t start = machine().now_ns();
    const uint64_t before = idle_waits();
    uint16_t key = 0;
    for (int piece = 0; piece < 40; ++piece) {
        bios::teletype_output('.');
        for (int byte = 0; byte < 254; ++byte) ASSERT_FALSE(bios::key_available(key));
    }
    EXPECT_EQ(idle_waits() - before, 0u);
    // 10160 polls of two calls each: milliseconds, not a timer tick for every few polls
    EXPECT_LT(machine().now_ns() - start, 20 * ms);
}

TEST_F(IdleDetectionTest, the_programs_own_work_holds_off_the_idle_decision_and_nothing_else_does) {
    struct Case {
        const char* what;
        void (*act)();
        bool work;
    };
    const Case cases[] = {
        {"a character on the screen", [] { bios::teletype_output('x'); }, true},
        {"a DOS call", [] { (void)dos::get_vector(0x08); }, true},
        {"the UART's receive interrupt switched",
         [] { outb(com1 + 1, static_cast<uint8_t>(inb(com1 + 1) ^ 0x01)); }, true},
        {"a clock reading", [] { (void)dos::get_time(); }, false},
        {"a byte for the transmitter", [] { outb(com1, 'x'); }, false},
        {"MCR written as it stands", [] { outb(com1 + 4, inb(com1 + 4)); }, false},
        {"a key that arrived", [] { Machine::current().push_key(0x1E, 'a'); }, false},
    };
    for (const Case& c : cases) {
        uint16_t key = 0;
        while (bios::key_available(key)) (void)bios::read_key();
        c.act();
        while (bios::key_available(key)) (void)bios::read_key();
        const int64_t waited = time_until_idle();
        if (c.work) {
            // some five hundred polls (a few hundred come between two pieces of a program's
            // output), not the eight that mean a wait otherwise; and never past the window
            EXPECT_GT(waited, 200 * us) << c.what;
            EXPECT_LT(waited, 2 * ms) << c.what;
        } else {
            EXPECT_LT(waited, 20 * us) << c.what;
        }
    }
}

int ticks_drawn = 0;
Handler bios_timer = nullptr;
void timer_that_draws(Regs& regs) {
    ++ticks_drawn;
    bios::teletype_output('*');
    chain(bios_timer, regs);
}

TEST_F(IdleDetectionTest, an_interrupt_routine_that_draws_leaves_a_waiting_program_waiting) {
    // a clock on the status line, drawn from the timer tick while the program waits for a key
    bios_timer = dos::get_vector(0x08);
    dos::set_vector(0x08, timer_that_draws);
    ticks_drawn = 0;
    time_until_idle();
    long polls = 0;
    uint16_t key = 0;
    const int64_t start = machine().now_ns();
    while (machine().now_ns() - start < seconds) {
        EXPECT_FALSE(bios::key_available(key));
        ++polls;
    }
    dos::set_vector(0x08, bios_timer);
    EXPECT_GE(ticks_drawn, 18);
    // a handful of polls per tick; a routine's drawing taken for the program's would cost 2 ms of
    // polling after every tick
    EXPECT_LT(polls, 20 * ticks_drawn);
}

TEST_F(IdleDetectionTest, a_wait_for_the_transmitter_to_pass_a_modem_check_costs_a_few_calls_per_tick) {
    // the settle loop after a wait at a full transmit queue: DTR RTS OUT2 written again and the
    // modem status read, round and round, while nothing is sent
    const uint64_t calls = machine().idle_stats().safe_points;
    const int64_t start = machine().now_ns();
    const uint8_t mcr = inb(com1 + 4);
    while (machine().now_ns() - start < seconds) {
        outb(com1 + 4, mcr);
        (void)inb(com1 + 6);
    }
    EXPECT_LT(machine().idle_stats().safe_points - calls, 19u * 40u);
}

TEST_F(IdleDetectionTest, a_program_polling_a_chip_without_fifo_takes_every_character_of_a_long_burst) {
    // LSR showing a character is the program about to take it: a wait begun there would let the
    // next character arrive on top of it. Between characters the polls are still a wait.
    MachineConfig config = test_config();
    config.com[0].model = UartModel::uart16450;
    config.com[0].baud = 115200;
    auto* line = static_cast<TestLine*>(config.com[0].line.get());
    boot(std::move(config));
    std::string burst;
    for (int i = 0; burst.size() < 40000; ++i) burst += static_cast<char>('A' + i % 26);
    line->send(burst);
    const uint64_t waits_before = idle_waits();
    const int64_t start = machine().now_ns();
    std::string received;
    uint8_t errors = 0;
    // 40000 characters at 11520 a second: 3.5 s on the line
    while (received.size() < burst.size() && machine().now_ns() - start < 10 * seconds) {
        const uint8_t lsr = inb(com1 + 5);
        errors |= lsr & 0x1E;
        if (lsr & 0x01) received += static_cast<char>(inb(com1));
    }
    EXPECT_EQ(errors & 0x02, 0) << "a character was overrun";
    ASSERT_EQ(received.size(), burst.size());
    EXPECT_EQ(received, burst);
    EXPECT_GE(idle_waits() - waits_before, burst.size() / 2) << "the polls between characters never waited";
}

}  // namespace
}  // namespace pc::testing
