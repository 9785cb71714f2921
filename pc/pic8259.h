// The master 8259A interrupt controller at ports 0x20/0x21: IRR, ISR and IMR, fixed priority (IRQ 0
// highest), edge-triggered inputs, non-specific and specific EOI, OCW3 register select.
#pragma once

#include <cstdint>

namespace pc {

class Pic8259 {
  public:
    // The controller as the BIOS leaves it: vectors 08h..0Fh, edge-triggered, IRR selected for
    // reads of port 0x20, timer, keyboard, cascade and floppy unmasked.
    static constexpr uint8_t bios_imr = 0xB8;

    void reset();
    uint8_t read(uint8_t offset);  // 0: IRR or ISR (OCW3), 1: IMR
    void write(uint8_t offset, uint8_t value);

    // An input wire: only a rising edge latches a request.
    void set_irq_line(int irq, bool level);

    // The request the CPU would be given now (highest-priority unmasked IRR bit above everything
    // in service), or -1.
    int pending() const;
    // Whether an unmasked request is latched at all: pending() is -1 when not.
    bool requesting() const { return (irr_ & ~imr_) != 0; }
    // INTA: the request becomes in service.
    void acknowledge(int irq);

    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }

  private:
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = bios_imr;
    uint8_t line_levels_ = 0;  // the last level seen on each input, for edge detection
    bool read_isr_ = false;    // OCW3: reads of port 0x20 return ISR instead of IRR
    // Initialisation: ICW2..ICW4 follow ICW1 on port 0x21.
    int icw_expected_ = 0;
    bool icw4_needed_ = false;
    bool single_ = false;
};

}  // namespace pc
