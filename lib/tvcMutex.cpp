// tvcMutex: one recursive system mutex per lockable object, labelled with its creation time.
#include <tov/tvcMutex.h>

#include <cstdio>
#include <cstring>

#include "platform/tovPlatform.h"
#include "tovMutexInline.h"
#include "tovMutexLabel.h"

namespace TOV {

namespace {

// Bit widths of the packed fields, low to high: milliseconds, second, minute, hour, day,
// day of week, month, year. Each holds its field's whole range (the year up to 65535).
constexpr int kFieldBits[8] = {10, 6, 6, 5, 5, 3, 4, 16};

} // namespace

std::uint64_t PackLabelTime(const Platform::SystemTime& time)
{
    const int fields[8] = {time.milliseconds, time.second,    time.minute, time.hour,
                           time.day,          time.dayOfWeek, time.month,  time.year};
    std::uint64_t uPacked = 0;
    int shift = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t uMask = (std::uint64_t{1} << kFieldBits[i]) - 1;
        uPacked |= (static_cast<std::uint64_t>(fields[i]) & uMask) << shift;
        shift += kFieldBits[i];
    }
    return uPacked;
}

Platform::SystemTime UnpackLabelTime(std::uint64_t uPacked)
{
    int fields[8];
    for (int i = 0; i < 8; ++i) {
        fields[i] = static_cast<int>(uPacked & ((std::uint64_t{1} << kFieldBits[i]) - 1));
        uPacked >>= kFieldBits[i];
    }
    Platform::SystemTime time{};
    time.milliseconds = fields[0];
    time.second = fields[1];
    time.minute = fields[2];
    time.hour = fields[3];
    time.day = fields[4];
    time.dayOfWeek = fields[5];
    time.month = fields[6];
    time.year = fields[7];
    return time;
}

void FormatMutexLabel(const Platform::SystemTime& time, char* pBuffer, std::size_t bufferSize)
{
    std::memset(pBuffer, 0, bufferSize);
    std::snprintf(pBuffer, bufferSize, "UUID:%02d:%02d:%02d:%03d:%02d:%02d:%02d:%04d", time.day,
                  time.dayOfWeek, time.hour, time.milliseconds, time.minute, time.month, time.second,
                  time.year);
}

// On this platform the label names nothing in the system: objects created within one clock
// reading share a label, but each keeps a private lock. Every record copy makes one of these,
// so the constructor only reads the clock; the text is made when someone asks for it.
tvcMutex::tvcMutex() : m_uCreated(PackLabelTime(Platform::CurrentUtcTime()))
{
    m_hMutex = Platform::MutexCreate(m_mutexStorage, sizeof m_mutexStorage);
}

tvcMutex::~tvcMutex()
{
    Platform::MutexDestroy(m_hMutex);
}

void tvcMutex::Lock()
{
    Platform::InlineMutexLock(m_hMutex);
}

std::int32_t tvcMutex::TryLock()
{
    return Platform::InlineMutexTryLock(m_hMutex, kTryLockMilliseconds);
}

void tvcMutex::Unlock()
{
    Platform::InlineMutexUnlock(m_hMutex);
}

std::string tvcMutex::GetMutexLabel() const
{
    char szLabel[kLabelSize];
    FormatMutexLabel(UnpackLabelTime(m_uCreated), szLabel, sizeof szLabel);
    return szLabel;
}

} // namespace TOV
