// A call in progress for the fuzz targets that drive the door's own waits: a fresh machine with a
// caller on COM1 and the serial driver open, as start-up leaves it for an ANSI caller.
#pragma once

#include <memory>
#include <string>

#include "pc/dos.h"
#include "pc/machine.h"
#include "tests/support/door_reset.h"
#include "tests/support/test_line.h"

inline pc::TestLine& start_call(std::string& drop_image) {
    pc::MachineConfig config;
    config.com[0].line = std::make_unique<pc::TestLine>();
    pc::Machine& machine = pc::Machine::boot(std::move(config));
    machine.set_under_test(true);
    reset_door_modules();
    display_buffer = static_cast<char*>(pc::dos::allocate(display_buffer_size));
    start_ansi_call_on_com1(drop_image);
    return pc::test_line(machine, 1);
}
