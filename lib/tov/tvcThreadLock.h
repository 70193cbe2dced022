// tvcThreadLock: scoped holder that counts its acquisitions of a tvcMutex and gives them back.
#ifndef TOV_TVCTHREADLOCK_H
#define TOV_TVCTHREADLOCK_H

#include <cstdint>

#include <tov/tovExport.h>

namespace TOV {

class tvcMutex;

class TOV_EXPORT tvcThreadLock {
public:
    // Does not own pMutex, which may be null; locks at once when bLockNow is true.
    tvcThreadLock(tvcMutex* pMutex, bool bLockNow);
    // Unlocks as often as the hold count says; a count of 0 or below releases nothing.
    virtual ~tvcThreadLock();

    tvcThreadLock(const tvcThreadLock&) = delete;
    tvcThreadLock& operator=(const tvcThreadLock&) = delete;

    // Locks through the mutex's virtual Lock and counts it; nothing with a null mutex.
    virtual void Lock();
    // Counts every result except 16 (busy) as held; 0 without counting for a null mutex.
    virtual std::int32_t TryLock();
    // Unlocks one level and counts down, without a lower bound; nothing with a null mutex.
    virtual void Unlock();

    std::int32_t GetHoldCount() const { return m_lHoldCount; }

private:
    tvcMutex* m_pMutex;
    std::int32_t m_lHoldCount;
};

} // namespace TOV

#endif
