// tvcThreadLock: what it counts, what its destructor gives back, and the null mutex.
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcMutex.h>
#include <tov/tvcThreadLock.h>

#include "tovLockProbe.h"

using namespace TOV;

namespace {

enum class Step { Lock, TryLock, Unlock };

struct CountCase {
    const char* pszLabel;
    int nOwnLevels; // taken by the test itself first, so surplus Unlocks have something to release
    bool bLockNow;
    std::vector<Step> steps;
    std::int32_t lHoldCount; // after the steps
    int nLevelsLeft;         // held by this thread after the holder's destruction
};

// Named in test lists and failures by its label, not by its bytes.
void PrintTo(const CountCase& c, std::ostream* pStream)
{
    *pStream << c.pszLabel;
}

class tvcThreadLockCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(tvcThreadLockCountTest, DestructorGivesBackExactlyTheCountedLevels)
{
    const CountCase& c = GetParam();
    tvcMutex mutex;
    for (int i = 0; i < c.nOwnLevels; ++i)
        mutex.Lock();
    {
        tvcThreadLock lock(&mutex, c.bLockNow);
        for (Step step : c.steps) {
            if (step == Step::Lock)
                lock.Lock();
            else if (step == Step::TryLock)
                EXPECT_EQ(lock.TryLock(), tvlAcquired);
            else
                lock.Unlock();
        }
        EXPECT_EQ(lock.GetHoldCount(), c.lHoldCount);
    }
    EXPECT_EQ(IsFreeElsewhere(mutex), c.nLevelsLeft == 0);
    for (int i = 0; i < c.nLevelsLeft; ++i)
        mutex.Unlock();
    EXPECT_TRUE(IsFreeElsewhere(mutex)); // exactly nLevelsLeft were still held
}

INSTANTIATE_TEST_SUITE_P(
    Counts, tvcThreadLockCountTest,
    ::testing::Values(
        CountCase{"LockNow", 0, true, {}, 1, 0}, CountCase{"NotLockedNow", 0, false, {}, 0, 0},
        CountCase{"LockLockUnlock", 0, false, {Step::Lock, Step::Lock, Step::Unlock}, 1, 0},
        CountCase{"TryLockIsCounted", 0, true, {Step::TryLock, Step::TryLock}, 3, 0},
        CountCase{"OthersLevelsAreKept", 1, true, {Step::Lock}, 2, 1},
        // Below zero the destructor releases nothing: the surplus Unlocks already took
        // levels that were not the holder's.
        CountCase{"BelowZero", 2, false, {Step::Unlock, Step::Unlock}, -2, 0},
        CountCase{"BelowZeroKeepsTheRest", 3, false, {Step::Lock, Step::Unlock, Step::Unlock}, -1, 2}),
    [](const auto& info) { return std::string(info.param.pszLabel); });

TEST(tvcThreadLockTest, BusyTryLockIsNotCountedAndNotReleased)
{
    tvcMutex mutex;
    mutex.Lock();
    std::thread([&] {
        tvcThreadLock lock(&mutex, false);
        EXPECT_EQ(lock.TryLock(), tvlBusy);
        EXPECT_EQ(lock.GetHoldCount(), 0);
    }).join();
    EXPECT_EQ(TryLockElsewhere(mutex), tvlBusy); // still ours: the holder gave nothing back
    mutex.Unlock();
}

TEST(tvcThreadLockTest, AbandonedTryLockIsCountedAndReleased)
{
    TOV_SKIP_UNDER_THREAD_SANITIZER();
    tvcMutex mutex;
    std::thread([&] { mutex.Lock(); }).join();
    {
        tvcThreadLock lock(&mutex, false);
        EXPECT_EQ(lock.TryLock(), tvlAbandoned);
        EXPECT_EQ(lock.GetHoldCount(), 1);
    }
    EXPECT_TRUE(IsFreeElsewhere(mutex));
}

TEST(tvcThreadLockTest, NullMutexDoesNothing)
{
    tvcThreadLock lock(nullptr, true);
    EXPECT_EQ(lock.GetHoldCount(), 0);
    lock.Lock();
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(lock.GetHoldCount(), 0);
    EXPECT_EQ(lock.TryLock(), 0);
    EXPECT_EQ(lock.GetHoldCount(), 0);
}

// A lockable class of a host's own: the scoped lock must go through its overrides.
class CountingMutex : public tvcMutex {
public:
    void Lock() override
    {
        ++m_nLocks;
        tvcMutex::Lock();
    }
    std::int32_t TryLock() override
    {
        ++m_nTries;
        return tvcMutex::TryLock();
    }
    void Unlock() override
    {
        ++m_nUnlocks;
        tvcMutex::Unlock();
    }
    int m_nLocks = 0;
    int m_nTries = 0;
    int m_nUnlocks = 0;
};

TEST(tvcThreadLockTest, OverridesOfTheGuardedObjectAreHonoured)
{
    CountingMutex mutex;
    {
        tvcThreadLock lock(&mutex, true);
        lock.TryLock();
        lock.Lock();
        lock.Unlock();
    }
    EXPECT_EQ(mutex.m_nLocks, 2);
    EXPECT_EQ(mutex.m_nTries, 1);
    EXPECT_EQ(mutex.m_nUnlocks, 3);
    EXPECT_TRUE(IsFreeElsewhere(mutex));
}

} // namespace
