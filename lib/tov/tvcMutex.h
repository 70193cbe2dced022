// tvcMutex: the lockable base of every library object, one recursive OS mutex per object.
#ifndef TOV_TVCMUTEX_H
#define TOV_TVCMUTEX_H

#include <cstddef>
#include <cstdint>

#include <tov/tovExport.h>
#include <tov/tovPlatformConfig.h>

namespace TOV {

// Result codes of TryLock.
enum : std::int32_t {
    tvlAcquired = 0,    // the calling thread now owns the mutex
    tvlBusy = 16,       // another thread held it for the whole 10 ms
    tvlAbandoned = 128, // its owner ended while holding it; the caller owns it now
    tvlFailed = -1      // the wait failed (or the mutex could not be created)
};

class TOV_EXPORT tvcMutex {
public:
    // Creates an unowned recursive mutex and labels it with the current UTC time.
    // If the system refuses the mutex, Lock returns at once, TryLock returns -1 and
    // Unlock does nothing.
    tvcMutex();
    // Gives back whatever the calling thread still holds of this mutex, then destroys it:
    // a mutex destroyed while owned would stay linked into its owner's robust list.
    virtual ~tvcMutex();

    tvcMutex(const tvcMutex&) = delete;
    tvcMutex& operator=(const tvcMutex&) = delete;

    // Waits without limit until the calling thread owns the mutex.
    virtual void Lock();
    // Waits at most 10 ms: 0 acquired, 16 busy, 128 abandoned (now owned), -1 failure.
    virtual std::int32_t TryLock();
    // Releases one level; without ownership it does nothing.
    virtual void Unlock();

    // The time-derived label, "UUID:dd:ww:hh:mmm:nn:MM:ss:yyyy" (31 characters).
    const char* GetMutexLabel() const { return m_szLabel; }

    // Room for the system's mutex object inside the lockable object itself.
    static constexpr std::size_t kMutexStorageSize = PlatformConfig::kMutexStorageSize;
    static constexpr std::size_t kLabelSize = 41;

private:
    void* m_hMutex; // the system mutex in m_mutexStorage, or null when creation failed
    alignas(16) mutable unsigned char m_mutexStorage[kMutexStorageSize];
    char m_szLabel[kLabelSize];
};

} // namespace TOV

#endif
