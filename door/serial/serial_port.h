// The serial driver: the UART the board left configured, served by the door's own interrupt
// routine; the receive ring, the transmit queue and flow control; modem control and supervision.
// Other subsystems read the status flags of `serial_port` and use the operations below only.
#pragma once

#include <cstdint>

#include "pc/pc.h"

// Written by the ISR unless a comment says otherwise; counts are changed by the main line only
// with interrupts disabled.
struct SerialPort {
    uint16_t base = 0;
    uint8_t vector = 0;
    uint8_t irq_mask = 0;
    uint16_t open = 0;
    uint8_t ier_shadow = 0;
    uint16_t fifo_burst = 0;

    uint8_t rx_ring[64] = {};
    uint16_t rx_write = 0;  // ISR only
    uint16_t rx_read = 0;   // main line only
    uint16_t rx_count = 0;

    uint8_t tx_queue[4096] = {};
    uint16_t tx_write = 0;  // main line only
    uint16_t tx_read = 0;   // ISR, serial_send_first, door_serial_flush_tx
    uint16_t tx_count = 0;
    uint16_t tx_busy = 0;
    uint16_t tx_refused = 0;

    uint8_t xoff_sent = 0;
    uint8_t remote_paused = 0;
    uint16_t output_abort_enabled = 0;    // main line (text display)
    uint16_t output_abort_requested = 0;  // ISR sets, main line clears
    uint16_t dtr_raised = 0;
    uint16_t cts_blocked = 0;
    uint16_t dsr_present = 0;
    uint16_t dcd_present = 0;
    uint16_t carrier_watch = 1;
    uint16_t drain_pauses = 0;

    uint8_t saved_lcr = 0;
    uint8_t saved_mcr = 0;
    uint8_t saved_pic_mask = 0;
    pc::Handler saved_port_vector = nullptr;
    pc::Handler saved_timer_vector = nullptr;
    pc::Handler saved_video_vector = nullptr;
    pc::Handler saved_dos_vector = nullptr;
    pc::Handler saved_break_vector = nullptr;
};

extern SerialPort serial_port;
void serial_port_reset();  // program-start values, for tests

// ModemStatusCode
constexpr uint16_t modem_clear_to_send = 0;
constexpr uint16_t modem_cts_low = 1;
constexpr uint16_t modem_carrier_lost = 3;

// open and close
void door_serial_open(uint16_t port_number);
void door_serial_close();

// receive
uint16_t door_serial_rx_count();
uint8_t door_serial_get_byte();

// modem status and DTR
uint16_t door_modem_status();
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
