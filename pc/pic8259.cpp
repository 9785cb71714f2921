#include "pc/pic8259.h"

namespace pc {

namespace {

namespace ocw {
constexpr uint8_t icw1 = 0x10;           // bit 4 on port 0x20 starts initialisation
constexpr uint8_t ocw3 = 0x08;           // bit 3 (with bit 4 clear) is OCW3, else OCW2
constexpr uint8_t eoi = 0x20;            // OCW2 end of interrupt
constexpr uint8_t specific = 0x40;       // OCW2 with a level in bits 0-2
constexpr uint8_t read_register = 0x02;  // OCW3: bits 1-0 = 10 IRR, 11 ISR
constexpr uint8_t read_isr = 0x01;
}  // namespace ocw

// Fixed priority: the lowest-numbered set bit is the highest level, 8 when none is set.
int highest(uint8_t bits) {
    for (int irq = 0; irq < 8; ++irq)
        if (bits & (1u << irq)) return irq;
    return 8;
}

}  // namespace

void Pic8259::reset() {
    *this = Pic8259{};
}

uint8_t Pic8259::read(uint8_t offset) {
    if (offset & 1) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(uint8_t offset, uint8_t value) {
    if (offset & 1) {
        if (icw_expected_ > 0) {
            // ICW2 (vector base), ICW3 (cascade), ICW4 (mode): the board's base 08h and edge mode
            // are all the door knows, so the bytes are taken and only the sequence is followed.
            if (icw_expected_ == 2)
                icw_expected_ = single_ ? (icw4_needed_ ? 4 : 0) : 3;
            else if (icw_expected_ == 3)
                icw_expected_ = icw4_needed_ ? 4 : 0;
            else
                icw_expected_ = 0;
            return;
        }
        imr_ = value;  // OCW1
        return;
    }
    if (value & ocw::icw1) {
        // ICW1 clears the mask and everything in service and selects IRR for reads.
        irr_ = isr_ = imr_ = 0;
        line_levels_ = 0;
        read_isr_ = false;
        icw4_needed_ = value & 0x01;
        single_ = value & 0x02;
        icw_expected_ = 2;
        return;
    }
    if (value & ocw::ocw3) {
        if (value & ocw::read_register) read_isr_ = value & ocw::read_isr;
        return;
    }
    if (value & ocw::eoi) {
        if (value & ocw::specific)
            isr_ &= static_cast<uint8_t>(~(1u << (value & 7)));
        else if (int level = highest(isr_); level < 8)
            isr_ &= static_cast<uint8_t>(~(1u << level));
    }
}

void Pic8259::set_irq_line(int irq, bool level) {
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (level && !(line_levels_ & bit)) irr_ |= bit;
    line_levels_ = level ? (line_levels_ | bit) : (line_levels_ & ~bit);
}

int Pic8259::pending() const {
    if ((irr_ & ~imr_) == 0) return -1;  // the usual case, at every safe point
    const int request = highest(irr_ & ~imr_);
    // a level in service holds back itself and everything below it
    return request < highest(isr_) ? request : -1;
}

void Pic8259::acknowledge(int irq) {
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    irr_ &= static_cast<uint8_t>(~bit);
    isr_ |= bit;
}

}  // namespace pc
