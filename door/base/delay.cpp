// The fine timer and the busy-wait delays built on it.
#include "door/base/delay.h"

#include "pc/pc.h"

namespace {

// The master 8259 and timer channel 0.
constexpr uint16_t pic_command = 0x20;
constexpr uint16_t pic_mask = 0x21;
constexpr uint8_t ocw3_read_irr = 0x0A;
constexpr uint16_t pit_channel0 = 0x40;
constexpr uint16_t pit_control = 0x43;
constexpr uint8_t pit_latch_channel0 = 0x00;
constexpr uint16_t bios_data_segment = 0x40;
constexpr uint16_t bios_tick_offset = 0x6C;

// The timer's input clock. Counting whole milliseconds as 1193 counts would make every delay
// 0.015% short, so a delay is converted at the true rate and rounded up.
constexpr uint64_t timer_hz = 1'193'182;

// The BIOS tick count starts again from 0 when it reaches 0x1800B0 at midnight, which moves the
// low word of the count (the high word of a fine reading) back by 0xB0.
constexpr uint32_t midnight_step = 0x00B0'0000;
// No other backward step of a fine reading comes near a sixteenth of that.
constexpr int32_t midnight_threshold = -static_cast<int32_t>(midnight_step / 16);

}  // namespace

uint32_t fine_time() {
    pc::cli();
    pc::outb(pic_command, ocw3_read_irr);
    pc::outb(pit_control, pit_latch_channel0);
    const uint8_t irr = pc::inb(pic_command);
    const uint8_t count_low = pc::inb(pit_channel0);
    const uint8_t count_high = pc::inb(pit_channel0);
    // the count runs down within a tick, so its complement rises
    const uint16_t low = static_cast<uint16_t>(0xFFFF - (count_low | count_high << 8));

    // no tick may be counted between reading the count and reading the tick word
    const uint8_t saved_mask = pc::inb(pic_mask);
    pc::outb(pic_mask, 0xFF);
    uint16_t high = pc::peek16(bios_data_segment, bios_tick_offset);
    pc::outb(pic_mask, saved_mask);
    pc::sti();

    // a tick that has reloaded the counter but that the BIOS has not counted yet
    if ((irr & 0x01) != 0 && low <= 0x00FF) ++high;
    return static_cast<uint32_t>(high) << 16 | low;
}

bool door_delay_ms_unless(uint16_t ms, bool (*stop)()) {
    const int32_t wanted = static_cast<int32_t>((ms * timer_hz + 999) / 1000);
    uint32_t start = fine_time();
    uint32_t previous = start;
    for (;;) {
        const uint32_t now = fine_time();
        // the tick word wraps every 65536 ticks: differences are taken modulo 2^32
        if (static_cast<int32_t>(now - previous) < midnight_threshold) start -= midnight_step;
        previous = now;
        if (static_cast<int32_t>(now - start) >= wanted) return false;
        if (stop && stop()) return true;
    }
}

void door_delay_ms(uint16_t ms) {
    (void)door_delay_ms_unless(ms, nullptr);
}

void door_delay_s(uint16_t seconds) {
    // a second at a time, so that no number of seconds overflows the milliseconds
    for (uint16_t done = 0; done < seconds; ++done) door_delay_ms(1000);
}
