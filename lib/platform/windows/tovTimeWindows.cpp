// Windows time of the platform layer: the system time in UTC and Sleep.
#include "../tovPlatform.h"

#include <windows.h>

namespace TOV {
namespace Platform {

SystemTime CurrentUtcTime()
{
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return SystemTime{now.wYear, now.wMonth,  now.wDayOfWeek, now.wDay,
                      now.wHour, now.wMinute, now.wSecond,    now.wMilliseconds};
}

void SleepMilliseconds(int milliseconds)
{
    Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

} // namespace Platform
} // namespace TOV
