// int 21h: the functions the machine's core serves itself (console output through the ANSI
// driver, the vector table, date and time) and the dispatch to the rest of DOS.
#include <array>

#include "pc/clock.h"
#include "pc/machine_impl.h"

namespace pc::internal {

namespace {
// Filled by the DOS modules; constant-initialised, so registering at static initialisation is safe.
std::array<Handler, 256> dos_functions{};
constexpr uint16_t invalid_function = 1;
}  // namespace

void register_dos_function(uint8_t ah, Handler handler) {
    dos_functions[ah] = handler;
}

void dos_routine(Regs& regs) {
    sti();  // DOS runs with interrupts enabled
    Machine::Impl& m = core();
    // every call but a clock reading is the program at work (output, files, vectors, a child)
    if (regs.ah() != 0x2A && regs.ah() != 0x2C) work();
    switch (regs.ah()) {
        case 0x02:  // display character: through the console driver
            ansi_console_output(regs.dl());
            regs.set_al(regs.dl());
            return;
        case 0x25:  // set interrupt vector AL to DS:DX
            m.vectors[regs.al()] = regs.handler ? regs.handler : &iret_routine;
            return;
        case 0x35:  // get interrupt vector AL into ES:BX
            regs.handler = m.vectors[regs.al()];
            return;
        case 0x2A: {  // get date: CX year, DH month, DL day, AL day of the week (0 = Sunday)
            const WallTime w = wall_time();
            regs.cx = static_cast<uint16_t>(w.year);
            regs.set_dh(static_cast<uint8_t>(w.month));
            regs.set_dl(static_cast<uint8_t>(w.day));
            regs.set_al(static_cast<uint8_t>(weekday_of(w.year, w.month, w.day)));
            idle_poll();  // a clock reading finds nothing new
            return;
        }
        case 0x2C: {  // get time: CH hour, CL minute, DH second, DL hundredths
            int hundredths = 0;
            const WallTime w = m.clock->wall(m.clock->now_ns(), hundredths);
            regs.set_ch(static_cast<uint8_t>(w.hour));
            regs.set_cl(static_cast<uint8_t>(w.minute));
            regs.set_dh(static_cast<uint8_t>(w.second));
            regs.set_dl(static_cast<uint8_t>(hundredths));
            idle_poll();
            return;
        }
        default:
            break;
    }
    if (Handler function = dos_functions[regs.ah()]) {
        function(regs);
        return;
    }
    regs.carry = true;
    regs.ax = invalid_function;
}

// The default Ctrl-Break routine: DOS ends the program. Its exit code is 0, as DOS reports a
// program it terminated on Ctrl-C.
void dos_break_routine(Regs& regs) {
    (void)regs;
    end_program(0);
}

void ansi_console_output(uint8_t ch) {
    core().ansi.output(ch);
}

}  // namespace pc::internal
