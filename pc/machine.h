// The virtual PC itself: one machine per process, built by the host glue (build/) or by a test,
// which hands it the host parts it runs on: the lines behind the serial ports, the clock, and the
// host bridge (the sysop's terminal and the host's signals). Door code never includes this; it
// talks to the machine through pc.h, bios.h and dos.h.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/host_bridge.h"
#include "pc/host_files.h"
#include "pc/line.h"

namespace pc {

class Pic8259;
class Pit8254;
class Uart16550;
class BiosVideo;
class BiosKeyboard;

enum class UartModel { uart8250, uart16450, uart16550a };

struct SerialConfig {
    std::unique_ptr<Line> line;  // nullptr: nothing plugged in (DCD, CTS, DSR low)
    UartModel model = UartModel::uart16550a;
    uint32_t baud = 38400;  // the board leaves the UART at this rate, 8N1, DTR RTS OUT2 raised
    std::string kind;       // what the line is, for the call log ("telnet", "tty", ...)
};

struct MachineConfig {
    // The machine's time. Without a clock it is simulated (tests): starts at `start`, advances by
    // a fixed cost per machine call and jumps over idle waits. A real run hands in the host's
    // clock (pc/host/clock.h); `simulated_time` then follows the clock given.
    std::unique_ptr<Clock> clock;
    bool simulated_time = true;
    WallTime start{};
    SerialConfig com[4];
    // The sysop's terminal and the host's signals (pc/host/host_bridge.h); none in most tests.
    std::unique_ptr<HostBridge> host;
    // Keep a log of every port access (tests).
    bool log_ports = false;
    // Bytes DOS function 48h may hand out in all; tests lower it to provoke allocation failures.
    std::size_t dos_memory_bytes = 512 * 1024;
    // Where pc::sysop_notice writes: standard error when no sysop terminal shows the screen and
    // it is not the caller's line; nullptr for nowhere.
    std::shared_ptr<HostOutput> notices;
    // The call log's file (QUARVEL_LOG); empty for none.
    std::string call_log_path;
    // COMSPEC of the DOS environment when the host's has none: the sysop's shell, by its host
    // path; empty for none.
    std::string default_comspec;
    // The host's own COMSPEC names its shell by a host path, not a DOS path of the sysop's
    // (Windows sets it for every program): DOS's COMSPEC is then default_comspec, which the host
    // glue takes from it, and runs as it stands whatever drives are mapped.
    bool host_comspec_is_a_host_path = false;
};

// What the machine's idle detection decided, counted since boot.
struct IdleStats {
    uint64_t safe_points = 0;  // pc calls the program made
    uint64_t idle_waits = 0;   // times it took the program for waiting and moved on to the next event
    uint64_t host_blocks = 0;  // those of them that slept in the host's waiter (real time only)
    uint64_t owed_ticks = 0;   // timer ticks served after a sleep through them, not as they fell due
};

struct PortAccess {
    int64_t time_ns;
    uint16_t port;
    uint8_t value;
    bool write;
};

// Thrown by end_program when the machine runs under a test, so the test sees the exit code.
struct ProgramEnded {
    int code;
};

class Machine {
  public:
    // Builds a fresh machine (every device at power-on-then-BIOS state, vectors at the machine's
    // own routines) and makes it the current one; the previous machine is destroyed.
    static Machine& boot(MachineConfig config);
    static Machine& current();
    static bool booted();  // whether current() has a machine
    // Drops the current machine (a test that wants none left behind).
    static void destroy();
    ~Machine();

    // Machine time in nanoseconds since boot.
    int64_t now_ns() const;
    // Let the machine run by itself for `ns` with the interrupt flag as it is (the CPU halted in
    // an idle loop): devices move on and pending interrupts are delivered.
    void advance(int64_t ns);
    // Run until `done()` holds or `limit_ns` passes; returns whether done() held.
    template <class Pred>
    bool advance_until(Pred done, int64_t limit_ns, int64_t step_ns = 1'000'000) {
        for (int64_t waited = 0; !done(); waited += step_ns) {
            if (waited >= limit_ns) return false;
            advance(step_ns);
        }
        return true;
    }

    Pic8259& pic();
    Pit8254& pit();
    Uart16550& uart(int com);  // 1..4
    BiosVideo& video();
    BiosKeyboard& keyboard();
    Line* line(int com);  // nullptr when none

    // The sysop's keyboard: a key as the BIOS buffer holds it.
    void push_key(uint8_t scan, uint8_t ch);
    // Ctrl-Break / SIGINT: reaches vector 23h at the next DOS call or safe point.
    void request_break();

    // The local screen, 0-based.
    uint8_t cell_char(int row, int col) const;
    uint8_t cell_attr(int row, int col) const;
    std::string row_text(int row) const;  // 80 characters
    void cursor(int& row, int& col) const;

    // Port log (MachineConfig::log_ports).
    const std::vector<PortAccess>& port_log() const;
    void clear_port_log();

    const IdleStats& idle_stats() const;

    // A line's inputs changed from outside the machine (a test's caller): the devices look again
    // at the next safe point.
    void wake_devices();
    // More for the machine's waiter to watch while it idles on the real clock (a child program's
    // terminal and its end), beside its devices' own.
    void watch(WaitSource source);
    void unwatch(WaitSource source);

    // Where end_program goes: tests get ProgramEnded thrown, programs exit.
    bool under_test() const;
    void set_under_test(bool on);

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    explicit Machine(MachineConfig config);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pc
