// Machine time. The simulated clock (tests) starts at a chosen wall time and moves only when the
// machine says so: a fixed cost per machine call plus idle fast-forward. The real clock follows the
// host (pc/host/clock.h); the host glue hands it to the machine at boot. Devices never read the
// host clock; they ask the machine, which asks this.
#pragma once

#include <cstdint>

namespace pc {

struct WallTime {
    int year = 1993, month = 6, day = 15;
    int hour = 10, minute = 0, second = 0;
    // how far this local time is ahead of UTC (negative west of Greenwich)
    int utc_offset_minutes = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual bool simulated() const = 0;
    // Monotonic nanoseconds since the machine booted.
    virtual int64_t now_ns() const = 0;
    // The wall clock at machine time `at_ns`, with the hundredths of its second.
    virtual WallTime wall(int64_t at_ns, int& hundredths) const = 0;
    // Simulated time only: move on by `ns` / to `at_ns` (never backwards). The real clock moves
    // by itself and ignores both.
    virtual void spend(int64_t ns) { (void)ns; }
    virtual void jump_to(int64_t at_ns) { (void)at_ns; }
};

class SimulatedClock : public Clock {
  public:
    explicit SimulatedClock(WallTime start);
    bool simulated() const override { return true; }
    int64_t now_ns() const override { return now_ns_; }
    WallTime wall(int64_t at_ns, int& hundredths) const override;
    void spend(int64_t ns) override { now_ns_ += ns; }
    void jump_to(int64_t at_ns) override {
        if (at_ns > now_ns_) now_ns_ = at_ns;
    }

  private:
    int64_t start_seconds_ = 0;   // the start as seconds since 1970-01-01 00:00 (no time zone)
    int utc_offset_minutes_ = 0;  // the start's, kept for the whole run (no summer time)
    int64_t now_ns_ = 0;
};

// Calendar helpers shared by the clocks and DOS: days since 1970-01-01 and back, and the day of
// the week (0 = Sunday) as DOS function 2Ah reports it.
int64_t days_from_civil(int year, int month, int day);
void civil_from_days(int64_t days, int& year, int& month, int& day);
int weekday_of(int year, int month, int day);

}  // namespace pc
