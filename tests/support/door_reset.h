// Every module of the door back to its program-start values, as a freshly started program finds
// them; the fixtures call it right after booting a new machine.
#pragma once

#include <string>

#include "door/base/door_state.h"
#include "door/console/status.h"
#include "door/console/timekeeping.h"
#include "door/io/display.h"
#include "door/io/input.h"
#include "door/io/output.h"
#include "door/serial/serial_port.h"

inline void reset_door_modules() {
    door_state_reset();
    serial_port_reset();
    door_output_reset();
    door_input_reset();
    door_display_reset();
    door_status_reset();
    door_time_reset();
}

// The door as start-up leaves it for an ANSI caller with 60 minutes on COM1: a PCBOARD.SYS image
// of blanks in `drop_image` (the time check keeps the minutes left in it), the local screen
// mirrored, the serial driver open with every hook installed.
inline void start_ansi_call_on_com1(std::string& drop_image) {
    drop_image.assign(144, ' ');
    door_state.drop_file_kind = DropFileKind::pcboard;
    door_state.drop_image = reinterpret_cast<uint8_t*>(drop_image.data());
    door_state.drop_image_size = 144;
    door_state.minutes_available = 60;
    door_state.local_display = 1;
    door_state.ansi_graphics = 1;
    door_state.com_port = 1;
    door_start_stamp();
    door_serial_open(door_state.com_port);
}
