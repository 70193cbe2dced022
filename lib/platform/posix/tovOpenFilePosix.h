// The inspected file's descriptor as ModuleInspection::OpenFile holds it.
#ifndef TOV_PLATFORM_POSIX_TOVOPENFILEPOSIX_H
#define TOV_PLATFORM_POSIX_TOVOPENFILEPOSIX_H

#include <cstdint>
#include <ctime>

#include "tovHeldFile.h"

namespace TOV {
namespace Platform {

inline HeldFile HoldOpenFile(int fd)
{
    return HeldFile(static_cast<std::intptr_t>(fd));
}

// The descriptor, or -1 when none is held.
inline int HeldDescriptor(const HeldFile& file)
{
    return file ? static_cast<int>(file.Value()) : -1;
}

// A file time as a count of nanoseconds.
std::int64_t NanosecondsOf(const struct timespec& time);

} // namespace Platform
} // namespace TOV

#endif
