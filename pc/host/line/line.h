// The line side of a serial port: what is plugged into the UART's connector. The UART knows
// nothing of telnet or ttys; each bridge implements this.
#pragma once

#include <cstdint>
#include <limits>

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
    // Read and write host descriptors without blocking (called at safe points).
    virtual void poll_host() {}
    // Only write what waits to go out: the machine knows there is nothing to read (it has just
    // polled the descriptor) or is about to sleep watching it.
    virtual void poll_host_output() {}
    // The descriptor to wait on while the machine idles, -1 when there is none.
    virtual int host_fd() const { return -1; }
    // The next time, on the machine's clock, at which the line changes by itself (test lines).
    virtual int64_t next_event_ns() const { return never_ns; }
    // SIGHUP: the carrier is gone for good.
    virtual void hang_up() {}
};

}  // namespace pc
