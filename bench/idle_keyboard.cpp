// An idle door polls the keyboard in a loop. On the real clock the machine must notice that and
// sleep in poll(2) between events: this polls int 16h function 01h for two seconds of real time and
// reports the share of one core it used.
#include <time.h>

#include <cstdio>

#include "pc/bios.h"
#include "pc/host/clock.h"
#include "pc/host/host_parts.h"
#include "pc/machine.h"

namespace {

double seconds_of(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main() {
    constexpr double run_s = 2.0;
    constexpr double target_fraction = 0.02;

    pc::MachineConfig config;
    config.clock = std::make_unique<pc::RealClock>();
    config.host = std::make_unique<pc::host::HostParts>(false);
    pc::Machine& machine = pc::Machine::boot(std::move(config));

    const uint32_t first_tick = pc::bios::tick_count();
    const double wall_start = seconds_of(CLOCK_MONOTONIC);
    const double cpu_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
    long polls = 0;
    uint16_t key = 0;
    while (seconds_of(CLOCK_MONOTONIC) - wall_start < run_s) {
        if (pc::bios::key_available(key)) (void)pc::bios::read_key();
        ++polls;
    }
    const double wall_s = seconds_of(CLOCK_MONOTONIC) - wall_start;
    const double cpu_s = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    const uint32_t ticks = pc::bios::tick_count() - first_tick;
    const double fraction = cpu_s / wall_s;

    std::printf("idle keyboard poll: %.2f s real, %.4f s CPU = %.2f%% of one core (target below %.0f%%)\n",
                wall_s, cpu_s, fraction * 100.0, target_fraction * 100.0);
    std::printf("  %ld polls, %u timer ticks served (%.1f per second), machine time %.3f s\n", polls, ticks,
                ticks / wall_s, static_cast<double>(machine.now_ns()) / 1e9);
    pc::Machine::destroy();
    return fraction < target_fraction ? 0 : 1;
}
