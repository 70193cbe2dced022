// POSIX time of the platform layer: the real-time clock in UTC and a sleep that resumes after signals.
#include "../tovPlatform.h"

#include <cerrno>
#include <ctime>

namespace TOV {
namespace Platform {

SystemTime CurrentUtcTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    return SystemTime{
        utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_wday, utc.tm_mday,
        utc.tm_hour,        utc.tm_min,     utc.tm_sec,  static_cast<int>(now.tv_nsec / 1000000)};
}

void SleepMilliseconds(int milliseconds)
{
    timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace Platform
} // namespace TOV
