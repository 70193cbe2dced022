// POSIX time of the platform layer: the real-time clock in UTC and a sleep that resumes after signals.
#include "../tovPlatform.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace TOV {
namespace Platform {

namespace {

// Floor division, so that instants before 1970 fall on the right day and second.
std::int64_t FloorDiv(std::int64_t lValue, std::int64_t lDivisor)
{
    const std::int64_t lQuotient = lValue / lDivisor;
    return lQuotient * lDivisor > lValue ? lQuotient - 1 : lQuotient;
}

std::int64_t FloorMod(std::int64_t lValue, std::int64_t lDivisor)
{
    return lValue - FloorDiv(lValue, lDivisor) * lDivisor;
}

} // namespace

// The calendar is computed here rather than by gmtime_r, which takes the C library's
// time-zone lock on every call: every lockable object reads this clock when it is made.
SystemTime CurrentUtcTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t lDays = FloorDiv(now.tv_sec, 86400);
    const auto lSecondOfDay = static_cast<int>(FloorMod(now.tv_sec, 86400));
    // Days since 1970-01-01 to the proleptic Gregorian date, in eras of 400 years that
    // begin on 1 March, so that the leap day is the last day of a year.
    const std::int64_t lShifted = lDays + 719468;
    const std::int64_t lEra = FloorDiv(lShifted, 146097);
    const auto lDayOfEra = static_cast<int>(lShifted - lEra * 146097); // 0-146096
    const int lYearOfEra =
        (lDayOfEra - lDayOfEra / 1460 + lDayOfEra / 36524 - lDayOfEra / 146096) / 365;         // 0-399
    const int lDayOfYear = lDayOfEra - (365 * lYearOfEra + lYearOfEra / 4 - lYearOfEra / 100); // 0-365
    const int lMonthFromMarch = (5 * lDayOfYear + 2) / 153;                                    // 0-11
    const int lMonth = lMonthFromMarch < 10 ? lMonthFromMarch + 3 : lMonthFromMarch - 9;
    const auto lYear = static_cast<int>(lYearOfEra + lEra * 400 + (lMonth <= 2 ? 1 : 0));
    return SystemTime{lYear,
                      lMonth,
                      static_cast<int>(FloorMod(lDays + 4, 7)), // 1970-01-01 was a Thursday
                      lDayOfYear - (153 * lMonthFromMarch + 2) / 5 + 1,
                      lSecondOfDay / 3600,
                      lSecondOfDay / 60 % 60,
                      lSecondOfDay % 60,
                      static_cast<int>(now.tv_nsec / 1000000)};
}

void SleepMilliseconds(int milliseconds)
{
    timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace Platform
} // namespace TOV
