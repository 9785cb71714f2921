// The real clock: machine time follows the host's monotonic clock from boot, the wall clock the
// host's local time. The host glue hands it to the machine (MachineConfig::clock) for a real run.
#pragma once

#include "pc/clock.h"

namespace pc {

class RealClock : public Clock {
  public:
    RealClock();
    bool simulated() const override { return false; }
    int64_t now_ns() const override;
    WallTime wall(int64_t at_ns, int& hundredths) const override;

  private:
    int64_t boot_monotonic_ns_ = 0;
    mutable int64_t cached_second_ = -1;  // the second whose local time cached_wall_ holds
    mutable WallTime cached_wall_{};
};

}  // namespace pc
