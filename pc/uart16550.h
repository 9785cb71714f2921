// The 8250 / 16450 / 16550A UART: registers as on the chip, characters moving at the rate the
// divisor and LCR give, the line side behind a Line, the interrupt output as a wire.
#pragma once

#include <cstdint>

#include "pc/host/line/line.h"
#include "pc/machine.h"

namespace pc {

class Uart16550 {
public:
    explicit Uart16550(UartModel model = UartModel::uart16550a);

    void reset();                       // power-on values: IER 0, IIR 01h, LSR 60h, ...
    uint8_t read(uint8_t offset);       // offset 0..7 from the base, with the read side effects
    void write(uint8_t offset, uint8_t value);

    void attach(Line* line);            // nullptr: nothing plugged in
    Line* line() const;
    UartModel model() const;

    // The board's state before the door starts: divisor and LCR for `baud` 8N1, MCR DTR RTS OUT2.
    void program_as_board(uint32_t baud);

    // Bring the chip up to machine time `now_ns` (characters finish, bytes arrive, time-outs).
    void advance(int64_t now_ns);
    int64_t next_event_ns() const;

    // The interrupt output after MCR OUT2 (what reaches the 8259's input).
    bool irq_output() const;

    // One character time on the line, from divisor and LCR.
    int64_t char_time_ns() const;

    struct State;
private:
    State* state_;  // owned; see uart16550.cpp
};

}  // namespace pc
