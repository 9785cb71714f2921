// The ANSI console driver takes whatever a child program or the door writes to the console.
// Whatever the bytes, the driver must keep the cursor on the screen and reach the screen only
// through the int 10h services it is meant to use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pc/internal.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

pc::Handler bios_video = nullptr;

void video_guard(pc::Regs& regs) {
    switch (regs.ah()) {
        case 0x02:
        case 0x03:
        case 0x06:
        case 0x09:
        case 0x0E:
            break;
        default:
            std::abort();  // a service the driver has no business calling
    }
    pc::chain(bios_video, regs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pc::Machine& machine = pc::Machine::boot(pc::MachineConfig{});
    machine.set_under_test(true);
    pc::Regs regs;
    regs.set_ah(0x35);
    regs.set_al(0x10);
    pc::int86(0x21, regs);
    bios_video = regs.handler;
    regs.set_ah(0x25);
    regs.handler = video_guard;
    pc::int86(0x21, regs);

    for (size_t i = 0; i < size; ++i) {
        pc::Regs out;
        out.set_ah(0x02);
        out.set_dl(data[i]);
        pc::int86(0x21, out);
        int row = 0, col = 0;
        machine.cursor(row, col);
        if (row < 0 || row >= 25 || col < 0 || col >= 80) std::abort();
    }
    return 0;
}
