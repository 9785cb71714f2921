// The UART's interrupt routine and the receive side: one interrupt serves every pending cause,
// one received byte per pass; the 64-byte ring with the door's own XON/XOFF throttling.
#include "door/console/timekeeping.h"
#include "door/serial/serial_port.h"
#include "door/serial/uart_registers.h"

namespace {

// THR is empty: feed it from the queue if the transmitter interrupt is in use and CTS allows,
// then look for a received byte with the same LSR value.
void transmit_decision(uint8_t lsr) {
    if ((lsr & lsr_bits::thre) && serial_port.ier_shadow == ier_value::transmitting) {
        if (uart_in(uart::msr) & msr_bits::cts) {
            serial_tx_fill();
            if (serial_port.remote_paused) serial_tx_interrupt_off();
        } else {
            serial_tx_interrupt_off();
        }
    }
    serial_rx_byte(lsr);
}

void dispatch(uint8_t iir, uint8_t lsr) {
    switch (iir & iir_bits::cause) {
        case iir_bits::cause_received_data:
            serial_rx_byte(lsr);
            break;
        case iir_bits::cause_thr_empty:
            transmit_decision(lsr);
            break;
        case iir_bits::cause_line_status:
            // reading LSR clears the error bits; no byte is marked or replaced
            if (uart_in(uart::lsr) & lsr_bits::line_errors) (void)uart_in(uart::msr);
            break;
        case iir_bits::cause_modem_status:
            if (uart_in(uart::msr) & msr_bits::cts) {
                // CTS came back: re-arm the transmitter interrupt so THR empty is raised afresh
                serial_port.ier_shadow = ier_value::transmitting;
                uart_out(uart::ier, ier_value::off);
                uart_out(uart::ier, ier_value::transmitting);
                transmit_decision(lsr);
            } else {
                serial_tx_interrupt_off();
                serial_rx_byte(lsr);
            }
            break;
    }
}

}  // namespace

void serial_isr(pc::Regs& regs) {
    (void)regs;
    uint8_t iir = uart_in(uart::iir);
    if (!(iir & iir_bits::no_interrupt)) {
        uint8_t lsr = uart_in(uart::lsr);
        for (;;) {
            dispatch(iir, lsr);
            // LSR is read before IIR and not again before the next dispatch
            lsr = uart_in(uart::lsr);
            iir = uart_in(uart::iir);
            if (iir & iir_bits::no_interrupt) break;
        }
    }
    pc::cli();
    pc::outb(pic::command_port, pic::non_specific_eoi);
    // IER off and on again: with the transmitter interrupt enabled and THR empty, the UART
    // raises a fresh THR-empty interrupt after our EOI instead of leaving it unreported
    uart_out(uart::ier, ier_value::off);
    uart_out(uart::ier, serial_port.ier_shadow);
}

void serial_rx_byte(uint8_t lsr) {
    SerialPort& sp = serial_port;
    if (!(lsr & lsr_bits::data_ready)) return;
    const uint8_t byte = uart_in(uart::rbr);
    door_idle_reset();

    if (byte == ascii::ctrl_k) {
        sp.output_abort_requested = 1;
        if (sp.output_abort_enabled) {
            serial_tx_interrupt_off();
            door_serial_flush_tx();
        }
        return;
    }
    if (byte == ascii::xoff) {
        sp.remote_paused = 1;
        return;
    }
    if (sp.remote_paused) {
        // Any byte resumes output and is not delivered. The transmitter interrupt went off when
        // the pause took hold; with bytes still queued it has to come back on, or output would
        // stay stopped until the door happened to queue something more. The exit sequence's
        // IER write then raises THR empty.
        sp.remote_paused = 0;
        if (sp.tx_count != 0) sp.ier_shadow = ier_value::transmitting;
        return;
    }
    if (sp.xoff_sent) return;  // the caller was told to stop; the byte is lost

    sp.rx_ring[sp.rx_write] = byte;
    sp.rx_write = (sp.rx_write + 1) % rx_ring_size;
    ++sp.rx_count;
    if (sp.rx_count >= rx_xoff_level) {
        sp.xoff_sent = 1;
        serial_send_first(ascii::xoff);
    }
}

uint16_t door_serial_rx_count() {
    return serial_port.rx_count;
}

uint8_t door_serial_get_byte() {
    SerialPort& sp = serial_port;
    {
        InterruptGuard guard;
        if (sp.rx_count == 0) return 0;
    }
    const uint8_t byte = sp.rx_ring[sp.rx_read];
    sp.rx_read = (sp.rx_read + 1) % rx_ring_size;

    InterruptGuard guard;
    --sp.rx_count;
    if (sp.xoff_sent && sp.rx_count <= rx_xon_level) {
        sp.xoff_sent = 0;
        serial_send_first(ascii::xon);
    }
    return byte;
}
