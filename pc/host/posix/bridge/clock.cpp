#include "pc/host/clock.h"

#include <ctime>

namespace pc {

namespace {

constexpr int64_t ns_per_second = 1'000'000'000;

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * ns_per_second + ts.tv_nsec;
}

}  // namespace

RealClock::RealClock() : boot_monotonic_ns_(monotonic_ns()) {}

int64_t RealClock::now_ns() const {
    return monotonic_ns() - boot_monotonic_ns_;
}

WallTime RealClock::wall(int64_t at_ns, int& hundredths) const {
    // The wall clock is the host's local time now; `at_ns` is always "now" for a real machine.
    (void)at_ns;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
    // A door reads the clock on every pass of its waits; the local time of a second is worked
    // out once (the time zone rules cost microseconds a call).
    if (ts.tv_sec != cached_second_) {
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        cached_wall_.year = local.tm_year + 1900;
        cached_wall_.month = local.tm_mon + 1;
        cached_wall_.day = local.tm_mday;
        cached_wall_.hour = local.tm_hour;
        cached_wall_.minute = local.tm_min;
        cached_wall_.second = local.tm_sec;
        cached_wall_.utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
        cached_second_ = ts.tv_sec;
    }
    return cached_wall_;
}

}  // namespace pc
