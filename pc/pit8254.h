// Channel 0 of the 8254 programmable interval timer (ports 0x40 and 0x43): the tick that drives
// IRQ 0. The count is computed from the machine time since it was loaded; the terminal counts are
// events on the machine's timeline. Channels 1 and 2 are not wired to anything the door uses.
#pragma once

#include <cstdint>

namespace pc {

class Pit8254 {
  public:
    static constexpr int64_t input_hz = 1'193'182;

    // As the board leaves it: mode 2 (rate generator), count 0 (65536), low then high byte,
    // loaded at `now_ns`.
    void reset(int64_t now_ns);
    uint8_t read(uint8_t offset, int64_t now_ns);
    void write(uint8_t offset, uint8_t value, int64_t now_ns);

    // Move on to `now_ns`; returns whether OUT rose (a terminal count passed) since the last call.
    bool advance(int64_t now_ns);
    // The time of the next rising edge of OUT, and of the `n`th from now (1: the next).
    int64_t next_event_ns() const;
    int64_t edge_ahead_ns(int64_t n) const { return edge_time_ns(edges_seen_ + n); }
    // Before this advance() has nothing to report (0 when it must work that out).
    int64_t due_ns() const { return next_edge_ns_; }

    // The down-count at `now_ns`, as a latch would catch it.
    uint16_t count_at(int64_t now_ns) const;
    int64_t period_ns() const;

  private:
    enum class Access : uint8_t { latch = 0, low = 1, high = 2, low_high = 3 };

    int64_t clocks_since_load(int64_t now_ns) const;
    int64_t edge_time_ns(int64_t edge) const;
    uint8_t next_byte(uint16_t value);

    uint32_t reload_ = 65536;  // N; a written 0 means 65536
    uint8_t mode_ = 2;
    Access access_ = Access::low_high;
    int64_t load_ns_ = 0;
    int64_t edges_seen_ = 0;  // terminal counts already reported by advance()
    // when the next one falls due; 0 until worked out after a load (advance runs at every safe
    // point, and the division behind it is the dearest step there)
    int64_t next_edge_ns_ = 0;
    // the latch holds the count until both bytes are read; a second latch before that is ignored
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool read_high_next_ = false;   // low/high flip-flop of the read side
    bool write_high_next_ = false;  // and of the write side
    uint8_t written_low_ = 0;
};

}  // namespace pc
