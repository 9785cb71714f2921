// The interrupt flag, INT through the vector table, hooks that chain, and hardware interrupts
// from the 8259 at safe points.
#include <vector>

#include "machine_fixture.h"
#include "pc/internal.h"
#include "pc/pic8259.h"

namespace pc::testing {
namespace {

// What the test routines saw, in order.
std::vector<int> seen;
bool flag_inside = true;
Handler previous_video = nullptr;

void record_flag(Regs&) {
    flag_inside = interrupts_enabled();
}

void video_hook(Regs& regs) {
    seen.push_back(regs.ah());
    chain(previous_video, regs);
}

// IRQ n routines: record the level, send EOI unless told not to.
bool send_eoi = true;
void irq3_routine(Regs&) {
    seen.push_back(3);
    if (send_eoi) outb(0x20, 0x20);
}
void irq4_routine(Regs&) {
    seen.push_back(4);
    if (send_eoi) outb(0x20, 0x20);
}
// IRQ 5 re-enables interrupts at once: a higher level may then come in at its safe points.
void irq5_nesting_routine(Regs&) {
    seen.push_back(5);
    sti();
    internal::set_irq_line(3, true);
    internal::set_irq_line(6, true);
    (void)inb(0x21);  // a safe point inside the routine
    seen.push_back(-5);
    outb(0x20, 0x20);
}
void irq6_routine(Regs&) {
    seen.push_back(6);
    outb(0x20, 0x20);
}

class CpuTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        seen.clear();
        send_eoi = true;
        flag_inside = true;
        set_vector(0x0B, irq3_routine);
        set_vector(0x0C, irq4_routine);
        set_vector(0x0D, irq5_nesting_routine);
        set_vector(0x0E, irq6_routine);
        outb(0x21, 0xFF & ~0x78);  // IRQ 3..6 open, the timer masked so it stays out of the way
    }
    static void pulse(int irq) {
        internal::set_irq_line(irq, false);
        internal::set_irq_line(irq, true);
        internal::set_irq_line(irq, false);
    }
};

TEST_F(CpuTest, int86_clears_the_flag_for_the_call_and_restores_it_after) {
    set_vector(0x60, record_flag);
    ASSERT_TRUE(interrupts_enabled());
    call(0x60, 0);
    EXPECT_FALSE(flag_inside);
    EXPECT_TRUE(interrupts_enabled());

    cli();
    flag_inside = true;
    call(0x60, 0);
    EXPECT_FALSE(flag_inside);
    EXPECT_FALSE(interrupts_enabled()) << "IRET gives back the flag as it was, clear";
}

TEST_F(CpuTest, a_hook_installed_with_25h_sees_the_machines_own_calls_and_chains_to_the_old_routine) {
    previous_video = get_vector(0x10);
    ASSERT_NE(previous_video, nullptr);
    set_vector(0x10, video_hook);
    EXPECT_EQ(get_vector(0x10), &video_hook) << "35h returns what 25h set";

    dos_puts("Hi");  // the console driver writes through int 10h
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], 0x09) << "the first call writes the character";
    EXPECT_EQ(machine().row_text(0).substr(0, 2), "Hi") << "chained to the BIOS, which did the work";
    int row = 0, col = 0;
    machine().cursor(row, col);
    EXPECT_EQ(col, 2);

    set_vector(0x10, previous_video);
    seen.clear();
    dos_puts("!");
    EXPECT_TRUE(seen.empty()) << "the old routine is back";
}

TEST_F(CpuTest, the_default_vectors_are_the_machines_own_routines) {
    EXPECT_EQ(get_vector(0x08), &internal::bios_timer_routine);
    EXPECT_EQ(get_vector(0x10), &internal::bios_video_routine);
    EXPECT_EQ(get_vector(0x16), &internal::bios_keyboard_routine);
    EXPECT_EQ(get_vector(0x21), &internal::dos_routine);
    EXPECT_EQ(get_vector(0x23), &internal::dos_break_routine);
    EXPECT_EQ(get_vector(0x0B), &irq3_routine);
    EXPECT_EQ(get_vector(0x61), &internal::iret_routine);
}

TEST_F(CpuTest, no_interrupt_is_delivered_while_the_flag_is_clear) {
    cli();
    pulse(3);
    (void)inb(0x21);
    machine().advance(10 * ms);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(machine().pic().irr() & 0x08, 0x08) << "the request waits in IRR";
    sti();
    EXPECT_EQ(seen, std::vector<int>{3}) << "delivered as soon as the flag allows";
    EXPECT_EQ(machine().pic().isr(), 0) << "the routine's EOI ended it";
}

TEST_F(CpuTest, a_level_in_service_holds_back_itself_and_lower_levels_until_eoi) {
    send_eoi = false;
    pulse(3);
    (void)inb(0x21);
    ASSERT_EQ(seen, std::vector<int>{3});
    pulse(3);  // the same level again
    pulse(4);  // and a lower one
    (void)inb(0x21);
    machine().advance(ms);
    EXPECT_EQ(seen, std::vector<int>{3}) << "nothing while IRQ 3 is in service";
    EXPECT_EQ(machine().pic().isr(), 0x08);

    send_eoi = true;
    outb(0x20, 0x20);  // the main line ends the level for the routine
    (void)inb(0x21);
    EXPECT_EQ(seen, (std::vector<int>{3, 3, 4})) << "then the same level, then the lower one";
}

TEST_F(CpuTest, a_routine_that_enables_interrupts_is_interrupted_by_higher_levels_only) {
    pulse(5);
    (void)inb(0x21);
    // IRQ 3 is above 5 and comes in at the routine's own safe point; IRQ 6 is below and waits
    // until IRQ 5's EOI.
    EXPECT_EQ(seen, (std::vector<int>{5, 3, -5, 6}));
}

TEST_F(CpuTest, a_masked_request_waits_and_is_delivered_once_unmasked) {
    outb(0x21, 0xFF);
    pulse(4);
    machine().advance(ms);
    EXPECT_TRUE(seen.empty());
    outb(0x21, 0xEF);
    (void)inb(0x21);
    EXPECT_EQ(seen, std::vector<int>{4});
}

TEST_F(CpuTest, requests_are_edge_triggered) {
    internal::set_irq_line(3, true);
    (void)inb(0x21);
    ASSERT_EQ(seen, std::vector<int>{3});
    // the line stays high after the EOI: no new edge, no new interrupt
    machine().advance(ms);
    EXPECT_EQ(seen.size(), 1u);
    internal::set_irq_line(3, false);
    internal::set_irq_line(3, true);
    (void)inb(0x21);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(CpuTest, ocw3_selects_irr_or_isr_for_reads_of_port_20h) {
    send_eoi = false;
    cli();
    pulse(4);
    EXPECT_EQ(inb(0x20), 0x10) << "IRR is read by default";
    sti();
    ASSERT_EQ(seen, std::vector<int>{4});
    cli();
    pulse(6);
    outb(0x20, 0x0B);
    EXPECT_EQ(inb(0x20), 0x10) << "ISR: IRQ 4 in service";
    EXPECT_EQ(inb(0x20), 0x10) << "the selection stays";
    outb(0x20, 0x0A);
    EXPECT_EQ(inb(0x20), 0x40) << "IRR: IRQ 6 waiting";
    EXPECT_EQ(inb(0x21), 0x87) << "port 21h reads the mask";
}

TEST_F(CpuTest, the_board_leaves_the_timer_keyboard_cascade_and_floppy_unmasked) {
    boot(test_config());
    EXPECT_EQ(inb(0x21), Pic8259::bios_imr);
}

}  // namespace
}  // namespace pc::testing
