// tvcPluginInfo: defaults, the argument lookups and their map table, Clear, copies.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginInfo.h>

#include "tovLockProbe.h"

using namespace TOV;

namespace {

// A record filled the way a plug-in's own record class fills it.
class SampleInfo : public tvcPluginInfo {
public:
    // Gives each text a different value, so a getter that returns the wrong field is noticed, and
    // one argument to each entry point, which gets index 0 there. ExpectSample repeats these
    // values and has to change with them.
    SampleInfo()
    {
        m_strName = "plSample";
        m_strVendor = "Vendor";
        m_strInfo = "Info";
        m_strDescription = "Description";
        m_strHomepage = "https://example.org";
        m_strEmail = "mail@example.org";
        m_strUUID = "SampleAPI";
        m_lMajorVersion = 1;
        m_lMinorVersion = 2;
        m_lBuildVersion = 3;
        m_bHasPublicArgs = true;
        AddArgInfo(tvfInitialize, "szFirst", "First");
        AddArgInfo(tvfRun, "szText", "Text");
        AddArgInfo(tvfShutdown, "szLast", "Last");
    }
    // Stores a raw description text, as another module's record may hold it.
    void PutRaw(tveFunction function, std::int32_t lKey, const std::string& strText)
    {
        (function == tvfInitialize ? m_mapArgsInitialize
         : function == tvfShutdown ? m_mapArgsShutdown
                                   : m_mapArgsRun)[lKey] = strText;
    }
};

struct Texts {
    std::string name, vendor, info, description, homepage, email, uuid;
    std::int32_t major, minor, build;
    bool bPublic;
};

// The order of the braces must follow the members of Texts: swapping two strings would still
// compile. Each getter is called once, 11 in all, and the lock count in
// ConstRecordsAreReadUnderTheirOwnLock depends on that.
Texts Read(const tvcPluginInfo& r)
{
    return {r.GetName(),         r.GetVendor(),       r.GetInfo(),      r.GetDescription(),
            r.GetHomepage(),     r.GetEmail(),        r.GetUUID(),      r.GetMajorVersion(),
            r.GetMinorVersion(), r.GetBuildVersion(), r.HasPublicArgs()};
}

// Makes 14 getter calls, the 11 in Read and three for the arguments; adding one changes the lock
// count expected further down. Taking the base class lets it check copies that are no longer a
// SampleInfo.
void ExpectSample(const tvcPluginInfo& r)
{
    const Texts t = Read(r);
    EXPECT_EQ(t.name, "plSample");
    EXPECT_EQ(t.vendor, "Vendor");
    EXPECT_EQ(t.info, "Info");
    EXPECT_EQ(t.description, "Description");
    EXPECT_EQ(t.homepage, "https://example.org");
    EXPECT_EQ(t.email, "mail@example.org");
    EXPECT_EQ(t.uuid, "SampleAPI");
    EXPECT_EQ(t.major, 1);
    EXPECT_EQ(t.minor, 2);
    EXPECT_EQ(t.build, 3);
    EXPECT_TRUE(t.bPublic);
    EXPECT_EQ(r.GetArgCount(tvfInitialize), 1);
    EXPECT_EQ(r.GetArgName(tvfRun, 0), "szText");
    EXPECT_EQ(r.GetArgDescription(tvfShutdown, 0), "Last");
}

// The three entry points and three values that name none, for checks that must hold whatever
// function is asked for.
const tveFunction kAllFunctions[] = {tvfInitialize,
                                     tvfRun,
                                     tvfShutdown,
                                     static_cast<tveFunction>(3),
                                     static_cast<tveFunction>(-1),
                                     static_cast<tveFunction>(7)};

TEST(tvcPluginInfoTest, DefaultRecordIsEmpty)
{
    tvcPluginInfo info;
    const Texts t = Read(info);
    for (const std::string* s : {&t.name, &t.vendor, &t.info, &t.description, &t.homepage, &t.email, &t.uuid})
        EXPECT_EQ(*s, "");
    // An unset version is -1, which keeps it apart from a real version 0.
    EXPECT_EQ(t.major, -1);
    EXPECT_EQ(t.minor, -1);
    EXPECT_EQ(t.build, -1);
    EXPECT_FALSE(t.bPublic);
    for (tveFunction function : kAllFunctions) {
        EXPECT_EQ(info.GetArgCount(function), 0);
        for (std::int32_t lIndex : {-1, 0, 1}) {
            EXPECT_EQ(info.GetArgName(function, lIndex), "");
            EXPECT_EQ(info.GetArgDescription(function, lIndex), "");
        }
    }
}

TEST(tvcPluginInfoTest, LookupsSplitAtTheFirstSemicolon)
{
    const struct {
        const char* pszText;
        const char* pszName;
        const char* pszDescription;
    } cases[] = {
        {"szFirstName;First name", "szFirstName", "First name"},
        {"szAlone", "szAlone", ""},
        {";Only a description", "", "Only a description"},
        {"szName;", "szName", ""},
        {"szName;one; two;", "szName", "one; two;"},
        {";", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        SampleInfo info;
        // Key 5 stands alone, with 1 to 4 absent, so the lookup must go by key and not by
        // position. The row "szName;one; two;" gives "szName" and "one; two;": later semicolons
        // stay in the description.
        info.PutRaw(tvfInitialize, 5, c.pszText);
        EXPECT_EQ(info.GetArgName(tvfInitialize, 5), c.pszName);
        EXPECT_EQ(info.GetArgDescription(tvfInitialize, 5), c.pszDescription);
    }
}

TEST(tvcPluginInfoTest, EachFunctionSelectsItsMapAndOthersReadTheRunMap)
{
    SampleInfo info;
    const struct {
        tveFunction function;
        std::int32_t lCount;
        const char* pszName;
    } cases[] = {
        {tvfInitialize, 1, "szFirst"},
        {tvfRun, 1, "szText"},
        {tvfShutdown, 1, "szLast"},
        {static_cast<tveFunction>(3), 0, "szText"}, // counts nothing, yet answers from tovRun's map
        {static_cast<tveFunction>(-1), 0, "szText"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.function));
        EXPECT_EQ(info.GetArgCount(c.function), c.lCount);
        EXPECT_EQ(info.GetArgName(c.function, 0), c.pszName);
        // Key 1 is absent from each of the maps, and a missing key reads as an empty text, not as
        // an error.
        EXPECT_EQ(info.GetArgName(c.function, 1), "");
        EXPECT_EQ(info.GetArgName(c.function, -1), "");
        EXPECT_EQ(info.GetArgDescription(c.function, -1), "");
    }
}

TEST(tvcPluginInfoTest, AddArgInfoNumbersPerEntryPointAndNeverReplaces)
{
    SampleInfo info;
    // Removes the constructor's arguments, so that numbering starts again at 0.
    info.Clear();
    info.AddArgInfo(tvfInitialize, "szFirstName", "First name");
    info.AddArgInfo(tvfInitialize, "szLastName", "Last name");
    // Written under 7, the entry lands in the run map and is counted when tvfRun is asked for;
    // asking for the count of an unknown function gives 0.
    info.AddArgInfo(static_cast<tveFunction>(7), "szOther", "Counts as run");
    EXPECT_EQ(info.GetArgCount(tvfInitialize), 2);
    EXPECT_EQ(info.GetArgName(tvfInitialize, 0), "szFirstName");
    EXPECT_EQ(info.GetArgName(tvfInitialize, 1), "szLastName");
    EXPECT_EQ(info.GetArgDescription(tvfInitialize, 1), "Last name");
    EXPECT_EQ(info.GetArgCount(tvfRun), 1);
    EXPECT_EQ(info.GetArgName(tvfRun, 0), "szOther");
    EXPECT_EQ(info.GetArgCount(tvfShutdown), 0);
}

TEST(tvcPluginInfoTest, ClearKeepsTheTextsOnly)
{
    SampleInfo info;
    info.Clear();
    const Texts t = Read(info);
    EXPECT_EQ(t.name, "plSample");
    EXPECT_EQ(t.uuid, "SampleAPI");
    EXPECT_EQ(t.email, "mail@example.org");
    EXPECT_EQ(t.major, -1);
    EXPECT_EQ(t.minor, -1);
    EXPECT_EQ(t.build, -1);
    EXPECT_FALSE(t.bPublic);
    // The unknown functions count 0 even on a filled record, so the proof lies in the three real
    // ones.
    for (tveFunction function : kAllFunctions)
        EXPECT_EQ(info.GetArgCount(function), 0);
}

TEST(tvcPluginInfoTest, CopiesAreIndependentOfTheirSource)
{
    SampleInfo source;
    // The copy is a plain tvcPluginInfo made from a derived record, so everything ExpectSample
    // finds in it has to live in the base class.
    tvcPluginInfo copy(source);
    ExpectSample(copy);
    copy.Clear();
    ExpectSample(source);

    tvcPluginInfo assigned;
    assigned = source;
    ExpectSample(assigned);
    // Unlike Clear, assigning an empty record also wipes the texts.
    assigned = tvcPluginInfo();
    EXPECT_EQ(assigned.GetMajorVersion(), -1);
    EXPECT_EQ(assigned.GetName(), "");
    ExpectSample(source);

    // Each record locks on its own, and copying reads the source without its lock.
    source.Lock();
    // The copy was made before the lock was taken, and holding the source must not make it busy.
    EXPECT_TRUE(IsFreeElsewhere(copy));
    // The copying runs on another thread because this one could re-enter its own lock. If the copy
    // constructor did wait for the source, the join would not return, as the unlock comes after
    // it.
    std::thread([&] {
        tvcPluginInfo copyElsewhere(source);
        ExpectSample(copyElsewhere);
    }).join();
    source.Unlock();
}

TEST(tvcPluginInfoTest, AssignmentReturnsACopyOfTheTarget)
{
    SampleInfo source;
    tvcPluginInfo target;
    // Assignment yields a new record, not a reference to the target. Clearing result therefore
    // leaves target filled, and a change made directly on the value of (target = source) would be
    // lost.
    tvcPluginInfo result = (target = source);
    ExpectSample(result);
    result.Clear();
    ExpectSample(target);
}

TEST(tvcPluginInfoTest, SelfAssignmentChangesNothing)
{
    SampleInfo info;
    tvcPluginInfo& self = info;
    const tvcPluginInfo& same = info;
    self = same;
    ExpectSample(info);
}

TEST(tvcPluginInfoTest, ConcurrentReadersAndAnAssigningWriterAreSerialised)
{
    SampleInfo source;
    // Source and shared hold equal values, so the readers can expect the same texts at any moment
    // of an assignment; a half-replaced one would show as a mismatch.
    tvcPluginInfo shared(source);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                EXPECT_EQ(shared.GetName(), "plSample");
                EXPECT_EQ(shared.GetArgName(tvfRun, 0), "szText");
            }
        });
    // Source needs no lock, since only this thread uses it. The writer runs alongside three
    // readers that make 600 calls each.
    for (int i = 0; i < 300; ++i)
        shared = source;
    for (std::thread& thread : threads)
        thread.join();
}

// A record of a class that overrides the lock operations, to see which ones a getter takes.
class CountingInfo : public SampleInfo {
public:
    // Counts before it waits, so the counters are not protected by the lock and are meant for one
    // thread at a time. The qualified call is needed: a plain Lock() would call this override
    // again without end.
    void Lock() override
    {
        ++m_nLocks;
        SampleInfo::Lock();
    }
    void Unlock() override
    {
        ++m_nUnlocks;
        SampleInfo::Unlock();
    }
    // Set to 0 after the SampleInfo constructor has finished, so nothing done while filling the
    // record is counted.
    int m_nLocks = 0;
    int m_nUnlocks = 0;
};

TEST(tvcPluginInfoTest, ConstRecordsAreReadUnderTheirOwnLock)
{
    CountingInfo info;
    const tvcPluginInfo& record = info;
    ExpectSample(record); // compiles only with const getters
    // The fifteenth read, after the 14 in ExpectSample.
    EXPECT_EQ(record.GetArgDescription(tvfInitialize, 0), "First");
    // Each of the 15 reads took the lock once, through the overrides, and gave it back.
    EXPECT_EQ(info.m_nLocks, 15);
    // Both counts are checked before IsFreeElsewhere, whose own Unlock goes through the override
    // and would raise this one to 16.
    EXPECT_EQ(info.m_nUnlocks, 15);
    EXPECT_TRUE(IsFreeElsewhere(info));

    // Defining it without an initializer is allowed because SampleInfo has a constructor of its
    // own.
    const SampleInfo constant; // an object defined const locks and looks up all the same
    ExpectSample(constant);
    EXPECT_EQ(constant.GetArgName(tvfShutdown, 0), "szLast");
}

} // namespace
