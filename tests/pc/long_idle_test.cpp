// A program that waits for a key or a line event, and looks at no clock, lets the machine sleep
// up to nine timer ticks at a time; it then serves every tick it owes, in order, before the
// program goes on. Input wakes it at once, and a program that counts timer edges or BIOS ticks
// is never made to wait longer than it asked. All on the simulated clock.
#include <vector>

#include "machine_fixture.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/internal.h"

namespace pc::testing {
namespace {

constexpr uint16_t com1 = 0x3F8;

using LongIdleTest = MachineTest;

// What the tick hooks saw: the machine time of each tick and the BIOS count the user hook found.
struct TickSeen {
    int64_t at_ns;
    uint32_t count;
};
std::vector<TickSeen> ticks_seen;
std::vector<int> hook_order;  // 8: the timer vector's hook, 0x1C: the user tick hook
Handler bios_timer_routine = nullptr;
Handler user_tick_routine = nullptr;

void timer_hook(Regs& regs) {
    hook_order.push_back(8);
    chain(bios_timer_routine, regs);
}
void user_tick_hook(Regs& regs) {
    hook_order.push_back(0x1C);
    ticks_seen.push_back({Machine::current().now_ns(), bios::tick_count()});
    chain(user_tick_routine, regs);
}

void hook_the_tick() {
    ticks_seen.clear();
    hook_order.clear();
    bios_timer_routine = get_vector(0x08);
    user_tick_routine = get_vector(0x1C);
    set_vector(0x08, timer_hook);
    set_vector(0x1C, user_tick_hook);
}

uint64_t idle_waits() {
    return Machine::current().idle_stats().idle_waits;
}

// The time of the `n`th rising edge of the timer after `first` (the first one still to come).
int64_t edge_ns(int64_t first, int64_t n) {
    return first + n * Machine::current().pit().period_ns();
}

TEST_F(LongIdleTest, a_program_waiting_for_a_key_gets_every_tick_in_order_nine_at_a_wake) {
    hook_the_tick();
    const int64_t first_edge = machine().pit().next_event_ns();
    const uint32_t count_before = bios::tick_count();
    const uint64_t waits_before = idle_waits();
    uint16_t key = 0;
    const int64_t start = machine().now_ns();
    // how many ticks came between two of the program's polls, and how long after its edge the
    // program went on after a tick
    std::size_t ticks_before = 0, largest_batch = 0;
    int64_t latest_ns = 0;
    while (machine().now_ns() - start < 10 * seconds) {
        ASSERT_FALSE(bios::key_available(key));
        const int64_t now = machine().now_ns();
        for (std::size_t i = ticks_before; i < ticks_seen.size(); ++i)
            latest_ns = std::max(latest_ns, now - ticks_seen[i].at_ns);
        largest_batch = std::max(largest_batch, ticks_seen.size() - ticks_before);
        ticks_before = ticks_seen.size();
    }
    const int64_t end = machine().now_ns();

    // every edge up to now, none merged with the next: the BIOS counted each, the user hook saw
    // each count once, one after the other, and the timer vector's hook came before each
    const int64_t period = machine().pit().period_ns();
    const auto edges = static_cast<std::size_t>((end - first_edge) / period + 1);
    ASSERT_EQ(ticks_seen.size(), edges);
    EXPECT_EQ(bios::tick_count() - count_before, edges);
    for (std::size_t i = 0; i < ticks_seen.size(); ++i) {
        EXPECT_EQ(ticks_seen[i].count, count_before + i + 1) << "tick " << i;
        // each served with the machine as it was at its edge
        const int64_t late = ticks_seen[i].at_ns - edge_ns(first_edge, static_cast<int64_t>(i));
        EXPECT_GE(late, -2) << "tick " << i << " came before its edge";
        EXPECT_LT(late, 100 * 1000) << "tick " << i;
    }
    ASSERT_EQ(hook_order.size(), 2 * edges);
    for (std::size_t i = 0; i < hook_order.size(); ++i) EXPECT_EQ(hook_order[i], i % 2 ? 0x1C : 8);
    // the program slept through nine ticks at a time, and went on within half a second of each
    EXPECT_EQ(largest_batch, 9u);
    EXPECT_GT(latest_ns, 8 * period - period / 2);
    EXPECT_LT(latest_ns, 500 * ms);
    const uint64_t waits = idle_waits() - waits_before;
    EXPECT_LE(waits, edges / 9 + 3);
    EXPECT_GE(waits, edges / 9 - 1);
}

// A key typed into the BIOS buffer at a chosen machine time, as the sysop's terminal would.
class KeyAt : public internal::Device {
  public:
    explicit KeyAt(int64_t at_ns) : at_ns_(at_ns) {}
    void advance(int64_t now_ns) override {
        if (!typed_ && now_ns >= at_ns_) {
            typed_ = true;
            internal::keyboard().push(0x1E, 'a');
        }
    }
    int64_t next_event_ns() const override { return typed_ ? never_ns : at_ns_; }
    int64_t due_ns() const override { return typed_ ? never_ns : at_ns_; }

  private:
    int64_t at_ns_;
    bool typed_ = false;
};

TEST_F(LongIdleTest, a_key_or_a_line_byte_during_a_long_sleep_is_seen_at_once_after_the_ticks_it_owes) {
    struct Case {
        const char* what;
        bool key;
    };
    for (const Case c : {Case{"a key", true}, Case{"a byte from the caller", false}}) {
        boot(test_config());
        // 115200 baud: the byte is whole in the receiver 87 us after it starts
        outb(com1 + 3, 0x80);
        outb(com1, 1);
        outb(com1 + 1, 0);
        outb(com1 + 3, 0x03);
        hook_the_tick();
        // long enough a wait before it for the sleeps to be long ones, and in the middle of one
        const int64_t first_edge = machine().pit().next_event_ns();
        const uint32_t count_before = bios::tick_count();
        const int64_t at = machine().now_ns() + 2 * seconds + 230 * ms;
        KeyAt key_at(at);
        if (c.key)
            internal::attach_device(&key_at);
        else
            test_line(machine(), 1).send_at(at, "x");
        uint16_t key = 0;
        while (!bios::key_available(key) && !(inb(com1 + 5) & 0x01)) {
        }
        const int64_t seen = machine().now_ns();
        if (c.key) internal::detach_device(&key_at);
        EXPECT_GE(seen, at) << c.what;
        EXPECT_LT(seen - at, 200 * 1000) << c.what << ": the sleep ran on past the input";
        const auto owed = static_cast<uint32_t>((seen - first_edge) / machine().pit().period_ns() + 1);
        EXPECT_EQ(bios::tick_count() - count_before, owed) << c.what << ": ticks still owed when it was seen";
        EXPECT_EQ(ticks_seen.size(), owed) << c.what;
    }
}

// A delay that reads the timer's count until so many input clocks have passed, as a fine
// timer does (the count runs down from 65536 and reloads at each tick).
void delay_on_the_timer(int64_t clocks) {
    auto read_count = [] {
        outb(0x43, 0x00);
        const uint8_t low = inb(0x40);
        return static_cast<uint16_t>(low | inb(0x40) << 8);
    };
    uint16_t last = read_count();
    int64_t passed = 0;
    while (passed < clocks) {
        const uint16_t now = read_count();
        passed += static_cast<uint16_t>(last - now);
        last = now;
    }
}

// A delay that watches the BIOS tick count for so many ticks.
void delay_on_the_tick_count(uint32_t ticks) {
    const uint32_t start = bios::tick_count();
    while (bios::tick_count() - start < ticks) {
    }
}

// The same through the low word of the count, as a program that peeks 0040:006C does.
void delay_on_the_tick_word(uint32_t ticks) {
    const uint16_t start = peek16(0x40, 0x6C);
    while (static_cast<uint16_t>(peek16(0x40, 0x6C) - start) < ticks) {
    }
}

TEST_F(LongIdleTest, a_delay_that_counts_timer_edges_or_bios_ticks_is_never_stretched) {
    const int64_t period = machine().pit().period_ns();
    struct Case {
        const char* what;
        void (*delay)();
        int64_t wanted_ns;  // from the first edge after the start, or from the start
        bool from_edge;
    };
    const Case cases[] = {
        // 300 ms: 357,955 input clocks
        {"the timer's count", [] { delay_on_the_timer(357'955); }, 300 * ms, false},
        {"the tick count", [] { delay_on_the_tick_count(7); }, 6 * period, true},
        {"the low word of the tick count", [] { delay_on_the_tick_word(7); }, 6 * period, true},
    };
    for (const Case& c : cases) {
        boot(test_config());
        // the program waited at a key before: the machine was in its long sleeps
        uint16_t key = 0;
        const int64_t before = machine().now_ns();
        while (machine().now_ns() - before < seconds) ASSERT_FALSE(bios::key_available(key));
        const int64_t start = machine().now_ns();
        const int64_t first_edge = machine().pit().next_event_ns();
        const uint32_t count_before = bios::tick_count();
        c.delay();
        const int64_t end = machine().now_ns();
        const int64_t wanted = (c.from_edge ? first_edge : start) + c.wanted_ns;
        EXPECT_GE(end, wanted) << c.what;
        EXPECT_LT(end - wanted, ms) << c.what << ": the delay was stretched";
        // and the BIOS counted every tick on the way
        EXPECT_EQ(bios::tick_count() - count_before, static_cast<uint32_t>((end - first_edge) / period + 1))
            << c.what;
    }
}

TEST_F(LongIdleTest, no_long_sleep_while_the_tick_cannot_be_taken_at_once) {
    // with interrupts off or the timer masked, owed ticks would be lost in the one request the
    // 8259 holds: the machine then sleeps no further than the next edge, as it always did
    struct Case {
        const char* what;
        void (*hold)();
        void (*release)();
    };
    const Case cases[] = {
        {"interrupts off", [] { cli(); }, [] { sti(); }},
        {"the timer masked", [] { outb(0x21, static_cast<uint8_t>(inb(0x21) | 0x01)); },
         [] { outb(0x21, static_cast<uint8_t>(inb(0x21) & ~0x01)); }},
    };
    for (const Case& c : cases) {
        boot(test_config());
        c.hold();
        const uint64_t waits_before = idle_waits();
        // the program polls the UART's status (the keyboard services turn interrupts on)
        const int64_t start = machine().now_ns();
        while (machine().now_ns() - start < seconds) ASSERT_FALSE(inb(com1 + 5) & 0x01);
        c.release();
        // a wait ends at every edge: 18 or 19 in the second
        EXPECT_GE(idle_waits() - waits_before, 18u) << c.what;
    }
}

}  // namespace
}  // namespace pc::testing
