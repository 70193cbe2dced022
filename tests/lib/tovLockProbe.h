// Asks from another thread whether a lockable object is free, and ends threads on demand.
#ifndef TOV_TESTS_TOVLOCKPROBE_H
#define TOV_TESTS_TOVLOCKPROBE_H

#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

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

// ThreadSanitizer has no model of a robust mutex handed on from an owner that ended, and
// reports every later release of it; those cases run in the other builds.
#if defined(__SANITIZE_THREAD__)
#define TOV_SKIP_UNDER_THREAD_SANITIZER()                                                                    \
    GTEST_SKIP() << "abandoned mutexes are not modelled by ThreadSanitizer"
#elif defined(TOV_TEST_UNDER_QEMU)
// qemu-user does not hand the kernel a thread's robust list (set_robust_list), so an owner's end
// never marks the mutex: the waiter would wait for good.
#define TOV_SKIP_UNDER_THREAD_SANITIZER()                                                                    \
    GTEST_SKIP() << "qemu-user keeps no robust list: an owner's end does not abandon the mutex"
#else
#define TOV_SKIP_UNDER_THREAD_SANITIZER() ((void)0)
#endif

inline bool IsFreeElsewhere(TOV::tvcMutex& mutex)
{
    return TryLockElsewhere(mutex) == TOV::tvlAcquired;
}

#endif
