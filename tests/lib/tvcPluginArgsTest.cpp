// tvcPluginArgs: the bounds of SetArg and GetArg, Clear, copies and the read-only list.
#include <algorithm>
#include <chrono>
#include <climits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginArgs.h>

#include "tovLockProbe.h"

using namespace TOV;

namespace {

// Checks the pointer list of tvcPluginArgs: where SetArg stores, what GetArg and GetArgAs answer
// at and beyond the ends, and how Clear, copies and the lock behave. The list is tested by pointer
// identity, so the addresses of three globals serve as entries and their values play no part.
// SetArg answers with an index or -1, and Contents reads the result back through GetCount and
// GetArg. The last two tests use further threads to show that calls wait for the lock and that
// appends do not overwrite each other.
int g_a, g_b, g_c;
void* const A = &g_a;
void* const B = &g_b;
void* const C = &g_c;

// Reads the whole list back through GetArg, as a plug-in would.
std::vector<void*> Contents(const tvcPluginArgs& args)
{
    std::vector<void*> contents;
    // Count and entries are fetched by separate calls, so the result is one consistent list only
    // while no other thread changes it.
    for (std::int32_t i = 0; i < args.GetCount(); ++i) {
        void* p = nullptr;
        EXPECT_EQ(args.GetArg(i, &p), i);
        contents.push_back(p);
    }
    return contents;
}

struct SetArgCase {
    const char* pszLabel;
    std::vector<void*> start; // appended first
    std::int32_t lIndex;
    void* p;
    // The index answered, or -1 for a refusal. An index alone does not prove that the pointer was
    // stored: SetArg(0, C) on {A, B} answers 0 and leaves A there, hence the separate list in
    // after.
    std::int32_t lResult;
    std::vector<void*> after;
};

// Named in test lists and failures by its label, not by its bytes.
void PrintTo(const SetArgCase& c, std::ostream* pStream)
{
    *pStream << c.pszLabel;
}

class SetArgTest : public ::testing::TestWithParam<SetArgCase> {};

TEST_P(SetArgTest, StoresOnlyAtTheEndAndNeverReplaces)
{
    const SetArgCase& c = GetParam();
    tvcPluginArgs args;
    for (void* p : c.start)
        args.SetArg(p);
    EXPECT_EQ(args.SetArg(c.lIndex, c.p), c.lResult);
    EXPECT_EQ(Contents(args), c.after);
}

// The labels become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Bounds, SetArgTest,
                         ::testing::Values(SetArgCase{"FarIndexAppends", {}, 5, A, 0, {A}},
                                           SetArgCase{"NextIndexAppends", {A}, 1, B, 1, {A, B}},
                                           SetArgCase{
                                               "ExistingEntryKeepsItsPointer", {A, B}, 0, C, 0, {A, B}},
                                           SetArgCase{"NegativeIndex", {A}, -1, B, -1, {A}},
                                           SetArgCase{"MostNegativeIndex", {A}, INT32_MIN, B, -1, {A}},
                                           SetArgCase{"NullPointer", {}, 0, nullptr, -1, {}},
                                           SetArgCase{"NullPointerOverExisting", {A}, 0, nullptr, -1, {A}}),
                         [](const auto& info) { return std::string(info.param.pszLabel); });

TEST(tvcPluginArgsTest, AppendingFormAcceptsNull)
{
    tvcPluginArgs args;
    // The indexed form refuses null with -1; this one stores it as an entry that counts.
    EXPECT_EQ(args.SetArg(nullptr), 0);
    EXPECT_EQ(args.SetArg(A), 1);
    EXPECT_EQ(Contents(args), (std::vector<void*>{nullptr, A}));
}

TEST(tvcPluginArgsTest, GetArgOutsideTheListLeavesEverythingAlone)
{
    tvcPluginArgs args;
    args.SetArg(A);
    args.SetArg(B);
    for (std::int32_t lIndex : {-1, 2, 3, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(lIndex);
        // C is neither in the list nor null, so a write to p by a refused read would show.
        void* p = C;
        EXPECT_EQ(args.GetArg(lIndex, &p), -1);
        EXPECT_EQ(p, C);
        EXPECT_EQ(args.GetCount(), 2);
    }
}

// The typed read: the stored pointer as the type asked for, null wherever GetArg refuses.
TEST(tvcPluginArgsTest, GetArgAsGivesTheStoredPointerOrNull)
{
    char szIn[] = "AbC";
    char szOut[4] = {};
    int iValue = 7;
    tvcPluginArgs filled;
    filled.SetArg(szIn);
    filled.SetArg(szOut);
    filled.SetArg(&iValue);
    filled.SetArg(nullptr);
    const tvcPluginArgs& args = filled; // as a plug-in is given it

    // Pointers are compared here, not the characters they point to.
    EXPECT_EQ(args.GetArgAs<const char>(0), szIn);
    EXPECT_EQ(args.GetArgAs<char>(1), szOut);
    ASSERT_EQ(args.GetArgAs<int>(2), &iValue);
    EXPECT_EQ(*args.GetArgAs<int>(2), 7);
    EXPECT_EQ(args.GetArgAs<void>(0), static_cast<void*>(szIn));
    // 3 holds the stored null and 4 is the first index past the end.
    for (std::int32_t lIndex : {3, 4, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(lIndex);
        EXPECT_EQ(args.GetArgAs<char>(lIndex), nullptr);
    }
    EXPECT_EQ(args.GetCount(), 4);
    // A null entry and a missing one look alike here; GetArg tells them apart.
    void* p = A;
    // p starts as A, so the null found afterwards must have been written by GetArg.
    EXPECT_EQ(args.GetArg(3, &p), 3);
    EXPECT_EQ(p, nullptr);
}

TEST(tvcPluginArgsTest, ClearReturnsHowManyEntriesWentAndTheListRefills)
{
    tvcPluginArgs args;
    args.SetArg(A);
    args.SetArg(B);
    EXPECT_EQ(args.Clear(), 2);
    EXPECT_EQ(args.Clear(), 0);
    EXPECT_EQ(args.GetCount(), 0);
    // Index 7 lies past the end of the emptied list, so C goes to 0; the old count of 2 has no
    // influence.
    EXPECT_EQ(args.SetArg(7, C), 0);
    EXPECT_EQ(Contents(args), std::vector<void*>{C});
}

TEST(tvcPluginArgsTest, CopiesShareThePointersButNotTheLock)
{
    tvcPluginArgs empty;
    tvcPluginArgs emptyCopy(empty);
    EXPECT_EQ(emptyCopy.GetCount(), 0);

    tvcPluginArgs args;
    args.SetArg(A);
    args.SetArg(B);
    tvcPluginArgs copy(args);
    EXPECT_EQ(Contents(copy), (std::vector<void*>{A, B}));
    args.Lock();
    // Asked from another thread because the lock is recursive: its owner could take it again and
    // would learn nothing.
    EXPECT_TRUE(IsFreeElsewhere(copy));
    args.Unlock();
    copy.Clear();
    EXPECT_EQ(args.GetCount(), 2);
}

TEST(tvcPluginArgsTest, ReadOnlyListIsReadUnderItsLock)
{
    tvcPluginArgs args;
    args.SetArg(A);
    const tvcPluginArgs& readOnly = args;
    args.Lock(); // a host holding the list keeps a plug-in's reads waiting
    std::int32_t lCount = -1;
    std::thread reader([&] { lCount = readOnly.GetCount(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Reading lCount without a lock of its own relies on the reader still waiting inside GetCount.
    // A reader that starts late also leaves -1, so a slow machine does not fail the test.
    EXPECT_EQ(lCount, -1);
    // The owner may append while holding the lock. The reader's answer of 2 then shows that it
    // counted after this.
    args.SetArg(B);
    // Must come before the join, or both threads would wait for each other.
    args.Unlock();
    reader.join();
    EXPECT_EQ(lCount, 2);
}

TEST(tvcPluginArgsTest, ConcurrentAppendsKeepTheIndicesDense)
{
    tvcPluginArgs args;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                args.SetArg(A);
                args.SetArg(INT32_MAX, B); // always beyond the end: appended
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<void*> contents = Contents(args);
    // 4 threads times 500 rounds times 2 appends make 4000 entries, 2000 of them A. Contents has
    // also checked that each index answers with itself.
    ASSERT_EQ(contents.size(), std::size_t{2 * kThreads * kEach});
    EXPECT_EQ(std::count(contents.begin(), contents.end(), A), kThreads * kEach);
}

} // namespace
