// tvcThreadLock: counts the acquisitions it made and gives them all back at scope end.
#include <tov/tvcThreadLock.h>

#include <tov/tvcMutex.h>

namespace TOV {

tvcThreadLock::tvcThreadLock(tvcMutex* pMutex, bool bLockNow) : m_pMutex(pMutex), m_lHoldCount(0)
{
    if (bLockNow)
        Lock();
}

tvcThreadLock::~tvcThreadLock()
{
    // Calls the mutex directly: virtual calls from a destructor would not reach overrides
    // of a derived holder anyway.
    while (m_lHoldCount > 0) {
        m_pMutex->Unlock();
        --m_lHoldCount;
    }
}

void tvcThreadLock::Lock()
{
    if (m_pMutex == nullptr)
        return;
    m_pMutex->Lock();
    ++m_lHoldCount;
}

std::int32_t tvcThreadLock::TryLock()
{
    if (m_pMutex == nullptr)
        return 0;
    const std::int32_t lResult = m_pMutex->TryLock();
    // Everything but busy leaves the caller owning the mutex, failures included.
    if (lResult != tvlBusy)
        ++m_lHoldCount;
    return lResult;
}

void tvcThreadLock::Unlock()
{
    if (m_pMutex == nullptr)
        return;
    m_pMutex->Unlock();
    --m_lHoldCount;
}

} // namespace TOV
