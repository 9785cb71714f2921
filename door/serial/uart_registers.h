// Register names and bits of the UART and the master 8259 as the driver uses them, and the small
// helpers every file of the driver shares. Private to door/serial. Critical sections use the
// kit's InterruptGuard, which puts the flag back as found: the same code runs on the main line
// and inside the serial interrupt routine, which must stay closed.
#pragma once

#include <cstdint>

#include "door/base/interrupt_guard.h"
#include "door/serial/serial_port.h"
#include "pc/pc.h"

namespace uart {
// offsets from the port base
constexpr uint16_t rbr = 0;  // read
constexpr uint16_t thr = 0;  // write
constexpr uint16_t ier = 1;
constexpr uint16_t iir = 2;  // read
constexpr uint16_t fcr = 2;  // write
constexpr uint16_t lcr = 3;
constexpr uint16_t mcr = 4;
constexpr uint16_t lsr = 5;
constexpr uint16_t msr = 6;
}  // namespace uart

namespace ier_value {
constexpr uint8_t off = 0x00;
constexpr uint8_t receive_only = 0x0D;  // received data, receiver line status, modem status
constexpr uint8_t transmitting = 0x0B;  // received data, THR empty, modem status
constexpr uint8_t thre_bit = 0x02;
}  // namespace ier_value

namespace iir_bits {
constexpr uint8_t no_interrupt = 0x01;
constexpr uint8_t cause = 0x06;
constexpr uint8_t cause_modem_status = 0x00;
constexpr uint8_t cause_thr_empty = 0x02;
constexpr uint8_t cause_received_data = 0x04;  // the FIFO character time-out too
constexpr uint8_t cause_line_status = 0x06;
constexpr uint8_t fifo_state = 0xC0;
constexpr uint8_t fifo_enabled = 0x80;
}  // namespace iir_bits

namespace fcr_value {
constexpr uint8_t enable_trigger_14 = 0xC1;
constexpr uint8_t enable = 0x01;
constexpr uint8_t off = 0x00;
}  // namespace fcr_value

namespace mcr_value {
constexpr uint8_t dtr_rts_out2 = 0x0B;
constexpr uint8_t keep_dtr_out2 = 0x09;  // what close keeps after carrier loss
constexpr uint8_t keep_without_dtr_rts_out2 = 0xF4;
}  // namespace mcr_value

namespace lsr_bits {
constexpr uint8_t data_ready = 0x01;
constexpr uint8_t line_errors = 0x1E;  // overrun, parity, framing, break
constexpr uint8_t thre = 0x20;
}  // namespace lsr_bits

namespace msr_bits {
constexpr uint8_t cts = 0x10;
constexpr uint8_t dsr = 0x20;
constexpr uint8_t dcd = 0x80;
}  // namespace msr_bits

namespace pic {
constexpr uint16_t command_port = 0x20;
constexpr uint16_t mask_port = 0x21;
constexpr uint8_t non_specific_eoi = 0x20;
}  // namespace pic

namespace ascii {
constexpr uint8_t xon = 0x11;
constexpr uint8_t xoff = 0x13;
constexpr uint8_t ctrl_k = 0x0B;
}  // namespace ascii

constexpr uint16_t rx_ring_size = 64;
constexpr uint16_t rx_xoff_level = 48;
constexpr uint16_t rx_xon_level = 32;
constexpr uint16_t tx_queue_size = 4096;
constexpr uint16_t tx_last_slot = tx_queue_size - 1;
constexpr uint16_t tx_capacity = tx_queue_size - 1;  // one slot always stays free

inline uint8_t uart_in(uint16_t reg) {
    return pc::inb(static_cast<uint16_t>(serial_port.base + reg));
}
inline void uart_out(uint16_t reg, uint8_t value) {
    pc::outb(static_cast<uint16_t>(serial_port.base + reg), value);
}

// Switch the transmitter interrupt off: the ISR stops feeding THR until the next kick.
inline void serial_tx_interrupt_off() {
    serial_port.ier_shadow = ier_value::receive_only;
    uart_out(uart::ier, ier_value::receive_only);
}
