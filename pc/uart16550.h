// The 8250 / 16450 / 16550A UART: registers as on the chip, characters moving at the rate the
// divisor and LCR give, the line side behind a Line, the interrupt output as a wire.
#pragma once

#include <cstdint>

#include "pc/line.h"
#include "pc/machine.h"

namespace pc {

// Register offsets from the base and their bits, named as in the datasheets.
namespace uart_reg {
constexpr uint8_t rbr = 0, thr = 0, dll = 0;  // DLL while LCR.DLAB is set
constexpr uint8_t ier = 1, dlm = 1;           // DLM while LCR.DLAB is set
constexpr uint8_t iir = 2, fcr = 2;
constexpr uint8_t lcr = 3, mcr = 4, lsr = 5, msr = 6, scr = 7;
}  // namespace uart_reg

namespace ier {
constexpr uint8_t erbfi = 0x01;  // received data available (and the FIFO time-out)
constexpr uint8_t etbei = 0x02;  // transmitter holding register empty
constexpr uint8_t elsi = 0x04;   // receiver line status
constexpr uint8_t edssi = 0x08;  // modem status
}  // namespace ier

namespace iir {
constexpr uint8_t no_interrupt = 0x01;
constexpr uint8_t line_status = 0x06;
constexpr uint8_t received_data = 0x04;
constexpr uint8_t char_timeout = 0x0C;
constexpr uint8_t thr_empty = 0x02;
constexpr uint8_t modem_status = 0x00;
constexpr uint8_t id_mask = 0x0F;
constexpr uint8_t fifos_enabled = 0xC0;
}  // namespace iir

namespace fcr {
constexpr uint8_t enable = 0x01;
constexpr uint8_t rx_reset = 0x02;
constexpr uint8_t tx_reset = 0x04;
}  // namespace fcr

namespace lcr {
constexpr uint8_t word_length = 0x03;  // 5 + value data bits
constexpr uint8_t stop_bits = 0x04;    // 2 stop bits (1.5 with 5 data bits)
constexpr uint8_t parity = 0x08;
constexpr uint8_t dlab = 0x80;
}  // namespace lcr

namespace mcr {
constexpr uint8_t dtr = 0x01, rts = 0x02, out1 = 0x04, out2 = 0x08, loop = 0x10;
}  // namespace mcr

namespace lsr {
constexpr uint8_t dr = 0x01, oe = 0x02, pe = 0x04, fe = 0x08, bi = 0x10;
constexpr uint8_t thre = 0x20, temt = 0x40, fifo_error = 0x80;
constexpr uint8_t errors = oe | pe | fe | bi;
}  // namespace lsr

namespace msr {
constexpr uint8_t dcts = 0x01, ddsr = 0x02, teri = 0x04, ddcd = 0x08;
constexpr uint8_t cts = 0x10, dsr = 0x20, ri = 0x40, dcd = 0x80;
constexpr uint8_t deltas = dcts | ddsr | teri | ddcd;
}  // namespace msr

// The UART's input clock on the PC (1.8432 MHz): divisor 1 is 115200 baud.
constexpr uint32_t uart_clock_hz = 1'843'200;
constexpr uint32_t uart_max_baud = uart_clock_hz / 16;

class Uart16550 {
  public:
    explicit Uart16550(UartModel model = UartModel::uart16550a);
    ~Uart16550();
    Uart16550(const Uart16550&) = delete;
    Uart16550& operator=(const Uart16550&) = delete;

    void reset();                  // power-on values: IER 0, IIR 01h, LSR 60h, ...
    uint8_t read(uint8_t offset);  // offset 0..7 from the base, with the read side effects
    void write(uint8_t offset, uint8_t value);

    void attach(Line* line);  // nullptr: nothing plugged in
    Line* line() const;
    UartModel model() const;

    // The board's state before the door starts: divisor and LCR for `baud` 8N1, MCR DTR RTS OUT2.
    void program_as_board(uint32_t baud);

    // Bring the chip up to machine time `now_ns` (characters finish, bytes arrive, time-outs).
    // Register accesses happen at the time of the last advance.
    void advance(int64_t now_ns);
    // The line has read its host side at machine time `at_ns`: it may hold bytes for the
    // receiver, which are on the wire from that moment and no earlier. The chip should be up to
    // date with the moment before the line was read, so that what the line held already keeps
    // its own times.
    void line_input_arrived(int64_t at_ns);
    // Whether the line's bytes reach the receiver at all (wiring, kept by reset). A port whose
    // program has not yet set it up holds them in the line (see ComPort).
    void connect_receiver(bool connected);
    int64_t next_event_ns() const;
    // The earliest time at which advance() can change anything while nothing else touches the
    // chip or its line (0 when the line may hold a byte for the idle receiver).
    int64_t due_ns() const;
    // How far apart the characters of a full transmit FIFO may be reported as events: 0 (the
    // default) reports each one as it leaves. Between the characters that change LSR nothing is
    // seen on the chip, so a larger interval only lets the line receive several at once; the real
    // clock uses it so that the machine need not wake for every character of a fast line.
    void set_transmit_event_interval(int64_t ns);

    // The interrupt output after MCR OUT2 (what reaches the 8259's input).
    bool irq_output() const;
    // Told of every change of irq_output(), after the change.
    using IrqSink = void (*)(void* context, bool level);
    void connect_irq(IrqSink sink, void* context);

    // One character time on the line, from divisor and LCR.
    int64_t char_time_ns() const;

    // LCR.DLAB: offsets 0 and 1 reach the divisor latch, not RBR/THR and IER.
    bool divisor_latch_access() const;
    // IER's received-data interrupt, and whether MCR's OUT2 lets the chip's interrupts out: what a
    // program that takes its bytes by interrupt has set up (read without an access).
    bool receive_interrupt_enabled() const;
    bool interrupt_gate_open() const;

    // Whether the last read or write changed anything on the chip: a byte moved, a flag cleared, a
    // register took a new value. A status read that changes nothing leaves the chip as it was.
    bool last_access_changed() const;

    struct State;

  private:
    State* state_;  // owned; see uart16550.cpp
};

}  // namespace pc
