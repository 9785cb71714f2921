// The machine around the CPU: ports, the port log, modules and devices, time and idle, DOS's core
// functions, breaks and the end of the program.
#include <vector>

#include "machine_fixture.h"
#include "pc/internal.h"

namespace pc::testing {
namespace {

// A host bridge handed over at boot, as the host glue hands over the sysop's terminal and signals.
struct RecordingBridge final : HostBridge {
    int* boots;
    int* shutdowns;
    bool* saw_ports;
    RecordingBridge(int* b, int* s, bool* p) : boots(b), shutdowns(s), saw_ports(p) {}
    void boot(const MachineConfig& config) override {
        ++*boots;
        // the machine's own devices are there before the host's
        *saw_ports = config.com[0].line != nullptr && Machine::current().line(1) == config.com[0].line.get();
    }
    void shutdown() override { ++*shutdowns; }
    bool has_keyboard() const override { return false; }
    void set_child_input(HostChild*) override {}
    void set_running_child(HostChild*) override {}
};

using MachineCoreTest = MachineTest;

// The bridge goes into the config and the config into boot(), so the results are read through the
// pointers. restore_host() is called twice on purpose: the second call must leave the shutdown
// count at 1.
TEST_F(MachineCoreTest, boot_wires_the_host_bridge_after_the_ports_and_the_end_shuts_it_down_once) {
    int boots = 0, shutdowns = 0;
    bool saw_ports = false;
    MachineConfig config = test_config();
    config.host = std::make_unique<RecordingBridge>(&boots, &shutdowns, &saw_ports);
    boot(std::move(config));
    EXPECT_EQ(boots, 1);
    EXPECT_TRUE(saw_ports);
    internal::restore_host();
    internal::restore_host();
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(MachineCoreTest, a_real_time_machine_needs_the_hosts_clock) {
    MachineConfig config = test_config();
    // test_config() supplies no host bridge, so turning simulated time off leaves the machine
    // without a clock source and boot must throw.
    config.simulated_time = false;
    EXPECT_THROW(Machine::boot(std::move(config)), std::logic_error);
}

// One value behind two ports. The read callback adds the port's offset to it, so a result also
// shows which port number reached the device.
struct Register {
    uint8_t value = 0;
    int reads = 0;
};

TEST_F(MachineCoreTest, ports_reach_the_device_mapped_there_and_unmapped_ones_read_ff) {
    MachineConfig config = test_config();
    config.log_ports = true;
    boot(std::move(config));
    Register reg;
    // The callbacks capture nothing and get the device back as the void pointer registered here.
    // After 0x41 is written to 0x300, port 0x301 reads 0x41 + 1 = 0x42.
    internal::map_ports(
        0x300, 2, &reg,
        [](void* d, uint16_t port) {
            auto* r = static_cast<Register*>(d);
            ++r->reads;
            return static_cast<uint8_t>(r->value + (port - 0x300));
        },
        [](void* d, uint16_t, uint8_t value) { static_cast<Register*>(d)->value = value; });
    outb(0x300, 0x41);
    EXPECT_EQ(inb(0x300), 0x41);
    EXPECT_EQ(inb(0x301), 0x42);
    EXPECT_EQ(reg.reads, 2);
    EXPECT_EQ(inb(0x302), 0xFF);
    outb(0x302, 0x00);  // ignored
    const auto& log = machine().port_log();
    // Both writes and all three reads are logged, including the two accesses to the unmapped port
    // 0x302: entry 3 is its read and entry 4 the ignored write.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].port, 0x300);
    EXPECT_EQ(log[0].value, 0x41);
    EXPECT_FALSE(log[2].write);
    EXPECT_EQ(log[2].value, 0x42);
    EXPECT_EQ(log[3].value, 0xFF);
    EXPECT_LT(log[0].time_ns, log[4].time_ns) << "every call costs machine time";
    machine().clear_port_log();
    EXPECT_TRUE(machine().port_log().empty());
}

// A device that counts the safe points that brought it up to date and asks for a wake-up.
class Ticker : public internal::Device {
  public:
    void advance(int64_t now_ns) override {
        ++advances;
        last_ns = now_ns;
        // The woken flag keeps the first time at or after wake_ns; later calls must not overwrite
        // it, as the test compares that time exactly.
        if (now_ns >= wake_ns && !woken) {
            woken = true;
            woken_at_ns = now_ns;
        }
    }
    // Once woken, the device reports never_ns, so it does not keep asking for an event that
    // already lies in the past.
    int64_t next_event_ns() const override { return woken ? never_ns : wake_ns; }
    int advances = 0;
    int64_t last_ns = 0;
    int64_t wake_ns = never_ns;
    bool woken = false;
    int64_t woken_at_ns = 0;
};

TEST_F(MachineCoreTest, attached_devices_are_brought_up_to_date_at_every_safe_point) {
    Ticker t;
    internal::attach_device(&t);
    (void)inb(0x21);
    (void)inb(0x21);
    EXPECT_EQ(t.advances, 2);
    EXPECT_EQ(t.last_ns, machine().now_ns());
    // The machine was given the address of a local, so it must be detached before the test
    // returns. The port read after it shows that advances stays at 2.
    internal::detach_device(&t);
    (void)inb(0x21);
    EXPECT_EQ(t.advances, 2);
}

TEST_F(MachineCoreTest, advance_runs_the_machine_with_the_flag_as_it_is_and_stops_at_events) {
    Ticker t;
    // The odd 3 ns make the exact comparison below meaningful: stopping at a round second or at
    // the end of the 3 s advance would miss it.
    t.wake_ns = 2 * seconds + 3;
    internal::attach_device(&t);
    const uint32_t ticks = peek32(0x40, 0x6C);
    cli();
    machine().advance(3 * seconds);
    EXPECT_EQ(peek32(0x40, 0x6C), ticks) << "with the flag clear no tick is counted";
    EXPECT_EQ(t.woken_at_ns, 2 * seconds + 3) << "the device was served at its own time";
    sti();
    // About 54 tick periods pass in 3 s, but the interrupt controller holds a single pending
    // request per line, so sti() delivers one tick.
    EXPECT_EQ(peek32(0x40, 0x6C), ticks + 1) << "one tick was waiting; the others were lost, as on the PC";
    machine().advance(seconds);
    // One tick was already counted after sti(), and a further second brings at least 18 more at
    // about 18.2 a second, hence 19.
    EXPECT_GE(peek32(0x40, 0x6C), ticks + 19);
    internal::detach_device(&t);
}

TEST_F(MachineCoreTest, a_busy_wait_on_the_timer_count_moves_in_steps_of_at_most_100_us) {
    int64_t previous = machine().now_ns();
    int64_t largest = 0;
    while (machine().now_ns() < 200 * ms) {
        // Each round latches channel 0 and reads both bytes, so the next latch is not ignored. The
        // time difference therefore covers one whole round of three port calls.
        outb(0x43, 0x00);
        (void)inb(0x40);
        (void)inb(0x40);
        largest = std::max(largest, machine().now_ns() - previous);
        previous = machine().now_ns();
    }
    // The 1,000 ns on top of the 100 us step leave room for the cost of the port calls themselves.
    EXPECT_LE(largest, 100'000 + 1'000);
    EXPECT_GE(largest, 50'000) << "and it does move on by itself";
}

int break_calls = 0;
void count_break(Regs&) {
    ++break_calls;
}

// request_break() only records the break; the handler runs inside the next port access. The second
// read proves that the request was used up and is not delivered again.
TEST_F(MachineCoreTest, a_break_reaches_vector_23h_at_the_next_safe_point) {
    break_calls = 0;
    set_vector(0x23, count_break);
    machine().request_break();
    EXPECT_EQ(break_calls, 0);
    (void)inb(0x21);
    EXPECT_EQ(break_calls, 1);
    (void)inb(0x21);
    EXPECT_EQ(break_calls, 1);
}

TEST_F(MachineCoreTest, the_default_break_routine_ends_the_program_as_dos_does) {
    machine().request_break();
    try {
        (void)inb(0x21);
        // FAIL() returns from the test instead of throwing, so the handler below sees only what
        // the port read threw.
        FAIL() << "the program went on";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.code, 0);
    }
}

TEST_F(MachineCoreTest, end_program_under_test_throws_the_exit_code) {
    try {
        end_program(3);
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.code, 3);
        return;
    }
    FAIL();
}

// Starting at 23:59:58 on 28 February, 2.34 s lead to 00:00:00.34 on the 29th. That carries
// through seconds, minutes, hours and day at once, and DL holds hundredths, hence 34. The year
// 2000 is a leap year because it divides by 400.
TEST_F(MachineCoreTest, dos_reports_the_date_and_time_of_the_simulated_clock) {
    MachineConfig config = test_config();
    config.start = {2000, 2, 28, 23, 59, 58};
    boot(std::move(config));
    machine().advance(2 * seconds + 340 * ms);
    Regs date = call(0x21, 0x2A);
    EXPECT_EQ(date.cx, 2000);
    EXPECT_EQ(date.dh(), 2);
    EXPECT_EQ(date.dl(), 29) << "a leap day";
    EXPECT_EQ(date.al(), 2) << "a Tuesday";
    Regs time = call(0x21, 0x2C);
    EXPECT_EQ(time.ch(), 0);
    EXPECT_EQ(time.cl(), 0);
    EXPECT_EQ(time.dh(), 0);
    EXPECT_EQ(time.dl(), 34);
}

void answer_42(Regs& regs) {
    regs.ax = 42;
    regs.carry = false;
}

// Function 77h is called before and after registration, so the same number first takes the refusal
// path, with carry set and AX = 1, and then reaches answer_42, which has to clear carry itself.
TEST_F(MachineCoreTest, dos_dispatches_registered_functions_and_refuses_unknown_ones) {
    Regs unknown = call(0x21, 0x77);
    EXPECT_TRUE(unknown.carry);
    EXPECT_EQ(unknown.ax, 1) << "invalid function";
    internal::register_dos_function(0x77, answer_42);
    Regs known = call(0x21, 0x77);
    EXPECT_FALSE(known.carry);
    EXPECT_EQ(known.ax, 42);
    internal::register_dos_function(0x77, nullptr);
}

TEST_F(MachineCoreTest, the_bios_data_area_is_reached_by_segment_and_offset_alike) {
    machine().advance(seconds);
    // A real-mode address is segment * 16 + offset: 0x40 * 16 + 0x6C = 0x46C, so both pairs name
    // the same tick count.
    EXPECT_EQ(peek32(0x40, 0x6C), peek32(0x00, 0x46C));
    // The 16-bit read at the same offset gives the low half of the count, as the low word is
    // stored first.
    EXPECT_EQ(peek16(0x40, 0x6C), peek32(0x40, 0x6C) & 0xFFFF);
    EXPECT_EQ(peek8(0x40, 0x49), 3) << "video mode";
    EXPECT_EQ(peek8(0x40, 0x4A), 80) << "columns";
}

}  // namespace
}  // namespace pc::testing
