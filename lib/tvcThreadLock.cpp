// tvcThreadLock: counts the acquisitions it made and gives them all back at scope end.
#include <tov/tvcThreadLock.h>

namespace TOV {

void tvcThreadLock::Lock()
{
    LockGuarded();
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
