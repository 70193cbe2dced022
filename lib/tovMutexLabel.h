// The time-derived label that every tvcMutex carries (internal to the library).
#ifndef TOV_TOVMUTEXLABEL_H
#define TOV_TOVMUTEXLABEL_H

#include <cstddef>
#include <cstdint>

#include "platform/tovPlatform.h"

namespace TOV {

// The calendar fields of time in one 64-bit value, so that a lockable object keeps its
// creation time in eight bytes and formats the label only when it is asked for.
std::uint64_t PackLabelTime(const Platform::SystemTime& time);
Platform::SystemTime UnpackLabelTime(std::uint64_t uPacked);

// Writes "UUID:%02d:%02d:%02d:%03d:%02d:%02d:%02d:%04d" from day, day of week, hour,
// milliseconds, minute, month, second and year, in that order, into a zero-filled
// buffer of bufferSize bytes (41 in tvcMutex).
void FormatMutexLabel(const Platform::SystemTime& time, char* pBuffer, std::size_t bufferSize);

} // namespace TOV

#endif
