// The time-derived label that every tvcMutex carries (internal to the library).
#ifndef TOV_TOVMUTEXLABEL_H
#define TOV_TOVMUTEXLABEL_H

#include <cstddef>

#include "platform/tovPlatform.h"

namespace TOV {

// Writes "UUID:%02d:%02d:%02d:%03d:%02d:%02d:%02d:%04d" from day, day of week, hour,
// milliseconds, minute, month, second and year, in that order, into a zero-filled
// buffer of bufferSize bytes (41 in tvcMutex).
void FormatMutexLabel(const Platform::SystemTime& time, char* pBuffer, std::size_t bufferSize);

} // namespace TOV

#endif
