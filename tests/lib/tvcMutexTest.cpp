// tvcMutex: recursion, the bounded TryLock with its result codes, labels and destruction.
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <tov/tvcMutex.h>

#include "platform/tovPlatform.h"
#include "tovLockProbe.h"
#include "tovMutexLabel.h"

using namespace TOV;

namespace {

TEST(tvcMutexTest, TryLockByTheOwnerSucceedsAtOnceAndNeedsItsOwnUnlock)
{
    tvcMutex mutex;
    mutex.Lock();
    EXPECT_EQ(mutex.TryLock(), tvlAcquired);
    mutex.Unlock();
    EXPECT_EQ(TryLockElsewhere(mutex), tvlBusy); // still held once
    mutex.Unlock();
    EXPECT_TRUE(IsFreeElsewhere(mutex));
}

TEST(tvcMutexTest, TryLockWhileAnotherThreadHoldsItIsBusyAfterTheBound)
{
    tvcMutex mutex;
    mutex.Lock();
    std::int32_t lResult = 0;
    std::chrono::steady_clock::duration waited{};
    std::thread([&] {
        const auto start = std::chrono::steady_clock::now();
        lResult = mutex.TryLock();
        waited = std::chrono::steady_clock::now() - start;
    }).join();
    EXPECT_EQ(lResult, tvlBusy);
    EXPECT_GE(waited, std::chrono::milliseconds(9));
    mutex.Unlock();
}

TEST(tvcMutexTest, OwnerEndingWhileHoldingItHandsItOnAsAbandoned)
{
    TOV_SKIP_UNDER_THREAD_SANITIZER();
    tvcMutex mutex;
    std::thread([&] {
        mutex.Lock();
        mutex.Lock();
    }).join();
    EXPECT_EQ(mutex.TryLock(), tvlAbandoned);
    EXPECT_EQ(TryLockElsewhere(mutex), tvlBusy); // this thread owns it now
    mutex.Unlock();
    EXPECT_TRUE(IsFreeElsewhere(mutex));
    // Once recovered it behaves like any other mutex.
    mutex.Lock();
    EXPECT_EQ(mutex.TryLock(), tvlAcquired);
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_TRUE(IsFreeElsewhere(mutex));
}

TEST(tvcMutexTest, UnlockWithoutOwnershipChangesNothing)
{
    tvcMutex mutex;
    mutex.Unlock();
    EXPECT_TRUE(IsFreeElsewhere(mutex));
    mutex.Lock();
    std::thread([&] { mutex.Unlock(); }).join();
    EXPECT_EQ(TryLockElsewhere(mutex), tvlBusy);
    mutex.Unlock();
}

TEST(tvcMutexTest, LabelFormatUsesTheFixedFieldOrder)
{
    const struct {
        Platform::SystemTime time;
        const char* pszLabel;
    } cases[] = {
        // year, month, day of week, day, hour, minute, second, milliseconds
        {{2023, 11, 2, 14, 16, 45, 3, 7}, "UUID:14:02:16:007:45:11:03:2023"},
        {{1999, 1, 0, 1, 0, 0, 0, 0}, "UUID:01:00:00:000:00:01:00:1999"},
        {{2026, 12, 6, 31, 23, 59, 59, 999}, "UUID:31:06:23:999:59:12:59:2026"},
    };
    for (const auto& c : cases) {
        char szLabel[tvcMutex::kLabelSize];
        std::memset(szLabel, 'x', sizeof szLabel);
        FormatMutexLabel(c.time, szLabel, sizeof szLabel);
        EXPECT_STREQ(szLabel, c.pszLabel);
        EXPECT_EQ(std::strlen(szLabel), 31u);
        EXPECT_EQ(szLabel[sizeof szLabel - 1], '\0'); // zero-filled to the end
        // The object keeps the time packed; every field survives the packing.
        FormatMutexLabel(UnpackLabelTime(PackLabelTime(c.time)), szLabel, sizeof szLabel);
        EXPECT_STREQ(szLabel, c.pszLabel);
    }
}

std::string LabelOf(const Platform::SystemTime& time)
{
    char szLabel[tvcMutex::kLabelSize];
    FormatMutexLabel(time, szLabel, sizeof szLabel);
    return szLabel;
}

TEST(tvcMutexTest, LabelTellsWhenTheObjectWasMadeNotWhenItIsAsked)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const Platform::SystemTime before = Platform::CurrentUtcTime();
        tvcMutex mutex;
        const Platform::SystemTime after = Platform::CurrentUtcTime();
        if (LabelOf(before) != LabelOf(after))
            continue; // a millisecond ended meanwhile: try again
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        EXPECT_EQ(mutex.GetMutexLabel(), LabelOf(before));
        EXPECT_NE(LabelOf(Platform::CurrentUtcTime()), LabelOf(before));
        return;
    }
    FAIL() << "no two clock readings within one millisecond";
}

// The platform's calendar against the C library's, for the same second.
TEST(tvcMutexTest, ClockGivesTheCalendarOfTheSystemTimeInUtc)
{
    // The system's fine clock on both sides: std::time reads a coarse one, which may still show
    // the last second when the fine clock has passed into the next.
    const auto secondsNow = [] {
        return static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::time_t before = secondsNow();
        const Platform::SystemTime now = Platform::CurrentUtcTime();
        if (secondsNow() != before)
            continue;
        const std::tm utc = *std::gmtime(&before);
        EXPECT_EQ(now.year, utc.tm_year + 1900);
        EXPECT_EQ(now.month, utc.tm_mon + 1);
        EXPECT_EQ(now.day, utc.tm_mday);
        EXPECT_EQ(now.dayOfWeek, utc.tm_wday);
        EXPECT_EQ(now.hour, utc.tm_hour);
        EXPECT_EQ(now.minute, utc.tm_min);
        EXPECT_EQ(now.second, utc.tm_sec);
        EXPECT_GE(now.milliseconds, 0);
        EXPECT_LE(now.milliseconds, 999);
        return;
    }
    FAIL() << "no two clock readings within one second";
}

TEST(tvcMutexTest, LabelCarriesTheCreationTime)
{
    tvcMutex mutex;
    const std::string strLabel = mutex.GetMutexLabel();
    const std::string strShape = "UUID:##:0#:##:###:##:##:##:20##"; // # stands for a digit
    ASSERT_EQ(strLabel.size(), strShape.size()) << strLabel;
    for (std::size_t i = 0; i < strShape.size(); ++i)
        EXPECT_TRUE(strShape[i] == '#' ? std::isdigit(static_cast<unsigned char>(strLabel[i])) != 0
                                       : strLabel[i] == strShape[i])
            << strLabel;
}

TEST(tvcMutexTest, ObjectsWithTheSameLabelKeepPrivateLocks)
{
    // Created back to back, the two usually share a label; they must not share a lock.
    tvcMutex first;
    tvcMutex second;
    first.Lock();
    EXPECT_TRUE(IsFreeElsewhere(second));
    first.Unlock();
}

// The fault this guards against: a robust mutex destroyed while still owned stays in its
// owner's robust list, and the owner's later unlocks and its end write into its memory.
TEST(tvcMutexTest, DestroyingAnOwnedMutexLeavesItsMemoryAlone)
{
    alignas(tvcMutex) unsigned char buffer[sizeof(tvcMutex)];
    std::thread([&] {
        tvcMutex first;
        first.Lock();
        auto* pSecond = new (buffer) tvcMutex;
        pSecond->Lock();
        pSecond->Lock();
        pSecond->~tvcMutex();
        std::memset(buffer, 0xA5, sizeof buffer);
        first.Unlock();
    }).join(); // the thread's end walks its robust list
    for (unsigned char byte : buffer)
        ASSERT_EQ(byte, 0xA5);
}

} // namespace
