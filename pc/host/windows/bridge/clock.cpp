// The real clock on a Windows host: the performance counter for machine time, the system's local
// time and time zone for the wall clock.
#include "pc/host/clock.h"

#include <windows.h>

namespace pc {
namespace {

constexpr int64_t ns_per_second = 1'000'000'000;

int64_t monotonic_ns() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);  // never fails from Windows XP on
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const int64_t ticks = now.QuadPart;
    // in two parts, so that a fast counter does not overflow after hours
    return ticks / frequency * ns_per_second + ticks % frequency * ns_per_second / frequency;
}

}  // namespace

RealClock::RealClock() : boot_monotonic_ns_(monotonic_ns()) {}

int64_t RealClock::now_ns() const {
    return monotonic_ns() - boot_monotonic_ns_;
}

WallTime RealClock::wall(int64_t at_ns, int& hundredths) const {
    // The wall clock is the host's local time now; `at_ns` is always "now" for a real machine.
    (void)at_ns;
    SYSTEMTIME local{};
    GetLocalTime(&local);
    hundredths = local.wMilliseconds / 10;
    const int64_t second =
        ((static_cast<int64_t>(local.wYear) * 12 + local.wMonth) * 31 + local.wDay) * 86'400 +
        local.wHour * 3'600 + local.wMinute * 60 + local.wSecond;
    // A door reads the clock on every pass of its waits; the time zone is asked once a second.
    if (second != cached_second_) {
        cached_wall_.year = local.wYear;
        cached_wall_.month = local.wMonth;
        cached_wall_.day = local.wDay;
        cached_wall_.hour = local.wHour;
        cached_wall_.minute = local.wMinute;
        cached_wall_.second = local.wSecond;
        TIME_ZONE_INFORMATION zone{};
        const DWORD which = GetTimeZoneInformation(&zone);
        LONG bias = zone.Bias;  // minutes behind UTC
        if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
        if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
        cached_wall_.utc_offset_minutes = which == TIME_ZONE_ID_INVALID ? 0 : -static_cast<int>(bias);
        cached_second_ = second;
    }
    return cached_wall_;
}

}  // namespace pc
