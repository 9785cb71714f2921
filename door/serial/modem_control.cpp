// Line supervision from the timer tick, the off-hook sequence after carrier loss, and the direct
// writes to the modem that bypass the transmit queue.
#include "door/base/delay.h"
#include "door/base/door_state.h"
#include "door/io/input.h"
#include "door/serial/serial_port.h"
#include "door/serial/uart_registers.h"

namespace {

constexpr uint16_t carrier_sample_ticks = 9;
constexpr uint16_t carrier_misses_allowed = 9;  // the tenth miss ends the call
constexpr const char* off_hook_command = "ATH1\r";
constexpr uint16_t off_hook_dtr_low_s = 2;
constexpr uint16_t off_hook_settle_s = 1;

bool thr_empty() {
    return (uart_in(uart::lsr) & lsr_bits::thre) != 0;
}

}  // namespace

// Runs in the timer interrupt. Misses need not be consecutive: short drops are forgiven nine
// times in a call. A port the door does not hold is never sampled (its base may be 0).
void carrier_tick() {
    CarrierSupervision& cs = carrier_supervision;
    if (door_state.local_mode || !serial_port.open) return;
    if (--cs.carrier_countdown != 0) return;
    cs.carrier_countdown = carrier_sample_ticks;
    const uint8_t msr = uart_in(uart::msr);
    // Reading MSR clears the UART's note that CTS changed. When CTS has come back since the
    // serial interrupt last looked, that note was all that would have restarted the transmitter
    // (the timer outranks the UART, so this read can come first): take its part, or what is
    // queued would wait for whatever the door queues next.
    SerialPort& sp = serial_port;
    if ((msr & msr_bits::cts) && sp.tx_count != 0 && sp.ier_shadow != ier_value::transmitting &&
        !sp.remote_paused)
        serial_tx_kick();
    if (msr & msr_bits::dcd) return;
    if (++cs.carrier_misses > carrier_misses_allowed) {
        door_state.carrier_lost = 1;
        door_state.exit_requested = 1;
    }
}

// Hang the modem up: DTR low long enough for it to drop the line, then ATH1, which keeps the line
// busy until the board resets its modem. What the modem answers is not read.
void door_force_off_hook() {
    if (!serial_port.open) return;
    door_drop_dtr();
    door_delay_s(off_hook_dtr_low_s);
    door_raise_dtr();
    door_delay_s(off_hook_settle_s);
    door_modem_send_direct(off_hook_command);
}

void door_modem_send_direct(const char* text) {
    door_serial_flush_tx();
    serial_port.carrier_watch = 0;
    if (!serial_port.open) return;
    for (const char* p = text; *p != '\0'; ++p) {
        {
            InterruptGuard guard;
            uart_out(uart::thr, static_cast<uint8_t>(*p));
        }
        // one byte in THR at a time, so a UART without FIFO loses none; the sysop keeps control
        do {
            (void)door_poll_key(0);
        } while (!thr_empty());
    }
}

// Called from the tick hook while tx_busy is 0, so it never interleaves with the transmit step.
void door_modem_put_direct(uint8_t byte) {
    if (!serial_port.open) return;
    if (!door_state.keyboard_timed_out) {
        while (!thr_empty()) {
        }
    }
    InterruptGuard guard;
    uart_out(uart::thr, byte);
}
