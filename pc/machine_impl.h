// The core's own view of the machine: the state that machine.cpp, cpu.cpp and the BIOS and DOS
// routines of the core share. Modules outside the core use pc/internal.h only.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "pc/ansi_console.h"
#include "pc/bios_keyboard.h"
#include "pc/bios_video.h"
#include "pc/clock.h"
#include "pc/internal.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/pit8254.h"

namespace pc {

struct Machine::Impl {
    explicit Impl(MachineConfig&& c);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    MachineConfig config;
    std::unique_ptr<Clock> clock;

    Pic8259 pic;
    Pit8254 pit;
    BiosVideo video;
    BiosKeyboard keyboard;
    AnsiConsole ansi;

    // CPU
    std::array<Handler, 256> vectors{};
    bool interrupt_flag = true;  // DOS starts a program with interrupts enabled
    int hardware_depth = 0;      // hardware interrupt routines running (nested)

    // 0040:0000 .. 0040:00FF
    std::array<uint8_t, 256> bios_data{};

    struct PortRange {
        uint16_t first;
        uint16_t count;
        void* device;
        internal::PortRead read;
        internal::PortWrite write;
        internal::Device* owner;
    };
    std::vector<PortRange> ports;
    std::vector<PortAccess> port_log;

    std::vector<internal::Device*> devices;
    // Until then no device has anything to do (the earliest of their due_seen_ns); 0 after
    // anything that may have changed one: a register access, a host poll, a line changed from
    // outside.
    int64_t devices_due_ns = 0;
    std::vector<WaitSource> watched;

    // Idle detection: a run of polls that found nothing new since the last activity.
    int idle_run = 0;
    bool idle_pending = false;       // the run is long enough: idle at the next safe point
    bool timer_read_in_run = false;  // the run reads the timer: move in small steps
    // The program itself read the BIOS tick count in the run: it counts ticks, and the machine may
    // not sleep past one.
    bool tick_count_read_in_run = false;
    // The machine sleeps through timer ticks it will owe the program (see pc/idle.cpp).
    bool owing_ticks = false;
    // While it then serves them on the real clock, the safe points' time, and with it the timer and
    // the devices they bring up to date, is held at the edge of the tick being served (never_ns
    // otherwise): the tick's interrupt routine finds the machine as it was at that edge.
    int64_t time_held_ns = never_ns;
    int64_t busy_until_ns = 0;  // the program's own work keeps its polls from being a wait
    int64_t last_host_poll_ns = 0;
    // Set from the clock at boot: how often the host is read while the program works, and the step
    // of a wait while it reads the timer.
    int64_t host_poll_interval_ns = 0;
    int64_t timer_idle_step_ns = 0;
    int64_t safe_point_ns = 0;             // machine time at the last safe point
    int safe_points_since_clock_read = 0;  // on the real clock (see safe_point)
    IdleStats idle_stats;

    bool break_requested = false;
    bool in_break = false;
    bool under_test = false;
};

namespace internal {

// The booted machine's state, or nullptr; every safe point starts here, so it is a plain pointer.
extern Machine::Impl* booted_core;
[[noreturn]] void no_machine();
inline Machine::Impl& core() {
    if (!booted_core) no_machine();
    return *booted_core;
}

// The BIOS data area, for the BIOS routines.
inline uint8_t* bios_data(uint16_t offset) {
    return &core().bios_data[offset & 0xFF];
}

// Hardware interrupts that the flag and the 8259 allow now. Every STI, IRET and safe point asks;
// most find no request latched, which is seen here without a call.
void deliver_requests();
inline void deliver_pending() {
    const Machine::Impl& m = core();
    if (m.interrupt_flag && m.pic.requesting()) deliver_requests();
}

// The machine's steps that both the safe point (pc/machine.cpp) and the idle policy (pc/idle.cpp)
// take.
// Brings the timer and every device that is due up to machine time `now` (the clock read once by
// the caller: on the real clock a read is the dearest part of a safe point), or to the clock's
// time now.
void bring_up_to_date(Machine::Impl& m, int64_t now);
void bring_up_to_date(Machine::Impl& m);
// Something may have changed every device: each is advanced at the next safe point.
void wake_all(Machine::Impl& m);
// Each device has just read its host side (and caught up with what it read): what it says of
// itself now holds until the next access.
void take_dues(Machine::Impl& m);
// Every device reads its host side.
void poll_host(Machine::Impl& m);
// What every safe point ends with: interrupts the flag allows, then a pending break.
void deliver_and_break(Machine::Impl& m);

// On the real clock a reading costs some 35 ns, as much as the rest of a safe point: a program
// writing a screenful makes twenty safe points a character. Every this many safe points read it;
// those between take the last reading, a fraction of a microsecond behind. A wait always reads
// it afresh.
constexpr int real_time_clock_read_interval = 8;

}  // namespace internal
}  // namespace pc
