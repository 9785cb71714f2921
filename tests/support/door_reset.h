// Every module of the door back to its program-start values, as a freshly started program finds
// them; the fixtures call it right after booting a new machine.
#pragma once

#include "door/call/door_state.h"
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
