// The mutex operations of the Windows layer as the portable code calls them; a kernel mutex
// costs a system call each, so nothing is gained by inlining them. Private to the library.
#ifndef TOV_TOVMUTEXINLINE_H
#define TOV_TOVMUTEXINLINE_H

#include <cstdint>

#include "../tovPlatform.h"

namespace TOV {
namespace Platform {

inline void InlineMutexLock(void* hMutex)
{
    MutexLock(hMutex);
}

inline std::int32_t InlineMutexTryLock(void* hMutex, int milliseconds)
{
    return MutexTryLock(hMutex, milliseconds);
}

inline void InlineMutexUnlock(void* hMutex)
{
    MutexUnlock(hMutex);
}

} // namespace Platform
} // namespace TOV

#endif
