// The CPU as the door sees it: the interrupt flag, INT through the vector table, and hardware
// interrupts taken from the 8259 at safe points.
#include "pc/machine_impl.h"

namespace pc {

void cli() {
    internal::safe_point();
    internal::core().interrupt_flag = false;
}

void sti() {
    internal::safe_point();
    internal::core().interrupt_flag = true;
    // What was held back is taken now. (The real CPU waits one more instruction; nothing the door
    // does depends on that shadow, while a request held until some later call would be.)
    internal::deliver_pending();
}

bool interrupts_enabled() {
    internal::safe_point();
    return internal::core().interrupt_flag;
}

void int86(uint8_t n, Regs& regs) {
    internal::safe_point();
    Machine::Impl& m = internal::core();
    // INT pushes the flags and clears IF; IRET pops them again
    const bool saved = m.interrupt_flag;
    m.interrupt_flag = false;
    m.vectors[n](regs);
    m.interrupt_flag = saved;
    if (saved) internal::deliver_pending();
}

void chain(Handler previous, Regs& regs) {
    internal::safe_point();
    // a far jump to the old vector: flags and registers as they are
    if (previous) previous(regs);
}

namespace internal {

void deliver_requests() {
    Machine::Impl& m = core();
    while (m.interrupt_flag) {
        const int irq = m.pic.pending();
        if (irq < 0) return;
        m.pic.acknowledge(irq);
        // an interrupt may have changed what the program polls for: its polls start a new run
        activity();
        m.interrupt_flag = false;
        ++m.hardware_depth;
        struct Leave {
            Machine::Impl& m;
            ~Leave() {
                --m.hardware_depth;
                m.interrupt_flag = true;  // IRET
            }
        } leave{m};
        Regs regs;
        m.vectors[8 + irq](regs);
    }
}

void set_irq_line(int irq, bool level) {
    if (irq < 0 || irq > 7) return;  // only the master controller is there
    core().pic.set_irq_line(irq, level);
}

void iret_routine(Regs& regs) {
    (void)regs;
}

}  // namespace internal
}  // namespace pc
