// The BIOS's int 08h: the time-of-day tick at 0040:006C with its midnight flag at 0040:0070.
#include "pc/machine_impl.h"

namespace pc::internal {

namespace {
constexpr uint16_t tick_count_offset = 0x6C;
constexpr uint16_t midnight_offset = 0x70;
// 24 hours of ticks at 1193182 / 65536 Hz
constexpr uint32_t ticks_per_day = 0x1800B0;
}  // namespace

void bios_timer_routine(Regs& regs) {
    // as the BIOS does; the 8259 still holds back the timer's level and every level below it
    sti();
    uint8_t* count = bios_data(tick_count_offset);
    uint32_t ticks = 0;
    for (int i = 3; i >= 0; --i) ticks = ticks << 8 | count[i];
    if (++ticks >= ticks_per_day) {
        ticks = 0;
        *bios_data(midnight_offset) = 1;
    }
    for (int i = 0; i < 4; ++i) count[i] = static_cast<uint8_t>(ticks >> (8 * i));
    // the user tick hook, then the end of interrupt
    Regs user = regs;
    int86(0x1C, user);
    cli();
    outb(0x20, 0x20);
}

}  // namespace pc::internal
