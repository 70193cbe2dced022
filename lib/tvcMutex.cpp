// tvcMutex: one recursive system mutex per lockable object, labelled with its creation time.
#include <tov/tvcMutex.h>

#include <cstdio>
#include <cstring>

#include "platform/tovPlatform.h"
#include "tovMutexLabel.h"

namespace TOV {

void FormatMutexLabel(const Platform::SystemTime& time, char* pBuffer, std::size_t bufferSize)
{
    std::memset(pBuffer, 0, bufferSize);
    std::snprintf(pBuffer, bufferSize, "UUID:%02d:%02d:%02d:%03d:%02d:%02d:%02d:%04d", time.day,
                  time.dayOfWeek, time.hour, time.milliseconds, time.minute, time.month, time.second,
                  time.year);
}

tvcMutex::tvcMutex()
{
    // On this platform the label names nothing in the system: objects created within one
    // clock reading share a label, but each keeps a private lock.
    FormatMutexLabel(Platform::CurrentUtcTime(), m_szLabel, sizeof m_szLabel);
    m_hMutex = Platform::MutexCreate(m_mutexStorage, sizeof m_mutexStorage);
}

tvcMutex::~tvcMutex()
{
    Platform::MutexDestroy(m_hMutex);
}

void tvcMutex::Lock()
{
    Platform::MutexLock(m_hMutex);
}

std::int32_t tvcMutex::TryLock()
{
    return Platform::MutexTryLock(m_hMutex, 10);
}

void tvcMutex::Unlock()
{
    Platform::MutexUnlock(m_hMutex);
}

} // namespace TOV
