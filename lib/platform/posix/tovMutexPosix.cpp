// POSIX mutex of the platform layer: a robust recursive pthread mutex, one system call per
// operation. glibc only: pthread_mutex_clocklock (glibc 2.30); robust mutexes
// (PTHREAD_MUTEX_ROBUST, pthread_mutex_consistent) are POSIX 2008, which macOS lacks.
#include "../tovPlatform.h"
#include "tovMutexInline.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer does not intercept pthread_mutex_clocklock, so the bounded wait is
// announced to it by hand; otherwise it would miss every acquisition made through it.
#include <sanitizer/tsan_interface.h>
#define TOV_TSAN_TRY_LOCK_BEGIN(m) __tsan_mutex_pre_lock((m), __tsan_mutex_try_lock)
// An acquisition from an owner that ended cannot be told to it: it has no books to repair.
#define TOV_TSAN_TRY_LOCK_END(m, result)                                                                     \
    __tsan_mutex_post_lock(                                                                                  \
        (m), (result) == 0 ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,   \
        0)
#else
#define TOV_TSAN_TRY_LOCK_BEGIN(m) ((void)0)
#define TOV_TSAN_TRY_LOCK_END(m, result) ((void)0)
#endif

namespace TOV {

namespace Platform {

namespace {

constexpr bool kKeepBooks = kKeepMutexBooks;

MutexState* AsState(void* h)
{
    return static_cast<MutexState*>(h);
}

bool OwnedByCaller(const MutexState* pState)
{
    const pthread_t owner = pState->owner.load(std::memory_order_relaxed);
    return owner != pthread_t{} && pthread_equal(owner, pthread_self());
}

// Books after the caller acquired the mutex. An owner that ended left its levels behind;
// the caller holds exactly one level of it now.
void NoteAcquired(MutexState* pState, bool bAbandoned)
{
    if (!bAbandoned && OwnedByCaller(pState)) {
        ++pState->depth;
        return;
    }
    pState->owner.store(pthread_self(), std::memory_order_relaxed);
    pState->depth = 1;
}

// Turns the system's answer to an acquisition into the platform's result. A mutex whose
// owner ended is made consistent again: the caller owns one level of it, as after any other
// acquisition.
tveLockResult Acquired(MutexState* pState, int result)
{
    switch (result) {
    case 0:
        if (kKeepBooks)
            NoteAcquired(pState, false);
        return tvlAcquired;
    case EOWNERDEAD:
        pthread_mutex_consistent(&pState->mutex);
        if (kKeepBooks)
            NoteAcquired(pState, true);
        return tvlAbandoned;
    case ETIMEDOUT:
        return tvlBusy;
    default:
        return tvlFailed;
    }
}

// The attributes every mutex is made with, built once: robust, so that a mutex whose owner
// ended is handed on as "abandoned" instead of blocking everyone forever, and recursive.
// Never destroyed (the destructor is trivial): destroying attributes frees nothing here,
// and a module that carries this code registers no exit handler for them.
struct MutexAttributes {
    MutexAttributes()
    {
        bValid = pthread_mutexattr_init(&attr) == 0 &&
                 pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                 pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
    }
    pthread_mutexattr_t attr;
    bool bValid;
};

const pthread_mutexattr_t* RecursiveRobust()
{
    static const MutexAttributes attributes;
    return attributes.bValid ? &attributes.attr : nullptr;
}

} // namespace

static_assert(sizeof(MutexState) <= PlatformConfig::kMutexStorageSize, "mutex storage too small");
static_assert(alignof(MutexState) <= 16, "mutex storage under-aligned");

void* MutexCreate(void* pStorage, std::size_t storageSize)
{
    const pthread_mutexattr_t* pAttr = RecursiveRobust();
    if (storageSize < sizeof(MutexState) || pAttr == nullptr)
        return nullptr;
    auto* pState = new (pStorage) MutexState{};
    return pthread_mutex_init(&pState->mutex, pAttr) == 0 ? pState : nullptr;
}

void MutexDestroy(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    // A robust mutex that is still owned stays linked into its owner's robust list, and
    // the owner's later unlocks and its exit would write into the freed object.
    MutexState* pState = AsState(hMutex);
    if (kKeepBooks) {
        while (OwnedByCaller(pState))
            MutexUnlock(hMutex);
    } else {
        while (pthread_mutex_unlock(&pState->mutex) == 0) {
        }
    }
    pthread_mutex_destroy(&pState->mutex);
    pState->~MutexState();
}

void MutexLock(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    MutexState* pState = AsState(hMutex);
    Acquired(pState, pthread_mutex_lock(&pState->mutex));
}

tveLockResult MutexTryLock(void* hMutex, int milliseconds)
{
    if (hMutex == nullptr)
        return tvlFailed;
    MutexState* pState = AsState(hMutex);
    // A free mutex, or one the caller holds already, costs no clock reading and no wait.
    const int result = pthread_mutex_trylock(&pState->mutex);
    if (result != EBUSY)
        return Acquired(pState, result);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    TOV_TSAN_TRY_LOCK_BEGIN(&pState->mutex);
    const int waited = pthread_mutex_clocklock(&pState->mutex, CLOCK_MONOTONIC, &deadline);
    TOV_TSAN_TRY_LOCK_END(&pState->mutex, waited);
    return Acquired(pState, waited);
}

std::int32_t MutexLockAnswered(void* hMutex, int result)
{
    return Acquired(AsState(hMutex), result);
}

void MutexUnlock(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    MutexState* pState = AsState(hMutex);
    if (kKeepBooks) {
        if (!OwnedByCaller(pState))
            return;
        if (--pState->depth == 0)
            pState->owner.store(pthread_t{}, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&pState->mutex); // refused, and so without effect, for a non-owner
}

} // namespace Platform
} // namespace TOV
