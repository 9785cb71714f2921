// The simulated clock and the calendar helpers the clocks and DOS share.
#include "pc/clock.h"

namespace pc {

namespace {

constexpr int64_t ns_per_second = 1'000'000'000;

}  // namespace

// Howard Hinnant's days-from-civil: exact for the proleptic Gregorian calendar.
int64_t days_from_civil(int year, int month, int day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    const int64_t y = year - (month <= 2 ? 1 : 0);
    // Rounds down for negative years too: y = -1 gives era -1, keeping yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    // The fraction yields the days before a month counted from March: April (mp 1) gives 31, May
    // (mp 2) gives 61.
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Takes out the leap days before dividing; the last term keeps day 146096, the era's closing
    // leap day, in year 399 instead of 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Returns 0 for Sunday to 6 for Saturday. Adding 7 covers the negative remainder before 1970: day
// -1 gives 3, a Wednesday.
int weekday_of(int year, int month, int day) {
    const int64_t days = days_from_civil(year, month, day);
    // 1970-01-01 was a Thursday
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

SimulatedClock::SimulatedClock(WallTime start) {
    start_seconds_ = days_from_civil(start.year, start.month, start.day) * 86400 + start.hour * 3600 +
                     start.minute * 60 + start.second;
    utc_offset_minutes_ = start.utc_offset_minutes;
}

WallTime SimulatedClock::wall(int64_t at_ns, int& hundredths) const {
    const int64_t seconds = start_seconds_ + at_ns / ns_per_second;
    hundredths = static_cast<int>((at_ns % ns_per_second) / 10'000'000);
    int64_t days = seconds / 86400;
    int64_t in_day = seconds % 86400;
    if (in_day < 0) {
        in_day += 86400;
        --days;
    }
    WallTime w;
    civil_from_days(days, w.year, w.month, w.day);
    w.hour = static_cast<int>(in_day / 3600);
    w.minute = static_cast<int>(in_day / 60 % 60);
    w.second = static_cast<int>(in_day % 60);
    w.utc_offset_minutes = utc_offset_minutes_;
    return w;
}

}  // namespace pc
