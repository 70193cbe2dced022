// Every plug-in at once: directory scans, bulk runs and unloads, refresh, hostile folders.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginServer.h>

#include "tovScratchServerTest.h"

using namespace TOV;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Each test scans copies of the fixture modules below m_root. A scan makes the scanned folder
// current, and the base TearDown leaves it again before the scratch folder is removed. The servers
// are locals of the test bodies, so they are gone by then too.
class tvcPluginServerBulkTest : public tovScratchServerTest {
protected:
    // A folder below the test's root holding copies of modules under the given names.
    fs::path MakeFolder(const std::string& strName,
                        const std::vector<std::pair<std::string, std::string>>& files)
    {
        const fs::path dir = m_root / strName;
        // Parents are made as well, so a name such as "bin/sub/sub" works whether or not "bin/sub"
        // exists.
        fs::create_directories(dir);
        for (const auto& [strFile, strSource] : files)
            fs::copy_file(strSource, dir / strFile, fs::copy_options::overwrite_existing);
        return dir;
    }

    static Names LoadedNames(tvcPluginServer& server)
    {
        // Saved names stay empty until the records are fetched. The fetch also adds a "getinfo"
        // entry to the journal for each plug-in asked, which matters to tests that compare calls
        // afterwards.
        server.GetAllPluginInfos();
        Names names;
        for (std::int32_t i = 0; i < server.GetLoadedPlugins(); ++i)
            names.push_back(server.GetSafedPluginInfo(i).GetName());
        return names;
    }
};

TEST_F(tvcPluginServerBulkTest, LoadsPluginsSkipsLibrariesWithoutInitializeAndReleasesThem)
{
    // b.so is listed, and so copied, before a.so; the order expected below therefore has to come
    // from sorting the names, not from the order of creation.
    const fs::path dir =
        MakeFolder("plugins", {{"b.so", FXB_PATH}, {"a.so", FXA_PATH}, {"n.so", FXNOINIT_PATH}});
    tvcPluginServer server;
    EXPECT_EQ(server.LoadAllPlugins(dir.string(), "*.so", nullptr), 2);
    EXPECT_EQ(fs::current_path(), dir);
    EXPECT_EQ(LoadedNames(server), (Names{"fxA", "fxB"})); // ascending file names
    EXPECT_FALSE(IsMapped((dir / "n.so").string()));
    EXPECT_EQ(tovTestJournal::Count("fxNoInit", "shutdown"), 0);

    // The result is the total now loaded, not the number added: the same two files load a second
    // time beside the first pair, 2 + 2 = 4, and each is initialised again.
    EXPECT_EQ(server.LoadAllPlugins(dir.string(), "*.so", nullptr), 4);
    EXPECT_EQ(tovTestJournal::Count("fxA", "initialize"), 2);
    EXPECT_EQ(tovTestJournal::Count("fxB", "initialize"), 2);
}

TEST_F(tvcPluginServerBulkTest, PatternsMatchWholeNamesCaseSensitively)
{
    const fs::path dir =
        MakeFolder("plugins", {{"a.so", FXA_PATH}, {"bb.so", FXB_PATH}, {"c.so.old", FXC_PATH}});
    // A pattern has to cover the whole name. "*.so" leaves out c.so.old, which "*.so*" takes in;
    // "c.so" is only the start of that name and finds nothing; "?" stands for exactly one
    // character, so "?.so" misses bb.so.
    const struct {
        const char* pszPattern;
        Names names;
    } cases[] = {
        {"", {"fxA", "fxB"}}, // the platform's module suffix
        {"*.so", {"fxA", "fxB"}},
        {"?.so", {"fxA"}},
        {"*.so*", {"fxA", "fxB", "fxC"}},
        {"*.SO", {}},
        {"c.so", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszPattern);
        // A new server for each pattern, or the plug-ins of earlier patterns would still be in the
        // list of names.
        tvcPluginServer server;
        server.LoadAllPlugins(dir.string(), c.pszPattern, nullptr);
        EXPECT_EQ(LoadedNames(server), c.names);
    }
}

TEST_F(tvcPluginServerBulkTest, HostileEntriesAreSkippedWithoutHangingOrCrashing)
{
    const fs::path dir = MakeFolder("plugins", {{"a.so", FXA_PATH},
                                                {"c.so", FXC_PATH},
                                                {"noinit.so", FXNOINIT_PATH},
                                                {"unresolved.so", FXUNRESOLVED_PATH}});
    std::ofstream(dir / "notes.so") << "This is a text file, not a module.\n";
    std::ofstream(dir / "empty.so").flush();
    {
        // The first 1024 bytes of a real module: the file begins as a module should, but the rest
        // is cut off. gcount keeps the write to what was really read if the source is shorter.
        std::ifstream source(FXB_PATH, std::ios::binary);
        std::vector<char> head(1024);
        source.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(dir / "truncated.so", std::ios::binary).write(head.data(), source.gcount());
    }
    fs::create_directory(dir / "directory.so");
    // Opening a FIFO for reading blocks until a writer comes, so a scan that simply opened every
    // match would hang here. The link to /dev/zero below is a file whose end is never reached.
    ASSERT_EQ(mkfifo((dir / "fifo.so").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo.so", dir / "fifo-link.so");
    fs::create_symlink("/dev/zero", dir / "device.so");
    const fs::path other = MakeFolder("other", {{"b.so", FXB_PATH}});
    fs::create_symlink(other / "b.so", dir / "link.so"); // links to modules are followed

    tvcPluginServer server;
    // The three are a.so, c.so and link.so. The link sorts by its own name, not its target's,
    // which puts fxB after fxC.
    EXPECT_EQ(server.LoadAllPlugins(dir.string(), "*.so", nullptr), 3);
    EXPECT_EQ(LoadedNames(server), (Names{"fxA", "fxC", "fxB"}));
}

TEST_F(tvcPluginServerBulkTest, FolderThatCannotBeEnteredScansNothing)
{
    // The current directory holds a plug-in: a wrong path must never load it.
    const fs::path dir = MakeFolder("plugins", {{"a.so", FXA_PATH}});
    fs::current_path(dir);
    tvcPluginServer server;
    // With one plug-in already loaded, the 1 expected below shows that a failed scan returns the
    // unchanged total and unloads nothing.
    ASSERT_EQ(server.LoadPlugin(FXB_PATH, nullptr), tvrReady);
    // A folder that does not exist, an empty path, and a plain file where a folder is needed.
    for (const std::string& strFolder :
         {(m_root / "missing").string(), std::string(), std::string(FXA_PATH)}) {
        SCOPED_TRACE(strFolder);
        EXPECT_EQ(server.LoadAllPlugins(strFolder, "*.so", nullptr), 1);
        EXPECT_EQ(fs::current_path(), dir);
        const std::vector<TOV::tvsPluginNote> report = server.GetLastReport();
        // Fatal on purpose, since the lines below read report[0].
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].eVerdict, TOV::tvvRefused);
        EXPECT_NE(report[0].strReason.find("cannot be entered"), std::string::npos) << report[0].strReason;
    }
    EXPECT_EQ(tovTestJournal::Count("fxA", "tovInitialize"), 0);
}

TEST_F(tvcPluginServerBulkTest, RelativeDirectoryIsResolvedFromTheNewCurrentDirectory)
{
    // From root/bin, "sub" is root/bin/sub; once that is current, "sub" is root/bin/sub/sub,
    // and "../plugins" from there is root/bin/sub/plugins.
    const fs::path first = MakeFolder("bin/sub", {{"a.so", FXA_PATH}});
    const fs::path second = MakeFolder("bin/sub/sub", {{"b.so", FXB_PATH}});
    const fs::path third = MakeFolder("bin/sub/plugins", {{"c.so", FXC_PATH}});
    fs::current_path(m_root / "bin");

    tvcPluginServer server;
    // The order of these three scans matters: each starts from the folder the one before made
    // current, and the result grows by one each time because earlier plug-ins stay loaded.
    EXPECT_EQ(server.LoadAllPlugins("sub", "", nullptr), 1);
    EXPECT_EQ(fs::current_path(), first);
    EXPECT_EQ(server.LoadAllPlugins("sub", "", nullptr), 2);
    EXPECT_EQ(fs::current_path(), second);
    EXPECT_EQ(server.LoadAllPlugins("../plugins", "", nullptr), 3);
    EXPECT_EQ(fs::current_path(), third);
    EXPECT_EQ(LoadedNames(server), (Names{"fxA", "fxB", "fxC"}));
}

TEST_F(tvcPluginServerBulkTest, RunAllCountsSuccessfulRuns)
{
    tvcPluginServer server;
    EXPECT_EQ(server.RunAllPlugins(nullptr), 0);
    for (const char* pszPath : {FXA_PATH, FXRUNFAILS_PATH, FXC_PATH})
        ASSERT_EQ(server.LoadPlugin(pszPath, nullptr), tvrReady);
    ASSERT_EQ(server.LoadPlugin(FXNOINIT_PATH, nullptr), tvrNotPlugin); // no tovRun at all
    tvcPluginArgs args;
    // Drops the entries made by loading, so that only the runs are compared below.
    tovTestJournal::Reset();
    // All three plug-ins are run, but fxRunFails does not count. Its failure does not stop the
    // round either: fxC still gets its call after it.
    EXPECT_EQ(server.RunAllPlugins(&args), 2);
    EXPECT_EQ(tovTestJournal::Calls(), (Names{"fxA:run", "fxRunFails:run", "fxC:run"}));
    // Compares addresses, so each plug-in must receive the caller's own list and not a copy.
    for (const tovJournalEntry& entry : tovTestJournal::Entries())
        EXPECT_EQ(entry.pArgs, &args);
}

TEST_F(tvcPluginServerBulkTest, UnloadAllGoesInLoadOrderAndEmptiesTheRegistry)
{
    tvcPluginServer server;
    // With nothing loaded, this must return without calling any module.
    server.UnloadAllPlugins(nullptr);
    EXPECT_TRUE(tovTestJournal::Calls().empty());

    // The order C, A, B is neither the order of names nor its own reverse, so the shutdowns
    // expected below can only come from following the load order.
    for (const char* pszPath : {FXC_PATH, FXA_PATH, FXB_PATH})
        ASSERT_EQ(server.LoadPlugin(pszPath, nullptr), tvrReady);
    server.GetAllPluginInfos();
    tvcPluginArgs args;
    tovTestJournal::Reset();
    server.UnloadAllPlugins(&args);
    EXPECT_EQ(tovTestJournal::Calls(), (Names{"fxC:shutdown", "fxA:shutdown", "fxB:shutdown"}));
    EXPECT_EQ(server.GetLoadedPlugins(), 0);
    // Index 0 no longer has a plug-in; asking for it gives a record with an empty name, though
    // fxC's record was fetched before the unload.
    EXPECT_EQ(server.GetSafedPluginInfo(0).GetName(), "");
}

TEST_F(tvcPluginServerBulkTest, GetAllPluginInfosAsksEveryPluginButKeepsSavedRecords)
{
    const fs::path dir = MakeFolder("plugins", {{"a.so", FXA_PATH}, {"b.so", FXB_PATH}});
    tvcPluginServer server;
    ASSERT_EQ(server.LoadAllPlugins(dir.string(), "", nullptr), 2);
    server.GetAllPluginInfos();
    // The second round reaches every plug-in again, hence the counts of 2, and gives a later
    // answer the chance to replace a saved one.
    server.GetAllPluginInfos();
    EXPECT_EQ(tovTestJournal::Count("fxA", "getinfo"), 2);
    EXPECT_EQ(tovTestJournal::Count("fxB", "getinfo"), 2);
    EXPECT_EQ(server.GetSafedPluginInfo(1).GetArgCount(tvfShutdown), 1); // the first answer

    // After a fresh load the records are fetched anew: the reloaded fxB starts over.
    server.UnloadAllPlugins(nullptr);
    ASSERT_EQ(server.LoadAllPlugins(dir.string(), "", nullptr), 2);
    // Loading alone fetches no record, and the one saved before the unload must not show through
    // at the same index.
    EXPECT_EQ(server.GetSafedPluginInfo(0).GetName(), "");
    server.GetAllPluginInfos();
    EXPECT_EQ(server.GetSafedPluginInfo(0).GetName(), "fxA");
    EXPECT_EQ(server.GetSafedPluginInfo(1).GetName(), "fxB");
    EXPECT_EQ(server.GetSafedPluginInfo(1).GetArgCount(tvfShutdown), 1);
}

TEST_F(tvcPluginServerBulkTest, RefreshShutsDownWithTheFirstListAndInitialisesWithTheSecond)
{
    const fs::path dir = MakeFolder("plugins", {{"a.so", FXA_PATH}, {"b.so", FXB_PATH}, {"c.so", FXC_PATH}});
    tvcPluginServer server;
    // These two come from the fixtures' own paths, not from the folder, so the refresh has to take
    // its plug-ins from the scan: two before it, three after.
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    ASSERT_EQ(server.LoadPlugin(FXB_PATH, nullptr), tvrReady);
    server.GetAllPluginInfos();
    tvcPluginArgs shutdownArgs;
    tvcPluginArgs initArgs;
    tovTestJournal::Reset();

    EXPECT_EQ(server.Refresh(dir.string(), "*.so", &shutdownArgs, &initArgs), 3);
    for (const tovJournalEntry& entry : tovTestJournal::Entries()) {
        SCOPED_TRACE(entry.strModule + ":" + entry.strEvent);
        // The two lists are separate objects, so the address alone tells which one a call
        // received.
        EXPECT_EQ(entry.pArgs, entry.strEvent == "shutdown" ? &shutdownArgs : &initArgs);
    }
    // Every old plug-in is shut down before the first new one is initialised; the two phases do
    // not alternate file by file.
    EXPECT_EQ(tovTestJournal::Calls(),
              (Names{"fxA:shutdown", "fxB:shutdown", "fxA:initialize", "fxB:initialize", "fxC:initialize"}));
    // The records fetched before the refresh are dropped with the old plug-ins, and the refresh
    // itself fetches no new ones.
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(server.GetSafedPluginInfo(i).GetName(), "");
}

} // namespace
