// Windows mutex of the platform layer: an unnamed kernel mutex, recursive for its owner and
// handed on as abandoned when its owner thread ends.
#include "../tovPlatform.h"

#include <windows.h>

#include <new>

namespace TOV {
namespace Platform {

namespace {

// Unnamed: every lockable object keeps a private lock; its time-derived text is only a label.
struct MutexState {
    HANDLE hMutex;
};

MutexState* AsState(void* h)
{
    return static_cast<MutexState*>(h);
}

} // namespace

static_assert(sizeof(MutexState) <= PlatformConfig::kMutexStorageSize, "mutex storage too small");
static_assert(alignof(MutexState) <= 16, "mutex storage under-aligned");

void* MutexCreate(void* pStorage, std::size_t storageSize)
{
    if (storageSize < sizeof(MutexState))
        return nullptr;
    const HANDLE hMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (hMutex == nullptr)
        return nullptr;
    return new (pStorage) MutexState{hMutex};
}

void MutexDestroy(void* hMutex)
{
    if (hMutex == nullptr)
        return;
    // Gives back whatever the calling thread still holds, as the other platforms do: a release
    // fails once the caller owns no level any more.
    MutexState* pState = AsState(hMutex);
    while (ReleaseMutex(pState->hMutex)) {
    }
    CloseHandle(pState->hMutex);
    pState->~MutexState();
}

void MutexLock(void* hMutex)
{
    if (hMutex != nullptr)
        WaitForSingleObject(AsState(hMutex)->hMutex, INFINITE);
}

tveLockResult MutexTryLock(void* hMutex, int milliseconds)
{
    if (hMutex == nullptr)
        return tvlFailed;
    switch (WaitForSingleObject(AsState(hMutex)->hMutex, static_cast<DWORD>(milliseconds))) {
    case WAIT_OBJECT_0:
        return tvlAcquired;
    case WAIT_TIMEOUT:
        return tvlBusy;
    case WAIT_ABANDONED:
        return tvlAbandoned; // the caller owns it now
    default:
        return tvlFailed;
    }
}

void MutexUnlock(void* hMutex)
{
    // Without ownership the release fails and changes nothing.
    if (hMutex != nullptr)
        ReleaseMutex(AsState(hMutex)->hMutex);
}

} // namespace Platform
} // namespace TOV
