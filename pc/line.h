// The line side of a serial port: what is plugged into the UART's connector. The machine declares
// it and knows nothing of telnet or ttys; each host bridge (pc/host/line/) implements it, and tests
// plug in a scripted line of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "pc/waiter.h"

namespace pc {

constexpr int64_t never_ns = std::numeric_limits<int64_t>::max();

class Line {
  public:
    virtual ~Line() = default;

    // A character has finished shifting out of the UART's transmitter.
    virtual void transmit(uint8_t byte) = 0;
    // The next character the peer has sent, if one is ready now. The UART calls this when its
    // receiver is free, so bytes arrive at the line rate.
    virtual bool receive(uint8_t& byte) = 0;

    // Modem inputs as the connector shows them.
    virtual bool dcd() const = 0;
    virtual bool cts() const = 0;
    virtual bool dsr() const = 0;
    virtual bool ri() const { return false; }
    // Modem outputs: MCR's DTR and RTS.
    virtual void set_dtr(bool on) = 0;
    virtual void set_rts(bool on) { (void)on; }

    // The program first touched the port's registers: a listening line answers its caller here.
    virtual void touch() {}
    // A line that answers its caller in touch(): where callers reach it, for the sysop's screen
    // while the door waits there; empty once answered, and for every other kind of line.
    virtual std::string answer_point() const { return {}; }
    // One step of that wait, repeated until somebody calls (the machine keeps being served in it),
    // given what the waiter watches for a caller; returning false gives up, and the port then
    // shows no carrier.
    using WaitStep = std::function<bool(WaitSource listening)>;
    virtual void set_wait_step(WaitStep step) { (void)step; }
    // Read and write the host side without blocking (called at safe points).
    virtual void poll_host() {}
    // Only write what waits to go out: the machine knows there is nothing to read (its waiter has
    // just looked) or is about to sleep watching it.
    virtual void poll_host_output() {}
    // What the machine's waiter watches while it idles; none when there is nothing to read.
    virtual WaitSource wait_source() const { return {}; }
    // The next time, on the machine's clock, at which the line changes by itself: a test line's
    // next byte, a caller's lone ESC once the rest of a key sequence has not come.
    virtual int64_t next_event_ns() const { return never_ns; }
    // The line's bytes come from a host as the machine reads it and carry no time of their own
    // (a connection, a pipe, a tty), unlike a test line's, which come at the times it gives.
    virtual bool reads_a_host() const { return false; }
    // The host says the caller is gone for good (SIGHUP): the carrier drops.
    virtual void hang_up() {}

    // What the line knows of its caller, for the sysop's call log; empty when it knows nothing.
    // The address of the caller's end of the connection ("203.0.113.7:51234", "[2001:db8::1]:51234").
    virtual std::string caller_address() const { return {}; }
    // The terminal type the caller's client named, as it named it (the caller's own bytes).
    virtual std::string caller_terminal() const { return {}; }
    // The character set the line speaks to the caller: "cp437" or "utf8".
    virtual std::string caller_charset() const { return {}; }
};

}  // namespace pc
