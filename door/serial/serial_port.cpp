// The driver's frame: choosing the port, taking the UART over from the board, the vectors the
// door hooks for the length of the call, the modem status sample and DTR, and giving it all back.
#include "door/serial/serial_port.h"

#include "door/base/door_state.h"
#include "door/console/timekeeping.h"
#include "door/io/output.h"
#include "door/serial/uart_registers.h"
#include "pc/dos.h"

SerialPort serial_port;
CarrierSupervision carrier_supervision;

void serial_port_reset() {
    serial_port = SerialPort{};
    carrier_supervision = CarrierSupervision{};
}

namespace {

constexpr uint8_t timer_vector = 0x08;
constexpr uint8_t video_vector = 0x10;
constexpr uint8_t dos_vector = 0x21;
constexpr uint8_t break_vector = 0x23;

// The drain's pauses per stalled attempt after a stop or a hang-up: the longest exit message with
// the newline and the colour sequence before it.
constexpr uint16_t goodbye_drain_pauses = 68;

struct StandardPort {
    uint16_t base;
    uint8_t vector;
    uint8_t irq_mask;
};
constexpr StandardPort standard_ports[4] = {
    {0x3F8, 0x0C, 0x10},  // COM1, IRQ 4
    {0x2F8, 0x0B, 0x08},  // COM2, IRQ 3
    {0x3E8, 0x0C, 0x10},  // COM3 shares IRQ 4
    {0x2E8, 0x0B, 0x08},  // COM4 shares IRQ 3
};

// Only the master 8259 is programmed, and the timer and the keyboard lines are the door's own,
// so an override can name IRQ 2 to 7 only. Anything else would hook a vector that is not the
// UART's (IRQ 9 gives vector 11h and no mask bit at all).
bool override_is_usable() {
    const SerialPort& sp = serial_port;
    if (sp.base == 0 || sp.vector < 0x0A || sp.vector > 0x0F) return false;
    return sp.irq_mask == (1u << (sp.vector - 8));
}

// The register steps behind door_raise_dtr, door_drop_dtr and door_carrier_present, without the
// check that the port is open: port selection runs them before it knows.
void raise_dtr() {
    serial_uart_reset();
    serial_port.dtr_raised = 1;
}

void drop_dtr() {
    uart_out(uart::mcr, uart_in(uart::mcr) & mcr_value::keep_without_dtr_rts_out2);
    serial_port.dtr_raised = 0;
}

bool carrier_present() {
    return (uart_in(uart::msr) & msr_bits::dcd) != 0;
}

// A call whose port cannot be served ends the way a call without carrier does: nobody can reach
// the caller, and the board gets the line back at once instead of after the idle time-out.
void end_call_without_port() {
    serial_port.open = 0;
    door_state.carrier_lost = 1;
    door_state.exit_requested = 1;
}

void take_over_uart() {
    SerialPort& sp = serial_port;
    sp.saved_port_vector = pc::dos::get_vector(sp.vector);
    pc::dos::set_vector(sp.vector, serial_isr);

    // MCR reads back what the selection's reset wrote, normally 0x0B; close restores that.
    sp.saved_lcr = uart_in(uart::lcr);
    sp.saved_mcr = uart_in(uart::mcr);
    sp.saved_pic_mask = pc::inb(pic::mask_port);

    serial_uart_reset();
    pc::outb(pic::mask_port, pc::inb(pic::mask_port) & static_cast<uint8_t>(~sp.irq_mask));
    pc::outb(pic::command_port, pic::non_specific_eoi);
}

// The tick, video, DOS and Ctrl-Break hooks live exactly as long as the serial routine, in every
// mode. Each previous routine is saved before its hook goes in, since a hook may run (and chain)
// the moment it is installed.
void install_hooks() {
    SerialPort& sp = serial_port;
    if (sp.hooks_installed) return;
    sp.saved_timer_vector = pc::dos::get_vector(timer_vector);
    pc::dos::set_vector(timer_vector, tick_hook);
    sp.saved_video_vector = pc::dos::get_vector(video_vector);
    pc::dos::set_vector(video_vector, video_hook);
    sp.saved_dos_vector = pc::dos::get_vector(dos_vector);
    pc::dos::set_vector(dos_vector, dos_output_hook);
    sp.saved_break_vector = pc::dos::get_vector(break_vector);
    pc::dos::set_vector(break_vector, serial_break_hook);
    sp.hooks_installed = 1;
}

void give_back_uart() {
    SerialPort& sp = serial_port;
    uart_out(uart::ier, ier_value::off);
    (void)uart_in(uart::rbr);
    uart_out(uart::lcr, sp.saved_lcr);
    // After carrier loss only DTR and OUT2 stay up, so the board sees RTS dropped.
    uart_out(uart::mcr, door_state.carrier_lost ? sp.saved_mcr & mcr_value::keep_dtr_out2 : sp.saved_mcr);
    if (sp.fifo_burst != 1) {
        uart_out(uart::fcr, fcr_value::enable);
        uart_out(uart::fcr, fcr_value::off);
    }
    const uint8_t mask = pc::inb(pic::mask_port);
    pc::outb(pic::mask_port, static_cast<uint8_t>((mask & ~sp.irq_mask) | (sp.saved_pic_mask & sp.irq_mask)));
    pc::dos::set_vector(sp.vector, sp.saved_port_vector);
    // The UART is the board's again: nothing may queue for it or touch it any more.
    sp.open = 0;
}

void remove_hooks() {
    SerialPort& sp = serial_port;
    if (!sp.hooks_installed) return;
    pc::cli();
    pc::dos::set_vector(timer_vector, sp.saved_timer_vector);
    pc::dos::set_vector(video_vector, sp.saved_video_vector);
    pc::dos::set_vector(dos_vector, sp.saved_dos_vector);
    pc::dos::set_vector(break_vector, sp.saved_break_vector);
    sp.hooks_installed = 0;
}

}  // namespace

void serial_select_port(uint16_t port_number) {
    SerialPort& sp = serial_port;
    if (door_state.port_override) {
        if (!override_is_usable()) {
            end_call_without_port();
            return;
        }
    } else if (port_number >= 1 && port_number <= 4) {
        const StandardPort& port = standard_ports[port_number - 1];
        sp.base = port.base;
        sp.vector = port.vector;
        sp.irq_mask = port.irq_mask;
    } else {
        end_call_without_port();
        return;
    }

    raise_dtr();
    if (carrier_present()) {
        sp.open = 1;
    } else {
        door_state.exit_requested = 1;
        door_state.carrier_lost = 1;
        sp.open = 0;
        drop_dtr();
    }
}

void serial_uart_reset() {
    uart_out(uart::ier, ier_value::off);
    // reading these clears whatever the board left pending
    (void)uart_in(uart::rbr);
    (void)uart_in(uart::msr);
    (void)uart_in(uart::lsr);
    serial_detect_fifo();
    serial_port.ier_shadow = ier_value::receive_only;
    uart_out(uart::ier, ier_value::receive_only);
    uart_out(uart::mcr, mcr_value::dtr_rts_out2);
}

void serial_detect_fifo() {
    uart_out(uart::fcr, fcr_value::enable_trigger_14);
    const uint8_t iir = uart_in(uart::iir);
    // an 8250 or 16450 ignores FCR and reads 00 in IIR bits 7-6; the bursts rely on bit 7 alone
    if ((iir & iir_bits::fifo_state) == 0) {
        serial_port.fifo_burst = 1;
    } else {
        serial_port.fifo_burst = (iir & iir_bits::fifo_enabled) ? 15 : 1;
    }
}

void door_serial_restore_fifo() {
    if (serial_port.fifo_burst == 15) uart_out(uart::fcr, fcr_value::enable_trigger_14);
}

void door_serial_open(uint16_t port_number) {
    SerialPort& sp = serial_port;
    sp.open = 0;
    if (!door_state.local_mode) {
        serial_select_port(port_number);
        if (sp.open) take_over_uart();
    }
    sp.xoff_sent = 0;
    sp.remote_paused = 0;
    sp.tx_refused = 0;
    sp.output_abort_requested = 0;
    sp.carrier_watch = 1;
    install_hooks();
}

void door_serial_close() {
    SerialPort& sp = serial_port;
    if (!door_state.local_mode && sp.open) {
        if (door_serial_tx_count() != 0) {
            sp.drain_pauses = door_serial_tx_count();
            // Asked to stop, the door waits for nothing more than the goodbye: a caller who takes
            // nothing holds it as long as the exit message alone would, not five tries at every
            // byte of a full queue (about 19 minutes). A caller found gone ends the drain at once,
            // and one who hangs up meanwhile as soon as the carrier is seen to be lost.
            if (door_state.stop_requested && sp.drain_pauses > goodbye_drain_pauses)
                sp.drain_pauses = goodbye_drain_pauses;
            sp.carrier_watch = 1;
            tick_state.tick_hook_suspended = 0;
            door_wait_tx_drain();
        }
        pc::cli();
        give_back_uart();
    }
    sp.carrier_watch = 1;
    remove_hooks();
    pc::sti();
}

ModemStatusCode door_modem_status() {
    SerialPort& sp = serial_port;
    // Only a UART the door holds is sampled: the sample raises DTR, RTS and OUT2, and in a local
    // call or on a port never opened the base may be 0, which would address other devices.
    if (!sp.open) return door_state.local_mode ? modem_clear_to_send : modem_carrier_lost;

    uart_out(uart::mcr, mcr_value::dtr_rts_out2);
    sp.dtr_raised = 1;
    const uint8_t msr = uart_in(uart::msr);
    sp.dsr_present = (msr & msr_bits::dsr) ? 1 : 0;
    sp.dcd_present = (msr & msr_bits::dcd) ? 1 : 0;
    if (msr & msr_bits::cts) {
        sp.cts_blocked = 0;
        if (sp.dcd_present) return modem_clear_to_send;
        return sp.carrier_watch == 1 ? modem_carrier_lost : modem_clear_to_send;
    }
    sp.cts_blocked = 1;
    return sp.dcd_present ? modem_cts_low : modem_carrier_lost;
}

uint16_t door_carrier_present() {
    if (!serial_port.open) return 0;
    return carrier_present() ? 1 : 0;
}

void door_drop_dtr() {
    if (serial_port.open) drop_dtr();
}

void door_raise_dtr() {
    if (serial_port.open) raise_dtr();
}

// Ctrl-C and Ctrl-Break end the call in order; returning with carry clear lets the interrupted
// DOS call go on instead of ending the program.
void serial_break_hook(pc::Regs& regs) {
    regs.carry = false;
    door_state.stop_requested = 1;
    door_state.exit_requested = 1;
}

const char* door_uart_kind_text() {
    return serial_port.fifo_burst == 15 ? uart_kind_16550a : uart_kind_8250;
}
