// The 8250 / 16450 / 16550A UART.
//
// The chip's registers are plain bytes in Chip, next to the hidden state the chip keeps (the
// pending THR-empty flag, the FIFO time-out, the shift registers); reset rebuilds Chip whole.
// Wiring holds what the chip is and what it is connected to (the line, the interrupt sink, the
// pins and the wire as last shown), which reset leaves alone. Time comes only from advance(): a
// register access happens at the time of the last advance, and characters finish, arrive and time
// out on the same timeline. update_irq() is the one place that derives IIR and the interrupt wire,
// and it runs at the end of every change.
#include "pc/uart16550.h"

#include <algorithm>
#include <array>

namespace pc {

namespace {

// A FIFO of up to 16 bytes. With the FIFOs off the same storage acts as the 8250's single holding
// register (capacity 1).
class Fifo {
  public:
    static constexpr int size = 16;
    int count() const { return count_; }
    bool empty() const { return count_ == 0; }
    uint8_t front() const { return bytes_[head_]; }
    void push(uint8_t byte) {
        bytes_[(head_ + count_) % size] = byte;
        ++count_;
    }
    // The most recently pushed byte is replaced (the 8250 overwriting its holding register).
    void replace_last(uint8_t byte) { bytes_[(head_ + count_ - 1) % size] = byte; }
    uint8_t pop() {
        uint8_t byte = bytes_[head_];
        head_ = (head_ + 1) % size;
        --count_;
        return byte;
    }
    void clear() { head_ = count_ = 0; }

  private:
    std::array<uint8_t, size> bytes_{};
    int head_ = 0;
    int count_ = 0;
};

// Receive trigger levels of FCR bits 7-6.
constexpr int rx_trigger_levels[4] = {1, 4, 8, 14};

// The FIFO character time-out: this many character times with data waiting and neither a read
// nor an arrival.
constexpr int timeout_char_times = 4;

// What the chip is and what it is wired to. Reset leaves all of it alone.
struct Wiring {
    UartModel model = UartModel::uart16550a;
    Line* line = nullptr;
    Uart16550::IrqSink irq_sink = nullptr;
    void* irq_context = nullptr;
    int64_t transmit_event_interval_ns = 0;

    // Modem control outputs as the connector last showed them, and the interrupt wire after the
    // OUT2 gate as last reported: reset takes them to the new register values through the normal
    // paths, so that whatever is plugged in hears the change.
    bool dtr_pin = false;
    bool rts_pin = false;
    bool irq_level = false;
    // The line's bytes reach the receiver; when not, they wait in the line.
    bool receiver_connected = true;
};

// The registers and the hidden state of the chip: reset rebuilds all of it.
struct Chip {
    // Registers as the CPU sees them.
    uint8_t ier = 0;
    uint8_t iir = iir::no_interrupt;  // written by update_irq only
    uint8_t lcr = 0;
    uint8_t mcr = 0;
    uint8_t lsr = lsr::thre | lsr::temt;
    uint8_t msr = 0;
    uint8_t scr = 0;
    uint16_t divisor = 12;  // undefined at power-on; 9600 baud until someone programs it
    uint8_t rbr = 0;        // the last byte handed out: what an empty receiver reads

    // FIFOs (16550A); with them off, rx and tx are the single holding registers.
    bool fifo_enabled = false;
    int rx_trigger = 1;
    Fifo rx;
    Fifo tx;

    // Hidden state.
    bool thr_empty_pending = false;    // the THR-empty interrupt, apart from LSR.THRE
    bool timeout_pending = false;      // the FIFO character time-out has fired
    int64_t timeout_at_ns = never_ns;  // when it fires, while data waits in the FIFO

    // Transmitter shift register: the character on the wire and when its stop bit ends.
    bool tsr_busy = false;
    uint8_t tsr = 0;
    int64_t tsr_done_ns = 0;
    // Receiver shift register: the character coming in from the line.
    bool rsr_busy = false;
    uint8_t rsr = 0;
    int64_t rsr_done_ns = 0;

    bool rx_filled_in_advance = false;  // the receive FIFO filled up during the current advance
    // A host line may hold bytes that the idle receiver has not asked for (it has just read its
    // host side); a test line says when its next one is ready.
    bool line_may_have_input = true;
    // When the machine last saw the host line read: a byte it read then starts no earlier.
    int64_t line_input_from_ns = 0;
};

}  // namespace

struct Uart16550::State : Wiring, Chip {
    int64_t now_ns = 0;  // the time of the last advance; reset does not move it
    // Whether the last read or write changed the chip (see Uart16550::last_access_changed).
    bool last_access_changed = false;

    bool has_fifos() const { return model == UartModel::uart16550a; }
    bool loopback() const { return (mcr & mcr::loop) != 0; }
    int fifo_capacity() const { return fifo_enabled ? Fifo::size : 1; }

    int64_t char_time_ns() const {
        // Half bits, so that 1.5 stop bits stay exact: start, data, parity, stop.
        int data_bits = 5 + (lcr & lcr::word_length);
        int half_bits = 2 + 2 * data_bits + ((lcr & lcr::parity) ? 2 : 0);
        if (lcr & lcr::stop_bits)
            half_bits += data_bits == 5 ? 3 : 4;
        else
            half_bits += 2;
        // A divisor of 0 lets the 16-bit baud counter run its full 65536 steps.
        int64_t div = divisor == 0 ? 65536 : divisor;
        // Each bit lasts 16 clocks times the divisor.
        constexpr int64_t half_bit_hz = 2LL * uart_clock_hz / 16;
        return (half_bits * div * 1'000'000'000LL + half_bit_hz / 2) / half_bit_hz;
    }

    bool rx_data_available() const {
        if (fifo_enabled) return rx.count() >= rx_trigger;
        return (lsr & lsr::dr) != 0;
    }

    // Derives IIR and the interrupt wire from the state. The causes in priority order; the first
    // that holds is reported.
    void update_irq() {
        struct Cause {
            bool active;
            uint8_t id;
        };
        const Cause causes[] = {
            {(ier & ier::elsi) && (lsr & lsr::errors), iir::line_status},
            {(ier & ier::erbfi) && rx_data_available(), iir::received_data},
            {(ier & ier::erbfi) && timeout_pending, iir::char_timeout},
            {(ier & ier::etbei) && thr_empty_pending, iir::thr_empty},
            {(ier & ier::edssi) && (msr & msr::deltas), iir::modem_status},
        };
        uint8_t id = iir::no_interrupt;
        for (const Cause& cause : causes) {
            if (cause.active) {
                id = cause.id;
                break;
            }
        }
        iir = static_cast<uint8_t>(id | (fifo_enabled ? iir::fifos_enabled : 0));
        bool level = (id & iir::no_interrupt) == 0 && out2_pin();
        if (level != irq_level) {
            irq_level = level;
            if (irq_sink) irq_sink(irq_context, level);
        }
    }

    // On the PC, OUT2 enables the card's driver onto the IRQ line. Loopback forces all four modem
    // outputs inactive at the pins, so a looped-back UART cannot reach the 8259 either.
    bool out2_pin() const { return (mcr & mcr::out2) && !loopback(); }

    // What the modem status inputs show: the line, or in loopback our own outputs.
    uint8_t modem_inputs() const {
        if (loopback()) {
            // in loopback RTS feeds CTS, DTR feeds DSR, OUT1 feeds RI and OUT2 feeds DCD
            return static_cast<uint8_t>(
                ((mcr & mcr::rts) ? msr::cts : 0) | ((mcr & mcr::dtr) ? msr::dsr : 0) |
                ((mcr & mcr::out1) ? msr::ri : 0) | ((mcr & mcr::out2) ? msr::dcd : 0));
        }
        if (!line) return 0;
        return static_cast<uint8_t>((line->cts() ? msr::cts : 0) | (line->dsr() ? msr::dsr : 0) |
                                    (line->ri() ? msr::ri : 0) | (line->dcd() ? msr::dcd : 0));
    }

    // The inputs are sampled whenever the chip is looked at; a change sets its delta bit, which
    // stays until MSR is read. TERI marks only the trailing edge of RI.
    bool sample_modem_inputs() {
        uint8_t now = modem_inputs();
        uint8_t old = msr;
        uint8_t changed = static_cast<uint8_t>((now ^ old) & 0xF0);
        if (!changed) return false;
        uint8_t delta = 0;
        if (changed & msr::cts) delta |= msr::dcts;
        if (changed & msr::dsr) delta |= msr::ddsr;
        if ((old & msr::ri) && !(now & msr::ri)) delta |= msr::teri;
        if (changed & msr::dcd) delta |= msr::ddcd;
        msr = static_cast<uint8_t>(now | (old & msr::deltas) | delta);
        return true;
    }

    // DTR and RTS at the connector; the line hears only changes.
    void update_outputs() {
        bool dtr = (mcr & mcr::dtr) && !loopback();
        bool rts = (mcr & mcr::rts) && !loopback();
        if (dtr != dtr_pin) {
            dtr_pin = dtr;
            if (line) line->set_dtr(dtr);
        }
        if (rts != rts_pin) {
            rts_pin = rts;
            if (line) line->set_rts(rts);
        }
    }

    // --- receiver ---

    void restart_timeout(int64_t at_ns) {
        timeout_pending = false;
        timeout_at_ns =
            (fifo_enabled && !rx.empty()) ? at_ns + timeout_char_times * char_time_ns() : never_ns;
    }

    // A character has been assembled (from the line, or from our transmitter in loopback).
    void receive_char(uint8_t byte, int64_t at_ns) {
        if (fifo_enabled) {
            // a full FIFO keeps what it holds; the new character is lost
            if (rx.count() == Fifo::size)
                lsr |= lsr::oe;
            else
                rx.push(byte);
        } else if (rx.empty()) {
            rx.push(byte);
        } else {
            // without a FIFO the new character overwrites the unread one
            rx.replace_last(byte);
            lsr |= lsr::oe;
        }
        lsr |= lsr::dr;
        // an arrival restarts the time-out count, but one that has fired stays until a read
        if (!timeout_pending) restart_timeout(at_ns);
    }

    // Returns whether the receiver held anything to clear.
    bool clear_rx_fifo() {
        const bool changed = !rx.empty() || (lsr & lsr::dr) || timeout_pending || timeout_at_ns != never_ns;
        rx.clear();
        lsr &= static_cast<uint8_t>(~lsr::dr);
        timeout_pending = false;
        timeout_at_ns = never_ns;
        return changed;
    }

    // When is the line's next character ready? never_ns when the line does not know (host lines
    // hand over whatever they have read).
    int64_t line_byte_ready_ns() const {
        return line && receiver_connected ? line->next_event_ns() : never_ns;
    }

    // The receiver is idle: take the line's next character if it is there by `limit_ns`. It starts
    // when it became available, or for a host line, which cannot say, when the machine saw the
    // line read its host side. The chip's own time may lie before that: it is not advanced while
    // nothing is due, and the line may have been read inside a long register access (a telnet
    // line answering its caller), whose time is the access's start. A byte dated back there would
    // be complete before the program's next access, and the port's reset would discard it.
    //
    // One advance covers a stretch in which the program could not run. When the receive FIFO has
    // filled up within it, the next character starts only at the stretch's end: the program gets
    // its chance to empty the FIFO before anything can overrun it, however long the host kept the
    // machine from running. A FIFO that was already full when the stretch began had that chance
    // and was not emptied (interrupts kept off too long): it overruns as on the chip.
    void start_reception(int64_t limit_ns) {
        if (rsr_busy || !line || !receiver_connected) return;
        int64_t ready_ns = line_byte_ready_ns();
        if (ready_ns != never_ns && ready_ns > limit_ns) return;
        uint8_t byte = 0;
        if (!line->receive(byte)) {
            line_may_have_input = false;
            return;
        }
        int64_t start_ns = std::max(now_ns, ready_ns == never_ns ? line_input_from_ns : ready_ns);
        if (rx_filled_in_advance && !loopback()) start_ns = std::max(start_ns, limit_ns);
        rsr = byte;
        rsr_busy = true;
        rsr_done_ns = start_ns + char_time_ns();
    }

    void finish_reception() {
        rsr_busy = false;
        // in loopback the receiver listens to our own transmitter; the line's input is cut off
        if (loopback()) return;
        receive_char(rsr, rsr_done_ns);
        if (rx.count() == fifo_capacity()) rx_filled_in_advance = true;
    }

    uint8_t read_rbr() {
        if (!rx.empty()) rbr = rx.pop();
        if (rx.empty()) lsr &= static_cast<uint8_t>(~lsr::dr);
        // reading RBR hands over a character and restarts the FIFO time-out
        restart_timeout(now_ns);
        return rbr;
    }

    // --- transmitter ---

    // The holding register (or the transmit FIFO) has just emptied.
    void thr_emptied() {
        lsr |= lsr::thre;
        thr_empty_pending = true;
    }

    void load_transmitter(int64_t at_ns) {
        tsr = tx.pop();
        tsr_busy = true;
        tsr_done_ns = at_ns + char_time_ns();
        if (tx.empty()) thr_emptied();
    }

    void finish_transmission() {
        int64_t done_ns = tsr_done_ns;
        tsr_busy = false;
        if (loopback()) {
            // in loopback the transmitter feeds our own receiver, and nothing reaches the line
            receive_char(tsr, done_ns);
        } else if (line) {
            line->transmit(tsr);
        }
        if (!tx.empty())
            load_transmitter(done_ns);
        else
            lsr |= lsr::temt;
    }

    // Returns whether the byte changed the chip: it was taken, or it started the transmitter or
    // cleared THR empty. The 8250's holding register overwritten while the shift register is busy
    // (or a byte dropped by a full FIFO) changes nothing that can be seen.
    bool write_thr(uint8_t byte) {
        const bool changed =
            tx.count() < fifo_capacity() || thr_empty_pending || (lsr & (lsr::thre | lsr::temt)) || !tsr_busy;
        if (tx.count() < fifo_capacity())
            tx.push(byte);
        else if (!fifo_enabled)
            tx.replace_last(byte);  // the 8250 overwrites a holding register not yet moved on
        // a full transmit FIFO drops the byte
        thr_empty_pending = false;
        lsr &= static_cast<uint8_t>(~(lsr::thre | lsr::temt));
        if (!tsr_busy) load_transmitter(now_ns);
        return changed;
    }

    // Returns whether the transmit FIFO held anything to clear.
    bool clear_tx_fifo() {
        if (tx.empty()) return false;
        tx.clear();
        thr_emptied();
        if (!tsr_busy) lsr |= lsr::temt;
        return true;
    }

    // The first moment at which advancing changes something: a character finishes shifting, the
    // FIFO time-out fires, or the line's next character is ready for an idle receiver.
    int64_t next_due_ns() const {
        int64_t due = timeout_at_ns;
        if (tsr_busy) due = std::min(due, tsr_done_ns);
        if (rsr_busy)
            due = std::min(due, rsr_done_ns);
        else if (line)
            due = std::min(due, line_byte_ready_ns());
        return due;
    }

    // --- registers ---

    // The register writes below return whether they changed the chip.

    bool write_fcr(uint8_t value) {
        // the 8250 and 16450 have no FIFO and ignore FCR
        if (!has_fifos()) return false;
        bool changed = false;
        bool enable = (value & fcr::enable) != 0;
        if (enable != fifo_enabled) {
            // changing the FIFO mode empties both FIFOs
            clear_rx_fifo();
            clear_tx_fifo();
            fifo_enabled = enable;
            changed = true;
        }
        // the other bits are taken only together with the enable bit
        if (!enable) return changed;
        if (value & fcr::rx_reset) changed |= clear_rx_fifo();
        if (value & fcr::tx_reset) changed |= clear_tx_fifo();
        const int trigger = rx_trigger_levels[value >> 6];
        changed |= trigger != rx_trigger;
        rx_trigger = trigger;
        return changed;
    }

    bool write_ier(uint8_t value) {
        const uint8_t old = ier;
        bool etbei_rises = !(ier & ier::etbei) && (value & ier::etbei);
        ier = value & 0x0F;
        // enabling the THR-empty interrupt while THR is empty raises it at once
        if (etbei_rises && (lsr & lsr::thre)) thr_empty_pending = true;
        return ier != old;
    }

    bool write_mcr(uint8_t value) {
        const uint8_t old = mcr;
        mcr = value & 0x1F;
        update_outputs();
        return sample_modem_inputs() || mcr != old;
    }

    // A register that takes the value written: whether it is a new one.
    template <typename T>
    static bool assign(T& reg, T value) {
        const bool changed = reg != value;
        reg = value;
        return changed;
    }
};

Uart16550::Uart16550(UartModel model) : state_(new State) {
    state_->model = model;
    reset();
}

Uart16550::~Uart16550() {
    delete state_;
}

void Uart16550::reset() {
    State& s = *state_;
    static_cast<Chip&>(s) = Chip{};
    // Outputs and the wire go low through the normal paths, so whatever is plugged in hears it.
    s.update_outputs();
    s.msr = s.modem_inputs();  // the inputs as they are, no deltas
    s.update_irq();
}

// Each access notes whether it changed the chip: a new register value, a byte moved, a flag
// cleared. IIR is always derived from the rest (update_irq ends every change), so it changes only
// with what it is derived from.
uint8_t Uart16550::read(uint8_t offset) {
    State& s = *state_;
    bool changed = s.sample_modem_inputs();
    bool dlab = (s.lcr & lcr::dlab) != 0;
    uint8_t value = 0;
    switch (offset & 7) {
        case uart_reg::rbr:
            if (dlab) {
                value = static_cast<uint8_t>(s.divisor);
                break;
            }
            // reading RBR takes the character and clears data ready when nothing else waits; an
            // empty receiver has neither data ready nor a time-out running
            changed |= !s.rx.empty();
            value = s.read_rbr();
            break;
        case uart_reg::ier:
            value = dlab ? static_cast<uint8_t>(s.divisor >> 8) : s.ier;
            break;
        case uart_reg::iir:
            s.update_irq();
            value = s.iir;
            // reading the IIR that reports THR empty clears that interrupt, and only then
            if ((value & iir::id_mask) == iir::thr_empty) {
                s.thr_empty_pending = false;
                changed = true;
            }
            break;
        case uart_reg::lcr:
            value = s.lcr;
            break;
        case uart_reg::mcr:
            value = s.mcr;
            break;
        case uart_reg::lsr:
            value = s.lsr;
            // reading LSR clears the error bits (overrun, parity, framing, break)
            s.lsr &= static_cast<uint8_t>(~lsr::errors);
            changed |= (value & lsr::errors) != 0;
            break;
        case uart_reg::msr:
            value = s.msr;
            // reading MSR clears the delta bits
            s.msr &= static_cast<uint8_t>(~msr::deltas);
            changed |= (value & msr::deltas) != 0;
            break;
        case uart_reg::scr:
            // the 8250 has no scratch register: the bus floats high
            value = s.model == UartModel::uart8250 ? 0xFF : s.scr;
            break;
    }
    s.update_irq();
    s.last_access_changed = changed;
    return value;
}

void Uart16550::write(uint8_t offset, uint8_t value) {
    State& s = *state_;
    bool changed = s.sample_modem_inputs();
    bool dlab = (s.lcr & lcr::dlab) != 0;
    switch (offset & 7) {
        case uart_reg::thr:
            if (dlab)
                changed |= State::assign(s.divisor, static_cast<uint16_t>((s.divisor & 0xFF00) | value));
            else
                changed |= s.write_thr(value);
            break;
        case uart_reg::ier:
            if (dlab)
                changed |=
                    State::assign(s.divisor, static_cast<uint16_t>((s.divisor & 0x00FF) | (value << 8)));
            else
                changed |= s.write_ier(value);
            break;
        case uart_reg::fcr:
            changed |= s.write_fcr(value);
            break;
        case uart_reg::lcr:
            changed |= State::assign(s.lcr, value);
            break;
        case uart_reg::mcr:
            changed |= s.write_mcr(value);
            break;
        case uart_reg::lsr:
        case uart_reg::msr:
            break;  // read-only
        case uart_reg::scr:
            if (s.model != UartModel::uart8250) changed |= State::assign(s.scr, value);
            break;
    }
    s.update_irq();
    s.last_access_changed = changed;
}

void Uart16550::line_input_arrived(int64_t at_ns) {
    state_->line_may_have_input = true;
    state_->line_input_from_ns = std::max(state_->line_input_from_ns, at_ns);
}

void Uart16550::connect_receiver(bool connected) {
    state_->receiver_connected = connected;
    state_->line_may_have_input = true;
}

void Uart16550::attach(Line* line) {
    State& s = *state_;
    s.line = line;
    s.rsr_busy = false;
    s.line_may_have_input = true;
    if (line) {
        // a newly plugged line hears the outputs as they stand
        line->set_dtr(s.dtr_pin);
        line->set_rts(s.rts_pin);
    }
    if (!s.loopback()) s.msr = static_cast<uint8_t>(s.modem_inputs() | (s.msr & msr::deltas));
    s.update_irq();
}

Line* Uart16550::line() const {
    return state_->line;
}
UartModel Uart16550::model() const {
    return state_->model;
}

void Uart16550::program_as_board(uint32_t baud) {
    if (baud == 0) baud = 1;
    uint32_t divisor = (uart_max_baud + baud / 2) / baud;
    divisor = std::clamp<uint32_t>(divisor, 1, 0xFFFF);
    write(uart_reg::lcr, lcr::dlab | 0x03);
    write(uart_reg::dll, static_cast<uint8_t>(divisor));
    write(uart_reg::dlm, static_cast<uint8_t>(divisor >> 8));
    write(uart_reg::lcr, 0x03);  // 8 data bits, no parity, 1 stop bit
    write(uart_reg::mcr, mcr::dtr | mcr::rts | mcr::out2);
}

void Uart16550::advance(int64_t now_ns) {
    State& s = *state_;
    if (now_ns < s.now_ns) now_ns = s.now_ns;
    const bool inputs_changed = s.sample_modem_inputs();
    // full before the stretch began: the program had its chance (see start_reception)
    s.rx_filled_in_advance = false;
    // Most advances find nothing due: the chip's clock moves and its outputs stay as they are.
    if (!inputs_changed && now_ns < due_ns()) {
        s.now_ns = now_ns;
        return;
    }
    for (;;) {
        s.start_reception(now_ns);
        int64_t next = never_ns;
        if (s.tsr_busy) next = std::min(next, s.tsr_done_ns);
        if (s.rsr_busy) next = std::min(next, s.rsr_done_ns);
        next = std::min(next, s.timeout_at_ns);
        if (next > now_ns) break;
        s.now_ns = std::max(s.now_ns, next);
        if (s.tsr_busy && s.tsr_done_ns <= next) s.finish_transmission();
        if (s.rsr_busy && s.rsr_done_ns <= next) s.finish_reception();
        if (s.timeout_at_ns <= next) {
            s.timeout_at_ns = never_ns;
            if (s.fifo_enabled && !s.rx.empty()) s.timeout_pending = true;
        }
        s.update_irq();
    }
    s.now_ns = now_ns;
    s.update_irq();
}

int64_t Uart16550::due_ns() const {
    const State& s = *state_;
    // A host line may hold a byte from the moment it read its host side; a line that knows when
    // its next byte is ready (a test line) says so, and next_due_ns() has it.
    if (!s.rsr_busy && s.line && s.receiver_connected && s.line_may_have_input &&
        s.line_byte_ready_ns() == never_ns)
        return 0;
    return s.next_due_ns();
}

int64_t Uart16550::next_event_ns() const {
    const State& s = *state_;
    int64_t next = s.timeout_at_ns;
    if (s.tsr_busy) {
        int64_t at = s.tsr_done_ns;
        // Characters that follow each other out of the FIFO change nothing on the chip until the
        // last one moves into the shift register (THR empty). In loopback each one is received.
        if (s.transmit_event_interval_ns > 0 && !s.loopback() && s.tx.count() > 1) {
            const int64_t char_ns = s.char_time_ns();
            at += std::min<int64_t>(s.tx.count() - 1, s.transmit_event_interval_ns / char_ns) * char_ns;
        }
        next = std::min(next, at);
    }
    if (s.rsr_busy) {
        next = std::min(next, s.rsr_done_ns);
    } else {
        int64_t ready_ns = s.line_byte_ready_ns();
        if (ready_ns != never_ns) next = std::min(next, std::max(ready_ns, s.now_ns) + s.char_time_ns());
    }
    return next;
}

void Uart16550::set_transmit_event_interval(int64_t ns) {
    state_->transmit_event_interval_ns = ns;
}

bool Uart16550::irq_output() const {
    return state_->irq_level;
}

void Uart16550::connect_irq(IrqSink sink, void* context) {
    state_->irq_sink = sink;
    state_->irq_context = context;
}

int64_t Uart16550::char_time_ns() const {
    return state_->char_time_ns();
}

bool Uart16550::divisor_latch_access() const {
    return (state_->lcr & lcr::dlab) != 0;
}

bool Uart16550::receive_interrupt_enabled() const {
    return (state_->ier & ier::erbfi) != 0;
}

bool Uart16550::interrupt_gate_open() const {
    return (state_->mcr & mcr::out2) != 0;
}

bool Uart16550::last_access_changed() const {
    return state_->last_access_changed;
}

}  // namespace pc
