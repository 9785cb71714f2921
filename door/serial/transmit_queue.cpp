// The 4096-byte transmit queue: queueing bytes and texts with the waits a full queue causes,
// XON/XOFF sent ahead of everything queued, the transmit step the ISR runs, flushing, and the
// wait that drains the queue before the port goes back to the board.
#include "door/base/delay.h"
#include "door/base/door_state.h"
#include "door/io/input.h"
#include "door/serial/serial_port.h"
#include "door/serial/uart_registers.h"
#include "pc/bios.h"

namespace {

constexpr uint16_t put_string_pause_ms = 200;
constexpr uint16_t put_string_idle_passes = 200;
constexpr uint16_t drain_pause_ms = 55;
constexpr uint16_t drain_attempts = 5;

// A display the sysop stops with Ctrl-K: as with the caller's Ctrl-K, which the interrupt
// routine takes, what is queued goes too.
void abort_output() {
    InterruptGuard guard;
    serial_port.output_abort_requested = 1;
    serial_tx_interrupt_off();
    door_serial_flush_tx();
}

// One pass of the input poll, so the sysop keeps control while the driver waits. On a remote
// call a long display keeps the queue full, so this poll is where the sysop's Ctrl-K arrives: it
// must stop the display here rather than be taken for any other key and lost.
//
// This is the kit's one intended cycle (ARCHITECTURE.md): the transmit wait polls input
// (door/io), which carries out a sysop hot key (door/console), whose output (door/io) queues
// bytes here again.
void poll_input() {
    if (door_poll_key(ascii::ctrl_k) == 1 && serial_port.output_abort_enabled) abort_output();
}

bool local_abort_waiting() {
    uint16_t key = 0;
    return serial_port.output_abort_enabled && pc::bios::key_available(key) && (key & 0xFF) == ascii::ctrl_k;
}

// The pause between two looks at the queue, cut short by a Ctrl-K on the sysop's keyboard, so
// that a display stops at once. One delay, the keyboard looked at between its timer readings:
// forty short ones would each overrun their end a little, and the pause with them.
void pause_for_room() {
    (void)door_delay_ms_unless(put_string_pause_ms, local_abort_waiting);
}

// Whether a byte offered now would be stored. Decided with interrupts disabled: the ISR moves
// the read index and the count.
//
// The write index wraps from the last slot only once the read index stands there too, which
// keeps the queue linear. XON/XOFF inserted at read index 0 moves it back to the last slot,
// and so does a read index held on the last slot by a pause or CTS; the queue can then fill
// all the way round to that unsent byte. So a full queue (4095 bytes, one slot always free)
// refuses as well: no unsent byte is ever overwritten.
bool queue_accepts() {
    InterruptGuard guard;
    const SerialPort& sp = serial_port;
    if (sp.tx_write == tx_last_slot && sp.tx_read < tx_last_slot) return false;
    return sp.tx_count < tx_capacity;
}

uint16_t put_string_pass_limit() {
    const uint16_t count = door_serial_tx_count();
    return count != 0 ? count : put_string_idle_passes;
}

// After a wait: clear what the wait may have left, then let the transmitter finish what it is
// busy with. Returns false when the text is to be dropped.
bool settle_after_wait() {
    SerialPort& sp = serial_port;
    sp.tx_refused = 0;
    door_state.exit_requested = 0;
    sp.cts_blocked = 0;
    door_state.carrier_lost = 0;
    if (door_output_aborted()) return false;
    do {
        if (door_state.keyboard_timed_out) return false;
        if (door_modem_status() == modem_carrier_lost) {
            door_state.exit_requested = 1;
            door_state.carrier_lost = 1;
            return false;
        }
    } while (sp.tx_busy && !sp.output_abort_requested);
    return true;
}

// Wait for room in the queue, pausing and polling input, up to `pass_limit` passes; then check
// the carrier. Returns true when the byte is to be offered again, false when the text is dropped.
bool wait_for_room(uint16_t pass_limit) {
    SerialPort& sp = serial_port;
    for (uint16_t pass = 0; pass < pass_limit; ++pass) {
        if (door_state.exit_requested) return false;
        // A caller's pause is waited out here like a slow line: leaving on it would only spin
        // between the refusal and this test with no input polled.
        if (queue_accepts() || door_serial_tx_count() == 0 || door_output_aborted()) {
            return settle_after_wait();
        }
        pause_for_room();
        poll_input();
    }
    // An end requested during the last pass (Ctrl-Break, the sysop, the time-out) is kept; only
    // a carrier loss that the line no longer shows is taken back below.
    if (door_state.exit_requested && !door_state.carrier_lost) return false;
    if (door_modem_status() == modem_carrier_lost) {
        sp.cts_blocked = 1;
        door_state.exit_requested = 1;
        door_state.carrier_lost = 1;
        return false;
    }
    return settle_after_wait();
}

void send_text(const char* text) {
    if (door_serial_tx_free() == 0 && !wait_for_room(put_string_pass_limit())) return;
    for (const char* p = text; *p != '\0'; ++p) {
        if (door_output_aborted()) return;
        while (!serial_enqueue(static_cast<uint8_t>(*p))) {
            if (!wait_for_room(put_string_pass_limit())) return;
        }
    }
}

}  // namespace

void serial_tx_fill() {
    SerialPort& sp = serial_port;
    if (!sp.remote_paused && sp.tx_count != 0) {
        uint16_t n = sp.tx_count;
        uint16_t burst = sp.fifo_burst != 0 ? sp.fifo_burst : 1;
        uint16_t r = sp.tx_read;
        do {
            if (n == 0) break;
            if (door_modem_status() & modem_cts_low) break;  // CTS low, or carrier lost
            uart_out(uart::thr, sp.tx_queue[r]);
            r = (r + 1) % tx_queue_size;
            --n;
            --burst;
        } while (burst != 0);
        sp.tx_busy = 1;
        sp.tx_read = r;
        sp.tx_count = n;
        // a full burst went out: the next THR-empty interrupt goes on with the queue
        if (burst == 0) return;
    }
    serial_tx_interrupt_off();
    sp.tx_busy = 0;
}

void serial_tx_kick() {
    serial_port.ier_shadow = ier_value::transmitting;
    uart_out(uart::ier, ier_value::off);
    uart_out(uart::ier, ier_value::transmitting);
}

bool serial_enqueue(uint8_t byte) {
    SerialPort& sp = serial_port;
    {
        // Check, store, advance and count as one step: a caller's Ctrl-K empties the queue from
        // the interrupt routine, and one that came between the write index moving and the count
        // following would leave the two a byte apart for the rest of the call (and an XON/XOFF
        // put in front between the check and the store could fill the last free slot).
        InterruptGuard guard;
        if (!queue_accepts()) {
            ++sp.tx_refused;
            return false;
        }
        sp.tx_queue[sp.tx_write] = byte;
        sp.tx_write = (sp.tx_write + 1) % tx_queue_size;
        ++sp.tx_count;
    }
    if (sp.dtr_raised != 0 || !(uart_in(uart::ier) & ier_value::thre_bit)) serial_tx_kick();
    return true;
}

void serial_send_first(uint8_t byte) {
    SerialPort& sp = serial_port;
    sp.tx_read = (sp.tx_read + tx_queue_size - 1) % tx_queue_size;
    sp.tx_queue[sp.tx_read] = byte;
    ++sp.tx_count;
    if (!sp.tx_busy) {
        sp.tx_busy = 1;
        serial_tx_fill();
        while (!(uart_in(uart::lsr) & lsr_bits::thre)) {
        }
        sp.tx_busy = 0;
    }
}

void door_serial_put_byte(uint8_t byte) {
    if (door_state.local_mode || !serial_port.open) return;
    if (door_serial_tx_free() == 0) return;  // lost
    (void)serial_enqueue(byte);              // may be refused: lost, and counted
}

void door_serial_put_string(const char* text) {
    if (!door_state.local_mode && serial_port.open) send_text(text);
    // a Ctrl-K sent while abort is off is forgotten after each text
    if (!serial_port.output_abort_enabled) serial_port.output_abort_requested = 0;
}

uint16_t door_serial_tx_count() {
    return serial_port.tx_count;
}

uint16_t door_serial_tx_free() {
    if (!serial_port.open) return 0;
    InterruptGuard guard;
    const uint16_t count = serial_port.tx_count;
    return count >= tx_capacity ? 0 : static_cast<uint16_t>(tx_capacity - count);
}

void door_serial_flush_tx() {
    InterruptGuard guard;
    SerialPort& sp = serial_port;
    sp.tx_count = 0;
    sp.tx_write = 0;
    sp.tx_read = 0;
    sp.tx_busy = 0;
}

uint16_t door_output_aborted() {
    return serial_port.output_abort_enabled && serial_port.output_abort_requested ? 1 : 0;
}

// Waits until the queue is empty and THR has gone out. While the transmitter is busy and CTS is
// high it waits without counting; stalled stretches (CTS low, or bytes queued with the
// transmitter idle) count, and after five of them it gives up with cts_blocked set.
void door_wait_tx_drain() {
    SerialPort& sp = serial_port;
    uint16_t attempts = 0;
    enum class Step { carrier, busy, stalled, shifted_out } step = Step::carrier;
    for (;;) {
        switch (step) {
            case Step::carrier:
                if (sp.carrier_watch == 1 && door_state.carrier_lost) {
                    sp.cts_blocked = 0;
                    return;
                }
                step = Step::busy;
                break;

            case Step::busy:
                poll_input();
                if (door_state.exit_requested) {
                    sp.cts_blocked = 0;
                    return;
                }
                step = Step::stalled;
                if (sp.tx_busy) {
                    if (sp.tx_count == 0) {
                        step = Step::shifted_out;
                    } else if (uart_in(uart::msr) & msr_bits::cts) {
                        attempts = 0;
                        step = sp.carrier_watch == 1 ? Step::carrier : Step::busy;
                    }
                }
                break;

            case Step::stalled:
                poll_input();
                if (sp.tx_count == 0) {
                    step = Step::shifted_out;
                    break;
                }
                ++attempts;
                step = Step::busy;
                for (uint16_t pause = 0; pause < sp.drain_pauses; ++pause) {
                    door_delay_ms(drain_pause_ms);
                    poll_input();
                    if (door_state.exit_requested) {
                        sp.cts_blocked = 0;
                        return;
                    }
                    if (sp.tx_count == 0) {
                        step = Step::shifted_out;
                        break;
                    }
                }
                if (step == Step::busy && attempts == drain_attempts) {
                    sp.cts_blocked = 1;
                    return;
                }
                break;

            case Step::shifted_out:
                if (uart_in(uart::lsr) & lsr_bits::thre) {
                    sp.cts_blocked = 0;
                    return;
                }
                step = Step::stalled;
                break;
        }
    }
}
