// 4Bh load-and-execute and 4Dh the child's exit code.
//
// The child is a host program started with exactly the argument vector given (the host's
// children, no shell between). Its standard output and error are a terminal of the host's kind
// (its input too, when the sysop has a keyboard), and while it runs the machine goes on: whatever
// the child writes is passed byte by byte through int 21h function 02h, so the program's hooks on
// 21h and 10h see it as DOS console output, interrupts keep being delivered between those calls
// and during every wait, and the sysop's keys go to the child.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "pc/dos.h"
#include "pc/dos_kernel.h"
#include "pc/host_children.h"
#include "pc/internal.h"

namespace pc {
namespace {

constexpr int invalid_function = 1;
constexpr int insufficient_memory = 8;
constexpr int bad_environment = 10;
constexpr int bad_format = 11;

// Exit type in AH of 4Dh.
constexpr uint8_t ended_normally = 0;
constexpr uint8_t ended_by_break = 1;

// A quiet tenth of a second after the child's end is taken as the end of its output.
constexpr int64_t last_output_wait_ns = 100'000'000;
// In simulated time the parent looks at its child at least this often.
constexpr int64_t simulated_child_wait_ns = 20'000'000;
// On the real clock the machine's own idle wait watches the child; it wakes at least this often.
constexpr int64_t real_time_child_wait_ns = 50'000'000;

struct ExecState {
    bool simulated_time = true;
    uint16_t last_exit = 0;  // AH type, AL code; 4Dh reads it once
};

ExecState& exec_state() {
    static ExecState state;
    return state;
}

int dos_error_from_start(HostError e) {
    switch (e) {
        case HostError::not_found:
            return dos::error::file_not_found;
        case HostError::path_not_found:
            return dos::error::path_not_found;
        case HostError::access_denied:
            return dos::error::access_denied;
        case HostError::bad_format:
            return bad_format;
        case HostError::too_big:
            return bad_environment;
        case HostError::no_memory:
            return insufficient_memory;
        case HostError::too_many_open:
            return dos::error::too_many_open_files;
        default:
            return invalid_function;
    }
}

int64_t host_monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A running child and what the machine keeps of it.
constexpr std::size_t said_capacity = 2048;

struct ChildRun {
    std::unique_ptr<HostChild> child;
    bool output_open = true;
    std::string said;  // the end of what the child wrote
};

// Passes what the child has written so far through 02h, until nothing more is there now, or
// nothing more can come (every holder of the terminal's other side has closed it).
void pass_output(ChildRun& c) {
    uint8_t buffer[512];
    while (c.output_open) {
        const int64_t n = c.child->read_output(buffer, sizeof buffer);
        if (n == 0) return;
        if (n < 0) {
            c.output_open = false;
            return;
        }
        internal::activity();
        for (int64_t i = 0; i < n; ++i) {
            Regs r;
            r.set_ah(0x02);
            r.set_dl(buffer[i]);
            int86(0x21, r);
        }
        // kept for the board's log, in case the child fails (the last few lines are what say why)
        c.said.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        if (c.said.size() > said_capacity) c.said.erase(0, c.said.size() - said_capacity);
    }
}

// One wait of the parent: until the child writes, ends, or the next event of the machine.
void wait_for_child_or_event(ChildRun& c) {
    if (!exec_state().simulated_time) {
        // The machine's own idle wait watches the child (see run_child).
        internal::idle_wait(real_time_child_wait_ns);
        return;
    }
    // Simulated time runs as fast as the host can while the program computes, but a child is a
    // real process: while the parent waits for it, machine time follows the host's clock, so a
    // child that takes a second costs the program a second of its timers, not an hour of them.
    const int64_t until_event_ns = std::max<int64_t>(0, internal::next_event_ns() - internal::now_ns());
    // whole milliseconds, as the host's waits are counted
    const int64_t timeout_ns = std::min(until_event_ns, simulated_child_wait_ns) / 1'000'000 * 1'000'000;
    const WaitSource sources[] = {c.output_open ? c.child->output_source() : WaitSource{},
                                  c.child->end_source()};
    const int64_t start_ns = host_monotonic_ns();
    host_waiter().wait(sources, 2, timeout_ns);
    const int64_t waited_ns = std::max<int64_t>(host_monotonic_ns() - start_ns, 1000);
    internal::idle_wait(waited_ns);
}

// After the child has ended: what it wrote last may still be on its way through the terminal.
void pass_remaining_output(ChildRun& c) {
    while (c.output_open) {
        // A descendant that keeps the terminal open would hold us forever.
        if (!host_waiter().wait_for(c.child->output_source(), last_output_wait_ns)) return;
        pass_output(c);
    }
}

uint16_t exit_word(const ChildExit& exit) {
    switch (exit.how) {
        case ChildExit::How::exited:
            return static_cast<uint16_t>((ended_normally << 8) | (exit.code & 0xFF));
        case ChildExit::How::by_signal:
            // Never 0: a child killed by a signal has not succeeded.
            return static_cast<uint16_t>((ended_by_break << 8) | ((128 + exit.code) & 0xFF));
        default:
            return static_cast<uint16_t>(ended_by_break << 8 | 0xFF);
    }
}

int run_child(const std::string& program, const char* const* argv, uint16_t& exit) {
    ChildRun c;
    HostBridge* host = internal::host_bridge();
    const bool keyboard = host != nullptr && host->has_keyboard();
    HostFailure failure;
    c.child = host_children().start(program, argv, keyboard, failure);
    if (!c.child) return dos_error_from_start(failure.error);

    if (keyboard) host->set_child_input(c.child.get());
    if (host != nullptr) host->set_running_child(c.child.get());
    Machine* machine = exec_state().simulated_time ? nullptr : &Machine::current();
    const WaitSource output = c.child->output_source();
    const WaitSource end = c.child->end_source();
    if (machine != nullptr) {
        machine->watch(output);
        machine->watch(end);
    }

    // DOS re-enables interrupts while it waits, as the machine's own routines do.
    sti();
    ChildExit how;
    bool watching_output = machine != nullptr;
    for (;;) {
        // a safe point between the waits like any other: devices up to date, interrupts taken
        internal::safe_point();
        pass_output(c);
        if (c.child->ended(how)) break;
        if (watching_output && !c.output_open) {
            // a closed terminal is always ready; from here on only the child's end counts
            machine->unwatch(output);
            watching_output = false;
        }
        wait_for_child_or_event(c);
    }
    pass_remaining_output(c);

    if (machine != nullptr) {
        if (watching_output) machine->unwatch(output);
        machine->unwatch(end);
    }
    if (host != nullptr) host->set_running_child(nullptr);
    if (keyboard) host->set_child_input(nullptr);
    exit = exit_word(how);
    // A child that failed said why on the local screen alone: with no screen, the board's log
    // hears it. A NUL in its output would end the text early; none of a message comes after one.
    if ((exit & 0xFF) != 0 && !c.said.empty()) {
        sysop_notice(c.said.c_str());
        sysop_notice("\n");
    }
    return 0;
}

// 4Bh - load and execute: AL 00h, DS:DX program path, ES:BX parameter block (ExecParams).
void dos_exec(Regs& r) {
    r.carry = true;
    const auto* params = static_cast<const ExecParams*>(r.ptr2);
    if (r.al() != 0x00 || r.ptr == nullptr || params == nullptr || params->argv == nullptr ||
        params->argv[0] == nullptr) {
        r.ax = invalid_function;
        return;
    }
    std::string program;
    const char* default_comspec = dos_default_comspec();
    if (default_comspec != nullptr && std::strcmp(static_cast<const char*>(r.ptr), default_comspec) == 0) {
        // the machine's own COMSPEC names the host's shell where the host has it, whatever drives
        // the sysop mapped
        program = default_comspec;
    } else if (int e = dos_resolve_path(static_cast<const char*>(r.ptr), program); e != 0) {
        r.ax = static_cast<uint16_t>(e);
        return;
    }
    uint16_t exit = 0;
    if (int e = run_child(program, params->argv, exit); e != 0) {
        r.ax = static_cast<uint16_t>(e);
        return;
    }
    exec_state().last_exit = exit;
    r.carry = false;
}

// 4Dh - get the exit code of the last child: AH how it ended, AL its code. DOS hands it out once.
void dos_exit_code(Regs& r) {
    r.ax = exec_state().last_exit;
    exec_state().last_exit = 0;
    r.carry = false;
}

void boot_exec(const MachineConfig& config) {
    exec_state() = ExecState{};
    exec_state().simulated_time = config.simulated_time;
    internal::register_dos_function(0x4B, dos_exec);
    internal::register_dos_function(0x4D, dos_exit_code);
}

void shutdown_exec() {}

}  // namespace

const internal::Module internal::dos_exec_module{"dos exec", boot_exec, shutdown_exec};
}  // namespace pc
