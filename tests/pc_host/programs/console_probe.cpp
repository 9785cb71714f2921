// Boots a real-time machine on the sysop's terminal for the console tests: draws a screen
// through int 10h, then writes every key that int 16h returns to KEYFILE (one "%04X" line each)
// until 'q'. F5 runs CHILD with the arguments "line LINEFILE" while the keys go to it.
//   quarvel-console-probe KEYFILE [CHILD LINEFILE]
#include <stdio.h>

#include <string>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/host/clock.h"
#include "pc/host/host_parts.h"
#include "pc/machine.h"

namespace {

void put_text(uint8_t row, uint8_t col, const char* text, uint8_t attribute) {
    for (; *text != '\0'; ++text, ++col) {
        pc::bios::set_cursor(row, col);
        pc::bios::write_char_attr(static_cast<uint8_t>(*text), attribute, 1);
    }
    pc::bios::set_cursor(row, col);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        fputs("usage: quarvel-console-probe KEYFILE [CHILD LINEFILE]\n", stderr);
        return 2;
    }
    pc::MachineConfig config;
    config.clock = std::make_unique<pc::RealClock>();
    config.host = std::make_unique<pc::host::HostParts>(true);
    pc::Machine::boot(std::move(config));

    pc::bios::scroll_up(0, 0x07, 0, 0, 24, 79);
    put_text(1, 10, "QUARVEL CONSOLE PROBE", 0x1E);
    put_text(2, 10, "\xC9\xCD\xCD\xBB box", 0x0F);
    put_text(24, 0, "READY", 0x8C);
    pc::bios::teletype_output(7);

    for (;;) {
        const uint16_t key = pc::bios::read_key();
        if (FILE* f = fopen(argv[1], "a")) {
            fprintf(f, "%04X\n", key);
            fclose(f);
        }
        char shown[32];
        snprintf(shown, sizeof shown, "KEY %04X", key);
        put_text(5, 10, shown, 0x07);
        if (key == 0x1071) pc::end_program(0);  // 'q'
        if (key == 0x3F00 && argc == 4) {       // F5
            const char* child_argv[] = {"child", "line", argv[3], nullptr};
            int error_number = 0;
            const int code = pc::dos::spawn(argv[2], child_argv, error_number);
            snprintf(shown, sizeof shown, "CHILD ENDED %d", code);
            put_text(6, 10, shown, 0x07);
        }
    }
}
