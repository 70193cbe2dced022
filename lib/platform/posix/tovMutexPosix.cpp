// POSIX mutex of the platform layer: a robust recursive pthread mutex with its owner beside it.
#include "../tovPlatform.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer does not intercept pthread_mutex_clocklock, so the bounded lock is
// announced to it by hand; otherwise it would miss every acquisition made through TryLock.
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

// The system mutex with the owner's identity and depth beside it: POSIX cannot tell a
// thread whether it owns a mutex, and both a release by a non-owner and the destructor's
// give-back need to know. Owner and depth are written only by the owning thread.
struct MutexState {
    pthread_mutex_t mutex;
    std::atomic<pthread_t> owner; // 0 while nobody owns it
    int depth;
};

MutexState* AsState(void* h)
{
    return static_cast<MutexState*>(h);
}

bool OwnedByCaller(const MutexState* pState)
{
    const pthread_t owner = pState->owner.load(std::memory_order_relaxed);
    return owner != pthread_t{} && pthread_equal(owner, pthread_self());
}

// Book-keeping after the caller acquired the mutex. An owner that ended left its levels
// behind; the caller holds exactly one level of it now.
void NoteAcquired(MutexState* pState, bool bAbandoned)
{
    if (bAbandoned) {
        pthread_mutex_consistent(&pState->mutex);
    } else if (OwnedByCaller(pState)) {
        ++pState->depth;
        return;
    }
    pState->owner.store(pthread_self(), std::memory_order_relaxed);
    pState->depth = 1;
}

} // namespace

static_assert(sizeof(MutexState) <= PlatformConfig::kMutexStorageSize, "mutex storage too small");
static_assert(alignof(MutexState) <= 16, "mutex storage under-aligned");

void* MutexCreate(void* pStorage, std::size_t storageSize)
{
    if (storageSize < sizeof(MutexState))
        return nullptr;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return nullptr;
    // Robust, so that a mutex whose owner ended is handed on as "abandoned" instead of
    // blocking everyone forever.
    bool bOk = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
               pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
    auto* pState = new (pStorage) MutexState{};
    bOk = bOk && pthread_mutex_init(&pState->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return bOk ? pState : nullptr;
}

void MutexDestroy(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    // A robust mutex that is still owned stays linked into its owner's robust list, and
    // the owner's later unlocks and its exit would write into the freed object.
    MutexState* pState = AsState(hMutex);
    while (OwnedByCaller(pState))
        MutexUnlock(hMutex);
    pthread_mutex_destroy(&pState->mutex);
    pState->~MutexState();
}

void MutexLock(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    MutexState* pState = AsState(hMutex);
    const int result = pthread_mutex_lock(&pState->mutex);
    if (result == 0 || result == EOWNERDEAD)
        NoteAcquired(pState, result == EOWNERDEAD);
}

std::int32_t MutexTryLock(void* hMutex, int milliseconds)
{
    if (hMutex == nullptr)
        return -1;
    MutexState* pState = AsState(hMutex);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    TOV_TSAN_TRY_LOCK_BEGIN(&pState->mutex);
    const int result = pthread_mutex_clocklock(&pState->mutex, CLOCK_MONOTONIC, &deadline);
    TOV_TSAN_TRY_LOCK_END(&pState->mutex, result);
    switch (result) {
    case 0:
        NoteAcquired(pState, false);
        return 0;
    case ETIMEDOUT:
        return 16;
    case EOWNERDEAD:
        NoteAcquired(pState, true);
        return 128;
    default:
        return -1;
    }
}

void MutexUnlock(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    MutexState* pState = AsState(hMutex);
    if (!OwnedByCaller(pState))
        return; // a release without ownership does nothing
    if (--pState->depth == 0)
        pState->owner.store(pthread_t{}, std::memory_order_relaxed);
    pthread_mutex_unlock(&pState->mutex);
}

} // namespace Platform
} // namespace TOV
