// What the pieces of the virtual PC offer each other. Door code never includes this.
#pragma once

#include <cstdint>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/waiter.h"

namespace pc::internal {

// Machine time, nanoseconds since boot.
int64_t now_ns();
// The wall clock now: in simulated time the configured start plus machine time; in real time
// the host's local time.
WallTime wall_time();
// Hundredths of the current second (DOS 2Ch).
int wall_hundredths();

// A safe point: bring every device up to the present, read host input (at most every 100 us of
// machine time), and, when the interrupt flag is set, deliver what the 8259 has pending. Every
// pc call passes one.
void safe_point();
// The call that just passed a safe point looked at something and found it unchanged (a status
// read, a keyboard poll with no key, a timer read). A run of these means the program is waiting;
// the machine then idles until the next event or host input.
void idle_poll();
// Something happened (a byte moved, a key arrived): the program is not idle.
void activity();
// The program itself did something (drew on the screen, called DOS): it is at work, and polls it
// makes between pieces of work (a check for an abort key before every byte of a text) are no
// wait. Activity, and outside interrupt routines also a short span in which no run of polls is
// taken for idle.
void work();
// Idle until the next scheduled event or host input, or at most `max_ns` (the wait loops of the
// machine's own routines: int 16h 00h, a parent waiting for its child).
void idle_wait(int64_t max_ns);

// The earliest time any device wants to be brought up to date.
int64_t next_event_ns();

// An interrupt request wire into the master 8259 (IRQ 0..7). Edge-triggered: only the rising
// edge sets the request.
void set_irq_line(int irq, bool level);

// Port dispatch for devices outside the core.
using PortRead = uint8_t (*)(void* device, uint16_t port);
using PortWrite = void (*)(void* device, uint16_t port, uint8_t value);
// `owner`, when the ports are a device's registers: the machine brings it up to the present
// before each access and looks at it again after.
class Device;
void map_ports(uint16_t first, uint16_t count, void* device, PortRead read, PortWrite write,
               Device* owner = nullptr);

// Ctrl-C, Ctrl-Break, SIGINT, SIGTERM: vector 23h runs at the next DOS call or safe point.
void request_break();
bool take_break_request();

// An unended line of pc::sysop_notice goes out (the program is ending).
void flush_sysop_notices();

// The machine's modules outside the core: the serial ports, DOS's process and file services, and
// the sysop's notices and call log. Machine::boot boots them in this order, the host bridge of the
// configuration between the file services and the notices, and restore_host() shuts them down
// in the same order.
struct Module {
    const char* name;
    void (*boot)(const MachineConfig& config);
    void (*shutdown)();
};
extern const Module com_ports_module;       // pc/com_ports.cpp
extern const Module dos_exec_module;        // pc/dos_exec.cpp
extern const Module dos_files_module;       // pc/dos_files.cpp
extern const Module sysop_services_module;  // pc/sysop_services.cpp

// The host bridge the machine was booted with, nullptr when it has none (tests).
HostBridge* host_bridge();

// A device or host bridge the machine keeps up to date. Attached by a module's or the host
// bridge's boot, detached before the machine goes away.
class Device {
  public:
    virtual ~Device() = default;
    // Bring the device up to machine time `now_ns`.
    virtual void advance(int64_t now_ns) = 0;
    // The next time at which the device changes by itself; never_ns when it waits for input.
    virtual int64_t next_event_ns() const { return never_ns; }
    // The earliest machine time at which advance() could change anything, as the device stands
    // after its last advance, register access or host poll. The machine skips the advances before
    // it; 0 (the default) has the device advanced at every safe point.
    virtual int64_t due_ns() const { return 0; }

    // What the machine last learnt of due_ns(): the device is not advanced before it.
    int64_t due_seen_ns = 0;
    // Read the host side without blocking.
    virtual void poll_host() {}
    // Instead of poll_host after a sleep in which the waiter found nothing on wait_source().
    virtual void host_quiet() { poll_host(); }
    // What the machine's waiter watches for the device while it idles in real time (none by
    // default).
    virtual WaitSource wait_source() const { return {}; }
    // The machine is about to idle until the next event (a console renders here, so the screen is
    // up to date while the program waits). Called on both clocks.
    virtual void before_idle() {}
};
void attach_device(Device* device);
void detach_device(Device* device);

// DOS functions outside the core (the core itself serves 02h, 25h, 2Ah, 2Ch, 35h). An AH with no
// function registered fails with carry set and AX = 1 (invalid function), as DOS does.
void register_dos_function(uint8_t ah, Handler handler);

// The BIOS keyboard buffer and the text screen, for the host console.
BiosKeyboard& keyboard();
BiosVideo& video();

// The machine's own routines, the defaults of the vector table.
void bios_timer_routine(Regs& regs);     // int 08h
void bios_video_routine(Regs& regs);     // int 10h
void bios_keyboard_routine(Regs& regs);  // int 16h
void dos_routine(Regs& regs);            // int 21h (pc/dos_core.cpp)
void dos_break_routine(Regs& regs);      // int 23h default: ends the program, as DOS does
void iret_routine(Regs& regs);           // every other vector

// The ANSI console driver behind DOS function 02h.
void ansi_console_output(uint8_t ch);

// Restore the host terminal and anything else the process changed, before it exits.
void restore_host();

}  // namespace pc::internal
