// The machine's idle policy: when a run of polls is the program waiting, and how long the machine
// sleeps then (pc/idle.cpp). The safe point (pc/machine.cpp) asks it; the polls themselves are
// reported through pc/internal.h (idle_poll, activity, work).
#pragma once

#include <cstdint>

#include "pc/machine_impl.h"

namespace pc::internal {

// At boot and when the machine goes: the steps a wait moves in on this clock, and the host's timer
// slack while the machine sleeps on the real clock (put back as it was found).
void start_idle_policy(Machine::Impl& m);
void stop_idle_policy(Machine::Impl& m);

// A safe point found the run of polls long enough: the program waits.
void idle_at_safe_point(Machine::Impl& m);

// The earliest scheduled change after `now_ns`. An event a device still reports at or before now
// waits for something else (a receiver that is not free) and cannot end an idle wait.
int64_t next_event_after(const Machine::Impl& m, int64_t now_ns);

// Let machine time reach `target_ns`, then bring the devices up to it and read the host: the
// simulated clock jumps; the real one is waited for, waking early on host input.
void wait_until(Machine::Impl& m, int64_t target_ns);

}  // namespace pc::internal
