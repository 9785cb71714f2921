// The serial driver: the UART the board left configured, served by the door's own interrupt
// routine; the receive ring, the transmit queue and flow control; modem control and supervision.
// Other subsystems read the status flags of `serial_port` and use the operations below only.
#pragma once

#include <cstdint>

#include "pc/pc.h"

// Written by the ISR unless a comment says otherwise; counts are changed by the main line only
// with interrupts disabled.
struct SerialPort {
    uint16_t base = 0;        // select (or the port override), read everywhere
    uint8_t vector = 0;       // IRQ + 8
    uint8_t irq_mask = 0;     // 1 << IRQ in the master 8259's mask register
    uint16_t open = 0;        // main line: the UART is ours (carrier at open, never in local mode)
    uint8_t ier_shadow = 0;   // 0x0D transmitter idle, 0x0B transmitter interrupt in use
    uint16_t fifo_burst = 0;  // bytes per THR-empty interrupt: 15 with a 16550A's FIFO, else 1

    uint8_t rx_ring[64] = {};
    uint16_t rx_write = 0;  // ISR only
    uint16_t rx_read = 0;   // main line only
    uint16_t rx_count = 0;

    uint8_t tx_queue[4096] = {};
    uint16_t tx_write = 0;  // main line only
    uint16_t tx_read = 0;   // ISR, serial_send_first, door_serial_flush_tx
    uint16_t tx_count = 0;
    uint16_t tx_busy = 0;
    uint16_t tx_refused = 0;  // main line counts refusals; "TQUEUE FULL" while the low byte is set

    uint8_t xoff_sent = 0;
    uint8_t remote_paused = 0;
    uint16_t output_abort_enabled = 0;    // main line (text display)
    uint16_t output_abort_requested = 0;  // ISR sets, main line clears
    uint16_t dtr_raised = 0;
    uint16_t cts_blocked = 0;
    uint16_t dsr_present = 0;
    uint16_t dcd_present = 0;
    uint16_t carrier_watch = 1;  // main line: 0 only while the modem is written directly
    uint16_t drain_pauses = 0;   // main line: 55 ms pauses per stalled drain attempt

    uint8_t saved_lcr = 0;
    uint8_t saved_mcr = 0;
    uint8_t saved_pic_mask = 0;
    uint16_t hooks_installed = 0;  // main line: the five saved vectors below are valid
    pc::Handler saved_port_vector = nullptr;
    pc::Handler saved_timer_vector = nullptr;  // tick_hook chains here
    pc::Handler saved_video_vector = nullptr;  // video_hook chains here
    pc::Handler saved_dos_vector = nullptr;    // dos_output_hook chains here
    pc::Handler saved_break_vector = nullptr;
};

extern SerialPort serial_port;

// Carrier supervision, used only by carrier_tick (timer interrupt).
struct CarrierSupervision {
    uint16_t carrier_countdown = 10;  // ticks to the next sample; 9 after each sample
    uint16_t carrier_misses = 0;      // samples without carrier since the door started; never reset
};
extern CarrierSupervision carrier_supervision;

void serial_port_reset();  // program-start values, for tests

// ModemStatusCode
using ModemStatusCode = uint16_t;
constexpr ModemStatusCode modem_clear_to_send = 0;
constexpr ModemStatusCode modem_cts_low = 1;
constexpr ModemStatusCode modem_carrier_lost = 3;

// The UART kind as the com port status page shows it.
constexpr const char* uart_kind_16550a = "16550A FIFO enabled";
constexpr const char* uart_kind_8250 = "8250/16450";
const char* door_uart_kind_text();

// open and close
void door_serial_open(uint16_t port_number);
void door_serial_close();
// A child program may have switched a 16550A's FIFO off: on again, receive trigger at 14 bytes.
// Nothing for a UART without one.
void door_serial_restore_fifo();

// receive
uint16_t door_serial_rx_count();
uint8_t door_serial_get_byte();

// modem status and DTR
ModemStatusCode door_modem_status();
uint16_t door_carrier_present();
void door_drop_dtr();
void door_raise_dtr();

// transmit
void door_serial_put_byte(uint8_t byte);
void door_serial_put_string(const char* text);
uint16_t door_serial_tx_count();
uint16_t door_serial_tx_free();
void door_serial_flush_tx();
uint16_t door_output_aborted();
void door_wait_tx_drain();

// supervision
void carrier_tick();
void door_force_off_hook();
void door_modem_send_direct(const char* text);
void door_modem_put_direct(uint8_t byte);

// the routines door_serial_open installs
void serial_isr(pc::Regs& regs);
void serial_break_hook(pc::Regs& regs);

// The driver's own steps. Only door/serial and its tests call these.
void serial_select_port(uint16_t port_number);
void serial_uart_reset();
void serial_detect_fifo();
void serial_rx_byte(uint8_t lsr);
void serial_tx_fill();
bool serial_enqueue(uint8_t byte);  // false when the byte was refused (and counted)
void serial_send_first(uint8_t byte);
void serial_tx_kick();
