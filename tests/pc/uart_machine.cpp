// The serial ports on the machine: the board's state, FIFO detection through the ports, an
// interrupt routine feeding the transmitter, the OUT2 gate before the 8259, line timing.
#include <signal.h>

#include <string>
#include <vector>

#include "machine_fixture.h"
#include "pc/uart16550.h"

namespace pc::testing {
namespace {

constexpr uint16_t com1 = 0x3F8, com2 = 0x2F8, com3 = 0x3E8;
constexpr uint8_t irq4_vector = 0x0C;

MachineConfig config_with(UartModel com1_model, uint32_t com1_baud) {
    MachineConfig config = test_config();
    config.com[0].model = com1_model;
    config.com[0].baud = com1_baud;
    config.com[1].model = UartModel::uart8250;
    config.com[2].line = std::make_unique<TestLine>();
    return config;
}

// A small interrupt routine for COM1 in the manner of a door's: serve every cause IIR reports,
// up to 15 bytes per THR-empty (switching that interrupt off once nothing is left, or the chip
// would raise it again for ever), then EOI and IER off and on again.
struct Routine {
    std::string to_send;
    std::size_t next = 0;
    int calls = 0;
    std::vector<int> bytes_per_thr_empty;
    std::string received;
    int modem_status_calls = 0;
} routine;

void com1_routine(Regs&) {
    ++routine.calls;
    for (uint8_t iir = inb(com1 + 2); !(iir & 1); iir = inb(com1 + 2)) {
        switch (iir & 0x0E) {
            case 0x02: {
                int n = 0;
                while (n < 15 && routine.next < routine.to_send.size()) {
                    outb(com1, static_cast<uint8_t>(routine.to_send[routine.next++]));
                    ++n;
                }
                routine.bytes_per_thr_empty.push_back(n);
                if (n == 0) outb(com1 + 1, inb(com1 + 1) & ~0x02);
                break;
            }
            case 0x04:
            case 0x0C:
                routine.received += static_cast<char>(inb(com1));
                break;
            case 0x06:
                (void)inb(com1 + 5);
                break;
            case 0x00:
                ++routine.modem_status_calls;
                (void)inb(com1 + 6);
                break;
        }
    }
    outb(0x20, 0x20);
    uint8_t ier = inb(com1 + 1);
    outb(com1 + 1, 0);
    outb(com1 + 1, ier);
}

class UartMachineTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        routine = Routine{};
    }
    void install_com1_routine() {
        set_vector(irq4_vector, com1_routine);
        outb(0x21, inb(0x21) & ~0x10);
    }
    uint8_t read_irr() {
        outb(0x20, 0x0A);
        return inb(0x20);
    }
};

TEST_F(UartMachineTest, the_board_leaves_each_port_programmed_from_its_configured_rate) {
    boot(config_with(UartModel::uart16550a, 2400));
    outb(com1 + 3, 0x83);
    EXPECT_EQ(inb(com1), 48);
    EXPECT_EQ(inb(com1 + 1), 0);
    outb(com1 + 3, 0x03);
    EXPECT_EQ(inb(com1 + 3), 0x03);
    EXPECT_EQ(inb(com1 + 4), 0x0B);
    EXPECT_EQ(inb(com1 + 1), 0x00);
    EXPECT_EQ(inb(com1 + 2), 0x01);
    EXPECT_EQ(inb(com1 + 5), 0x60);
    EXPECT_EQ(inb(com1 + 6) & 0xB0, 0xB0);  // the test caller holds DCD, DSR and CTS
    EXPECT_EQ(machine().uart(1).char_time_ns(), 4'166'667);
    EXPECT_TRUE(test_line(machine(), 1).dtr());
    EXPECT_TRUE(test_line(machine(), 1).rts());
    // COM2 has nothing plugged in: no carrier, no CTS, no DSR
    EXPECT_EQ(inb(com2 + 6) & 0xF0, 0x00);
    EXPECT_EQ(machine().line(2), nullptr);
}

TEST_F(UartMachineTest, fifo_detection_through_the_ports_tells_16550a_from_8250) {
    boot(config_with(UartModel::uart16550a, 38400));
    outb(com1 + 2, 0xC1);
    EXPECT_EQ(inb(com1 + 2) & 0xC0, 0xC0);
    outb(com2 + 2, 0xC1);
    EXPECT_EQ(inb(com2 + 2) & 0xC0, 0x00);
}

TEST_F(UartMachineTest, the_first_register_access_touches_the_line) {
    EXPECT_FALSE(test_line(machine(), 1).touched());
    (void)inb(0x21);  // not the port
    EXPECT_FALSE(test_line(machine(), 1).touched());
    (void)inb(com1 + 5);
    EXPECT_TRUE(test_line(machine(), 1).touched());
}

TEST_F(UartMachineTest, with_ier_0b_and_the_fifo_on_each_thr_empty_interrupt_sends_a_burst_of_15) {
    install_com1_routine();
    for (int i = 0; i < 40; ++i) routine.to_send += static_cast<char>('a' + i % 26);
    outb(com1 + 2, 0xC1);
    outb(com1 + 1, 0x0B);
    ASSERT_TRUE(machine().advance_until(
        [] { return test_line(Machine::current(), 1).received().size() == 40; }, seconds));
    EXPECT_EQ(test_line(machine(), 1).received(), routine.to_send);
    // 15, 15, 10 and one that found nothing more to send
    EXPECT_EQ(routine.bytes_per_thr_empty, (std::vector<int>{15, 15, 10, 0}));
    // the bursts kept the line busy: every character follows the one before at the line rate
    const auto& sent = test_line(machine(), 1).sent();
    const int64_t char_ns = machine().uart(1).char_time_ns();
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_NEAR(sent[i].time_ns - sent[i - 1].time_ns, char_ns, 20'000) << i;
}

TEST_F(UartMachineTest, out2_low_keeps_the_interrupt_away_from_the_8259) {
    install_com1_routine();
    outb(com1 + 4, 0x03);  // DTR and RTS, OUT2 low
    outb(com1 + 1, 0x02);
    machine().advance(ms);
    EXPECT_EQ(machine().uart(1).read(2) & 0x0F, 0x02);  // the chip has it pending...
    EXPECT_EQ(read_irr() & 0x10, 0);                    // ...the 8259 never saw it
    EXPECT_EQ(routine.calls, 0);
    outb(com1 + 1, 0x00);
    outb(com1 + 1, 0x02);
    outb(com1 + 4, 0x0B);
    machine().advance(ms);
    EXPECT_GE(routine.calls, 1);
}

TEST_F(UartMachineTest, a_port_with_out2_low_stays_off_the_wire_it_shares) {
    boot(config_with(UartModel::uart16550a, 38400));
    install_com1_routine();
    // COM3 shares IRQ 4; with its OUT2 low its pending interrupt must not hold the wire high
    outb(com3 + 4, 0x03);
    outb(com3 + 1, 0x02);
    outb(com1 + 1, 0x08);
    machine().advance(ms);
    EXPECT_EQ(routine.calls, 0);
    test_line(machine(), 1).set_dcd(false);
    machine().advance(ms);
    EXPECT_EQ(routine.calls, 1);
    EXPECT_EQ(routine.modem_status_calls, 1);
    // and a second carrier change is a fresh edge of its own
    test_line(machine(), 1).set_dcd(true);
    machine().advance(ms);
    EXPECT_EQ(routine.modem_status_calls, 2);
}

TEST_F(UartMachineTest, a_carrier_drop_reaches_the_routine_as_a_modem_status_interrupt) {
    install_com1_routine();
    outb(com1 + 1, 0x09);
    test_line(machine(), 1).send("hi");
    ASSERT_TRUE(machine().advance_until([] { return routine.received == "hi"; }, 100 * ms));
    EXPECT_EQ(routine.modem_status_calls, 0);
    test_line(machine(), 1).set_dcd(false);
    machine().advance(ms);
    EXPECT_EQ(routine.modem_status_calls, 1);
    EXPECT_EQ(inb(com1 + 6) & 0x88, 0x00);  // DCD low, the delta read by the routine
}

TEST_F(UartMachineTest, at_2400_baud_240_characters_take_one_second_and_the_wait_costs_little) {
    boot(config_with(UartModel::uart16450, 2400));
    cli();  // the waits see the transmitter finish with interrupts off, as the door's own do
    const int64_t start = machine().now_ns();
    long status_reads = 0;
    for (int i = 0; i < 240; ++i) {
        while (!(inb(com1 + 5) & 0x20)) ++status_reads;
        outb(com1, static_cast<uint8_t>('0' + i % 10));
    }
    while (!(inb(com1 + 5) & 0x40)) ++status_reads;
    sti();
    const auto& sent = test_line(machine(), 1).sent();
    ASSERT_EQ(sent.size(), 240u);
    EXPECT_NEAR(sent.back().time_ns - start, seconds, 100'000);
    // the machine idles through each character instead of running the poll 16000 times
    EXPECT_LT(status_reads, 240 * 20);
}

}  // namespace
}  // namespace pc::testing
