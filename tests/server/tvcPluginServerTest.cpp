// One plug-in at a time: loading, records, runs, unloading and the dense index.
#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginServer.h>

#include "tovServerTestBase.h"

using namespace TOV;

namespace {

using Calls = std::vector<std::string>;

// A record with every default: the answer for any index that names no saved record.
void ExpectEmptyRecord(tvcPluginInfo info)
{
    // Version numbers default to -1, not 0, so a record that was filled with zeros fails this
    // check.
    EXPECT_EQ(info.GetName(), "");
    EXPECT_EQ(info.GetVendor(), "");
    EXPECT_EQ(info.GetUUID(), "");
    EXPECT_EQ(info.GetMajorVersion(), -1);
    EXPECT_EQ(info.GetMinorVersion(), -1);
    EXPECT_EQ(info.GetBuildVersion(), -1);
    EXPECT_FALSE(info.HasPublicArgs());
    EXPECT_EQ(info.GetArgCount(tvfRun), 0);
}

// One row of the load table. The calls field holds just the journal entries this load adds,
// because the test puts fxA's own initialize in front of them.
struct LoadCase {
    const char* pszLabel;
    std::string strPath;
    std::int32_t lResult;
    // Either 0 or 1. A 1 also makes the test unload the module at index 1.
    std::int32_t lRecorded; // growth of GetLoadedPlugins
    Calls calls;
};

// Named in test lists and failures by its label, not by its bytes.
void PrintTo(const LoadCase& c, std::ostream* pStream)
{
    *pStream << c.pszLabel;
}

class LoadPluginTest : public tovServerTestBase, public ::testing::WithParamInterface<LoadCase> {};

// Loads fxA first, so the file under test meets a registry that is not empty and lands at index 1
// if it is recorded. A refused load must leave the count at 1 and fxA in place.
TEST_P(LoadPluginTest, ResultCodeAndRegistry)
{
    const LoadCase& c = GetParam();
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    EXPECT_EQ(server.LoadPlugin(c.strPath, nullptr), c.lResult);
    EXPECT_EQ(server.GetLoadedPlugins(), 1 + c.lRecorded);
    Calls expected{"fxA:initialize"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    // The InitializeFails row expects fxA:initialize, then fxInitFails:initialize. The
    // NoInitialize row expects fxA:initialize alone, although its module is recorded.
    EXPECT_EQ(tovTestJournal::Calls(), expected);
    if (c.lRecorded == 1) {
        // Whatever tovInitialize said, the module is kept and can be unloaded by its index.
        EXPECT_TRUE(server.UnloadPlugin(1, nullptr));
        EXPECT_EQ(server.GetLoadedPlugins(), 1);
    }
}

// The first four rows are refused and leave nothing behind. The last three are recorded, though
// just the final one returns tvrReady, so the result code alone does not tell whether an index was
// used up. Labels become test names, so they must be unique and hold nothing but letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Results, LoadPluginTest,
    ::testing::Values(LoadCase{"EmptyPath", "", tvrRefused, 0, {}},
                      LoadCase{"MissingFile", "/nonexistent/fxMissing.so", tvrRefused, 0, {}},
                      LoadCase{"NotAModule", "/etc/hostname", tvrRefused, 0, {}},
                      LoadCase{"UnresolvedSymbol", FXUNRESOLVED_PATH, tvrRefused, 0, {}},
                      LoadCase{"NoInitialize", FXNOINIT_PATH, tvrNotPlugin, 1, {}},
                      LoadCase{
                          "InitializeFails", FXINITFAILS_PATH, tvrDeclined, 1, {"fxInitFails:initialize"}},
                      LoadCase{"Plugin", FXB_PATH, tvrReady, 1, {"fxB:initialize"}}),
    [](const auto& info) { return std::string(info.param.pszLabel); });

using tvcPluginServerTest = tovServerTestBase;

// A serial names one plug-in whatever is unloaded around it: the lowest (no move), one in the
// middle (the upper side moves) and the highest; a serial of an unloaded plug-in finds nothing,
// and a reloaded file gets a new one.
TEST_F(tvcPluginServerTest, ASerialFindsItsPluginAfterUnloadsAroundIt)
{
    tvcPluginServer server;
    std::vector<std::uint64_t> vecSerials;
    // fxA and fxB are each loaded twice, so the serials have to tell loads apart, not files.
    for (const char* pszPath : {FXA_PATH, FXB_PATH, FXC_PATH, FXA_PATH, FXB_PATH}) {
        ASSERT_EQ(server.LoadPlugin(pszPath, nullptr), tvrReady);
        // A new plug-in goes to the end of the index, so right after a load it is at the count
        // minus one.
        vecSerials.push_back(server.GetPluginSerial(server.GetLoadedPlugins() - 1));
    }
    for (std::size_t i = 1; i < vecSerials.size(); ++i)
        EXPECT_GT(vecSerials[i], vecSerials[i - 1]);
    // Serial 0 is the answer for an index out of range, and looking up 0 gives -1, so a failed
    // lookup can be fed into the other call without hitting a plug-in. With five loaded, 5 is the
    // first index past the end.
    EXPECT_EQ(server.GetPluginSerial(-1), 0u);
    EXPECT_EQ(server.GetPluginSerial(5), 0u);
    EXPECT_EQ(server.FindPluginBySerial(0), -1);

    // Each index refers to the list as the previous unload left it. Numbering the loads 0 to 4,
    // the first call removes 0, the second removes 3 and the third removes 4, which had moved down
    // to index 2. Loads 1 and 2 remain, at indices 0 and 1.
    ASSERT_TRUE(server.UnloadPlugin(0, nullptr)); // B C A B
    ASSERT_TRUE(server.UnloadPlugin(2, nullptr)); // B C B
    ASSERT_TRUE(server.UnloadPlugin(2, nullptr)); // B C
    EXPECT_EQ(server.FindPluginBySerial(vecSerials[1]), 0);
    EXPECT_EQ(server.FindPluginBySerial(vecSerials[2]), 1);
    for (const std::size_t gone : {0u, 3u, 4u})
        EXPECT_EQ(server.FindPluginBySerial(vecSerials[gone]), -1) << gone;
    EXPECT_EQ(server.GetPluginFile(server.FindPluginBySerial(vecSerials[2])), FXC_PATH);

    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    // The load that held the highest serial is already gone, so this fails if new serials are
    // derived from the plug-ins still loaded.
    EXPECT_GT(server.GetPluginSerial(2), vecSerials.back());
    server.UnloadAllPlugins(nullptr);
    EXPECT_EQ(server.FindPluginBySerial(vecSerials[1]), -1);
}

TEST_F(tvcPluginServerTest, UnloadingTheMiddleMovesLaterPluginsAndRecordsDown)
{
    tvcPluginServer server;
    for (const char* pszPath : {FXA_PATH, FXB_PATH, FXC_PATH})
        ASSERT_EQ(server.LoadPlugin(pszPath, nullptr), tvrReady);
    // Fills the saved records before the unload. Without this the records read below would be
    // empty and their move could not be seen.
    server.GetAllPluginInfos();
    // Drops the initialize and getinfo entries, so the comparison below sees the unload alone.
    tovTestJournal::Reset();

    EXPECT_TRUE(server.UnloadPlugin(1, nullptr));
    EXPECT_EQ(tovTestJournal::Calls(), Calls{"fxB:shutdown"});
    EXPECT_FALSE(IsMapped(FXB_PATH));
    EXPECT_EQ(server.GetLoadedPlugins(), 2);
    EXPECT_EQ(server.GetSafedPluginInfo(0).GetName(), "fxA");
    EXPECT_EQ(server.GetSafedPluginInfo(1).GetName(), "fxC");
    // Index 2 held fxC before the move. Its old slot must be emptied, not left as a second copy.
    ExpectEmptyRecord(server.GetSafedPluginInfo(2));

    tovTestJournal::Reset();
    // Running index 1 reaches fxC, which shows that the modules moved in step with the records.
    EXPECT_TRUE(server.RunPlugin(1, nullptr));
    EXPECT_EQ(tovTestJournal::Calls(), Calls{"fxC:run"});
}

TEST_F(tvcPluginServerTest, BadIndicesChangeNothingAndCallNothing)
{
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    server.GetPluginInfo(0);
    tovTestJournal::Reset();
    // With one plug-in loaded, -1 and 1 are the nearest bad indices. The two extremes catch index
    // arithmetic that would overflow or wrap into range.
    for (std::int32_t lIndex : {-1, 1, 2, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(lIndex);
        EXPECT_FALSE(server.RunPlugin(lIndex, nullptr));
        EXPECT_FALSE(server.UnloadPlugin(lIndex, nullptr));
        ExpectEmptyRecord(server.GetPluginInfo(lIndex));
        ExpectEmptyRecord(server.GetSafedPluginInfo(lIndex));
    }
    // GetPluginInfo normally asks the plug-in, so an empty journal also proves that no bad index
    // led to a getinfo call.
    EXPECT_TRUE(tovTestJournal::Calls().empty());
    EXPECT_EQ(server.GetLoadedPlugins(), 1);
    EXPECT_EQ(server.GetSafedPluginInfo(0).GetName(), "fxA");
}

TEST_F(tvcPluginServerTest, FirstFetchIsSavedAndNeverReplaced)
{
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(FXB_PATH, nullptr), tvrReady); // answers differently on every call
    // GetSafedPluginInfo reads what was saved and does not ask the plug-in, so it is empty until
    // the first fetch.
    ExpectEmptyRecord(server.GetSafedPluginInfo(0));

    tvcPluginInfo first = server.GetPluginInfo(0);
    EXPECT_EQ(first.GetName(), "fxB");
    EXPECT_EQ(first.GetArgCount(tvfShutdown), 1);
    EXPECT_EQ(first.GetMajorVersion(), 2);
    EXPECT_EQ(first.GetArgName(tvfRun, 0), "pRunCounter");

    tvcPluginInfo second = server.GetPluginInfo(0);
    server.GetAllPluginInfos();
    // Both GetPluginInfo calls and GetAllPluginInfos ask the plug-in again, which makes three. The
    // saved record still wins, so the second call returns the first answer's argument count of 1.
    EXPECT_EQ(tovTestJournal::Count("fxB", "getinfo"), 3);
    EXPECT_EQ(second.GetArgCount(tvfShutdown), 1);
    EXPECT_EQ(server.GetSafedPluginInfo(0).GetArgCount(tvfShutdown), 1);
}

TEST_F(tvcPluginServerTest, MissingOrNullInfoGivesTheEmptyRecord)
{
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(FXNOGETINFO_PATH, nullptr), tvrReady);
    ASSERT_EQ(server.LoadPlugin(FXNULLINFO_PATH, nullptr), tvrReady);
    for (std::int32_t lIndex : {0, 1}) {
        SCOPED_TRACE(lIndex);
        ExpectEmptyRecord(server.GetPluginInfo(lIndex));
        ExpectEmptyRecord(server.GetSafedPluginInfo(lIndex));
    }
    // The single call comes from GetPluginInfo; reading the saved record adds none.
    EXPECT_EQ(tovTestJournal::Count("fxNullInfo", "getinfo"), 1);
}

TEST_F(tvcPluginServerTest, MissingRunAndShutdownAreTolerated)
{
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(FXNOINIT_PATH, nullptr), tvrNotPlugin);
    EXPECT_FALSE(server.RunPlugin(0, nullptr));
    EXPECT_EQ(server.GetPluginInfo(0).GetName(), "fxNoInit");
    EXPECT_TRUE(server.UnloadPlugin(0, nullptr));
    // Shutdown is called on unload even though the load returned tvrNotPlugin and nothing was
    // initialised. The failed run leaves no entry.
    EXPECT_EQ(tovTestJournal::Calls(), (Calls{"fxNoInit:getinfo", "fxNoInit:shutdown"}));
    EXPECT_FALSE(IsMapped(FXNOINIT_PATH));
}

TEST_F(tvcPluginServerTest, SameFileTwiceIsTwoPluginsOfOneModule)
{
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    EXPECT_EQ(server.GetLoadedPlugins(), 2);
    EXPECT_EQ(tovTestJournal::Count("fxA", "initialize"), 2);

    EXPECT_TRUE(server.UnloadPlugin(0, nullptr));
    EXPECT_EQ(tovTestJournal::Count("fxA", "shutdown"), 1);
    // The loader keeps one mapping and counts its handles, so the second load still holds the
    // module after the first is unloaded. That second load is now index 0.
    EXPECT_TRUE(IsMapped(FXA_PATH));
    EXPECT_TRUE(server.RunPlugin(0, nullptr));
    EXPECT_EQ(server.GetPluginInfo(0).GetName(), "fxA");
}

TEST_F(tvcPluginServerTest, NullListMeansTheEmptyDefaultListAndAGivenListIsPassedOn)
{
    tvcPluginServer server;
    tvcPluginArgs args;
    int value = 7;
    args.SetArg(&value);
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, &args), tvrReady);
    EXPECT_TRUE(server.RunPlugin(0, nullptr));
    EXPECT_TRUE(server.RunPlugin(0, &args));

    // The entries are, in order, the initialize, the run with a null list and the run with the
    // given list.
    const std::vector<tovJournalEntry> entries = tovTestJournal::Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].pArgs, &args);
    // A plug-in never sees the null here: it gets a real list with no arguments, distinct from the
    // caller's.
    EXPECT_NE(entries[1].pArgs, nullptr);
    EXPECT_NE(entries[1].pArgs, &args);
    EXPECT_EQ(entries[1].lArgCount, 0);
    EXPECT_EQ(entries[2].pArgs, &args);
    EXPECT_EQ(entries[2].lArgCount, 1);
}

TEST_F(tvcPluginServerTest, DestructionShutsDownLowestIndexFirstWithTheDefaultList)
{
    {
        tvcPluginServer server;
        ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
        ASSERT_EQ(server.LoadPlugin(FXB_PATH, nullptr), tvrReady);
        // Leaves the journal empty, so the two entries read after the scope are the shutdowns made
        // by the destructor.
        tovTestJournal::Reset();
    }
    const std::vector<tovJournalEntry> entries = tovTestJournal::Entries();
    EXPECT_EQ(tovTestJournal::Calls(), (Calls{"fxA:shutdown", "fxB:shutdown"}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0].pArgs, nullptr);
    // Both shutdowns receive the same default list. The server is already destroyed here, so the
    // pointers are compared and not followed.
    EXPECT_EQ(entries[0].pArgs, entries[1].pArgs);
    EXPECT_EQ(entries[0].lArgCount, 0);
    EXPECT_FALSE(IsMapped(FXA_PATH));
    EXPECT_FALSE(IsMapped(FXB_PATH));
}

TEST_F(tvcPluginServerTest, RunResultIsThePluginsAnswer)
{
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    ASSERT_EQ(server.LoadPlugin(FXRUNFAILS_PATH, nullptr), tvrReady);
    EXPECT_TRUE(server.RunPlugin(0, nullptr));
    EXPECT_FALSE(server.RunPlugin(1, nullptr));
    // The count of 1 shows that the false came from a run that took place, not from one that was
    // skipped.
    EXPECT_EQ(tovTestJournal::Count("fxRunFails", "run"), 1);
}

// A server subclass sees its overrides used by the operations built on them.
class CountingServer : public tvcPluginServer {
public:
    bool UnloadPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs) override
    {
        // Each override notes its name before forwarding, so an outer operation stands ahead of
        // the calls it makes.
        m_calls.push_back("UnloadPlugin");
        return tvcPluginServer::UnloadPlugin(lIndex, pArgs);
    }
    bool RunPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs) override
    {
        m_calls.push_back("RunPlugin");
        return tvcPluginServer::RunPlugin(lIndex, pArgs);
    }
    void UnloadAllPlugins(const tvcPluginArgs* pArgs) override
    {
        m_calls.push_back("UnloadAllPlugins");
        tvcPluginServer::UnloadAllPlugins(pArgs);
    }
    std::int32_t LoadAllPlugins(const std::string& strDirectory, const std::string& strPattern,
                                const tvcPluginArgs* pArgs) override
    {
        m_calls.push_back("LoadAllPlugins");
        return tvcPluginServer::LoadAllPlugins(strDirectory, strPattern, pArgs);
    }
    // Destroyed before the base class. That is sound because virtual calls made in the base
    // destructor no longer reach these overrides.
    std::vector<std::string> m_calls;

protected:
    void Clear() override
    {
        m_calls.push_back("Clear");
        tvcPluginServer::Clear();
    }
};

TEST_F(tvcPluginServerTest, BulkOperationsCallThroughTheVirtualSlots)
{
    const std::string strFixtures = std::filesystem::path(FXA_PATH).parent_path().string();
    CountingServer server;
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    ASSERT_EQ(server.LoadPlugin(FXB_PATH, nullptr), tvrReady);
    // The result counts the runs that succeeded. RunAllPlugins is not overridden, so it leaves no
    // entry of its own.
    EXPECT_EQ(server.RunAllPlugins(nullptr), 2);
    server.UnloadAllPlugins(nullptr);
    EXPECT_EQ(server.m_calls,
              (Calls{"RunPlugin", "RunPlugin", "UnloadAllPlugins", "UnloadPlugin", "UnloadPlugin", "Clear"}));

    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    server.m_calls.clear();
    // The pattern matches one file, hence the result 1. The unload of fxA accounts for the first
    // three entries, ending in a Clear as above; the second Clear is made by Refresh itself before
    // it loads.
    EXPECT_EQ(server.Refresh(strFixtures, std::string("fxC") + g_szModuleSuffix, nullptr, nullptr), 1);
    EXPECT_EQ(server.m_calls,
              (Calls{"UnloadAllPlugins", "UnloadPlugin", "Clear", "Clear", "LoadAllPlugins"}));
    EXPECT_EQ(server.GetPluginInfo(0).GetName(), "fxC");
}

// A server that overrides its lock sees a run take and give back that lock, and no other.
class LockCountingServer : public tvcPluginServer {
public:
    void Lock() override
    {
        // Raised before the base lock is held, so these plain counters suit a test that uses one
        // thread.
        ++m_nLocks;
        tvcPluginServer::Lock();
    }
    void Unlock() override
    {
        ++m_nUnlocks;
        tvcPluginServer::Unlock();
    }
    int m_nLocks = 0;
    int m_nUnlocks = 0;
};

TEST_F(tvcPluginServerTest, RunTakesTheOverriddenLock)
{
    LockCountingServer server;
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), 1);
    // Loading may take the lock too, so the counters start again from zero for the runs.
    server.m_nLocks = server.m_nUnlocks = 0;
    EXPECT_TRUE(server.RunPlugin(0, nullptr));
    EXPECT_FALSE(server.RunPlugin(5, nullptr));
    // One lock and one unlock for each run, including index 5, which names no plug-in: the early
    // way out must release the lock as well.
    EXPECT_EQ(server.m_nLocks, 2);
    EXPECT_EQ(server.m_nUnlocks, 2);
}

// A report holds what the thread's latest call on the server said, and nothing older: a run that
// throws leaves its note, one that does not (or names no plug-in) leaves none, the runs inside
// RunAllPlugins add to its one report, and another server's call or a new server at the same
// place starts afresh.
TEST_F(tvcPluginServerTest, AReportHoldsWhatTheLatestCallSaid)
{
    // An optional lets the test destroy the server and later build another in the same storage.
    std::optional<tvcPluginServer> server(std::in_place);
    ASSERT_EQ(server->LoadPlugin(FXA_PATH, nullptr), tvrReady);
    ASSERT_EQ(server->LoadPlugin(FXTHROWSINRUN_PATH, nullptr), tvrReady);
    const std::string strThrew = "tovRun threw std::runtime_error: run exploded";
    EXPECT_EQ(server->LoadPlugin("", nullptr), tvrRefused);
    EXPECT_EQ(server->GetLastReason(), "no file was named");

    EXPECT_TRUE(server->RunPlugin(0, nullptr));
    EXPECT_TRUE(server->GetLastReport().empty());
    EXPECT_EQ(server->GetLastReason(), "");

    EXPECT_FALSE(server->RunPlugin(1, nullptr));
    const std::vector<tvsPluginNote> report = server->GetLastReport();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].strFile, FXTHROWSINRUN_PATH);
    EXPECT_EQ(report[0].eVerdict, tvvFailed);
    EXPECT_EQ(report[0].strReason, strThrew);
    EXPECT_EQ(report[0].lIndex, 1);
    EXPECT_EQ(server->GetLastReason(), strThrew);

    EXPECT_FALSE(server->RunPlugin(7, nullptr));
    EXPECT_TRUE(server->GetLastReport().empty());

    for (int round = 0; round < 2; ++round) {
        // One of the two plug-ins throws, so one run succeeds. The second round would give two
        // notes if the report were not started afresh.
        EXPECT_EQ(server->RunAllPlugins(nullptr), 1);
        EXPECT_EQ(server->GetLastReport().size(), 1u);
        EXPECT_EQ(server->GetLastReason(), strThrew);
    }

    tvcPluginServer other;
    // This server has nothing loaded, so its run fails without a note, yet the call still replaces
    // what the thread could read from the first server.
    EXPECT_FALSE(other.RunPlugin(0, nullptr));
    EXPECT_TRUE(server->GetLastReport().empty());

    // Leaves a fresh note behind, so a new server that was recognised by its address alone would
    // wrongly show it.
    EXPECT_FALSE(server->RunPlugin(1, nullptr));
    server.reset();
    server.emplace();
    EXPECT_TRUE(server->GetLastReport().empty());
    EXPECT_EQ(server->GetLastReason(), "");
}

} // namespace
