/// \file
/// tvcThreadLock: scoped holder that counts its acquisitions of a tvcMutex and gives them back.
#ifndef TOV_TVCTHREADLOCK_H
#define TOV_TVCTHREADLOCK_H

#include <cstdint>

#include <tov/tovExport.h>
#include <tov/tvcMutex.h>

namespace TOV {

/// Holds a tvcMutex for one scope: what it locked is given back when it goes out of scope.
///
/// The scoped way to hold a tvcMutex: every Lock, and every TryLock that did not answer 16,
/// counts one level, and the destructor gives every counted level back, also when the scope is
/// left by an exception. It lives on the stack of the one thread that locks: its count is not
/// locked, so it is not shared between threads, and it must not outlive the mutex.
///
/// Every locked operation of the library builds one on its stack, so taking and giving back
/// the lock is compiled into that operation; the guarded object is still reached through its
/// virtual Lock, TryLock and Unlock, so that a derived class's overrides are honoured.
///
/// Example:
/// \snippet tovReferenceExamples.cpp lock
class TOV_EXPORT tvcThreadLock {
public:
    /// Does not own pMutex, which may be null; locks at once when bLockNow is true.
    tvcThreadLock(tvcMutex* pMutex, bool bLockNow) : m_pMutex(pMutex), m_lHoldCount(0)
    {
        if (bLockNow)
            LockGuarded();
    }
    /// Unlocks as often as the hold count says; a count of 0 or below releases nothing.
    /// Calls the mutex directly: a virtual call from a destructor would not reach an
    /// override of a derived holder anyway.
    virtual ~tvcThreadLock()
    {
        while (m_lHoldCount > 0) {
            m_pMutex->Unlock();
            --m_lHoldCount;
        }
    }

    tvcThreadLock(const tvcThreadLock&) = delete;
    tvcThreadLock& operator=(const tvcThreadLock&) = delete;

    /// Locks through the mutex's virtual Lock and counts it; nothing with a null mutex.
    virtual void Lock();
    /// Counts every result except 16 (busy) as held; 0 without counting for a null mutex.
    virtual std::int32_t TryLock();
    /// Unlocks one level and counts down, without a lower bound; nothing with a null mutex.
    virtual void Unlock();

    /// How many acquisitions this holder has not given back yet.
    std::int32_t GetHoldCount() const { return m_lHoldCount; }

private:
    /// What Lock does; the constructor calls it without a virtual call (a derived holder is
    /// not made yet while this constructor runs, so no override could be reached anyway).
    void LockGuarded()
    {
        if (m_pMutex == nullptr)
            return;
        m_pMutex->Lock();
        ++m_lHoldCount;
    }

    tvcMutex* m_pMutex;
    std::int32_t m_lHoldCount;
};

} // namespace TOV

#endif
