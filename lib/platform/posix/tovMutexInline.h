// The uncontended mutex operations of the POSIX layer, inline so that a lock through a library
// object reaches pthread in one call. Private to the library; the build puts this folder on the
// include path of the platform it builds for.
#ifndef TOV_TOVMUTEXINLINE_H
#define TOV_TOVMUTEXINLINE_H

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "../tovPlatform.h"

namespace TOV {
namespace Platform {

// A recursive mutex refuses a release by a thread that does not own it (EPERM), so the
// system itself makes such a release do nothing. ThreadSanitizer, though, reports every
// refused release as a misuse before the system sees it; under it the owner and depth are
// kept beside the mutex (in tovMutexPosix.cpp), so that no refused release is ever attempted.
#if defined(__SANITIZE_THREAD__)
constexpr bool kKeepMutexBooks = true;
#else
constexpr bool kKeepMutexBooks = false;
#endif

struct MutexState {
    pthread_mutex_t mutex;
    std::atomic<pthread_t> owner; // books only: 0 while nobody owns it
    int depth;                    // books only; written by the owning thread
};

// The result of a lock or try-lock for the system's answer "result" to it: makes a mutex whose
// owner ended consistent again (128) and keeps the books where they are kept.
std::int32_t MutexLockAnswered(void* hMutex, int result);

// Every answer but a plain acquisition (an owner that ended, a failure) and every lock that
// keeps books goes through the out-of-line operations.
inline void InlineMutexLock(void* hMutex)
{
    if (kKeepMutexBooks || hMutex == nullptr) {
        MutexLock(hMutex);
        return;
    }
    // A try first: for a free mutex, or one the caller holds, it is the same acquisition (an
    // owner that ended included) through the C library's shorter path; only a busy one waits.
    auto* pState = static_cast<MutexState*>(hMutex);
    int result = pthread_mutex_trylock(&pState->mutex);
    if (__builtin_expect(result == 0, 1))
        return;
    if (result == EBUSY)
        result = pthread_mutex_lock(&pState->mutex);
    if (result != 0)
        MutexLockAnswered(hMutex, result);
}

inline std::int32_t InlineMutexTryLock(void* hMutex, int milliseconds)
{
    if (kKeepMutexBooks || hMutex == nullptr)
        return MutexTryLock(hMutex, milliseconds);
    auto* pState = static_cast<MutexState*>(hMutex);
    const int result = pthread_mutex_trylock(&pState->mutex);
    if (__builtin_expect(result == 0, 1))
        return 0;
    return result == EBUSY ? MutexTryLock(hMutex, milliseconds) : MutexLockAnswered(hMutex, result);
}

inline void InlineMutexUnlock(void* hMutex)
{
    if (kKeepMutexBooks || hMutex == nullptr) {
        MutexUnlock(hMutex);
        return;
    }
    pthread_mutex_unlock(&static_cast<MutexState*>(hMutex)->mutex); // refused, so without effect, for a non-owner
}

} // namespace Platform
} // namespace TOV

#endif
