// Asks from another thread whether a lockable object is free, and ends threads on demand.
#ifndef TOV_TESTS_TOVLOCKPROBE_H
#define TOV_TESTS_TOVLOCKPROBE_H

#include <cstdint>
#include <thread>

#include <tov/tvcMutex.h>

// TryLock's answer on a fresh thread; a lock it got is given back before the thread ends.
inline std::int32_t TryLockElsewhere(TOV::tvcMutex& mutex)
{
    std::int32_t lResult = 0;
    std::thread([&] {
        lResult = mutex.TryLock();
        if (lResult != TOV::tvlBusy)
            mutex.Unlock();
    }).join();
    return lResult;
}

inline bool IsFreeElsewhere(TOV::tvcMutex& mutex)
{
    return TryLockElsewhere(mutex) == TOV::tvlAcquired;
}

#endif
