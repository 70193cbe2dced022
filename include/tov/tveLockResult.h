/// \file
/// tveLockResult: what a bounded lock attempt (tvcMutex::TryLock) answers, and how long it waits.
#ifndef TOV_TVELOCKRESULT_H
#define TOV_TVELOCKRESULT_H

#include <cstdint>

namespace TOV {

/// How long TryLock waits for a mutex that another thread holds before it answers tvlBusy.
constexpr int kTryLockMilliseconds = 10;

/// Result codes of TryLock, the same on every platform.
enum tveLockResult : std::int32_t {
    tvlAcquired = 0,    ///< the calling thread now owns the mutex
    tvlBusy = 16,       ///< another thread held it for the whole 10 ms (kTryLockMilliseconds)
    tvlAbandoned = 128, ///< its owner ended while holding it; the caller owns it now
    tvlFailed = -1      ///< the wait failed (or the mutex could not be created)
};

} // namespace TOV

#endif
