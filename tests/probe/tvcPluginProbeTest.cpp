// Probes of well-made modules and files that need no child: the examples' records come back
// as loading them gives them, and a missing helper or folder is a verdict. The scan journal's
// state file on every platform.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginServer.h>
#include <tov/tvcScanJournal.h>

#include "platform/tovFolderWatch.h"
#include "platform/tovPlatformProcess.h"
#include "tovProbeTestSupport.h"

using TOV::Test::tvcScratchFolder;
using TOV::Test::tvcTestProbe;

TEST(tvcPluginProbeTest, TheExamplesRecordsAreThoseLoadingGives)
{
    // The probe reads each record in a child, and the server then loads the same file into this
    // process; the two records must agree.
    tvcTestProbe probe;
    const std::vector<TOV::tvsProbeResult> vecResults = probe.ProbeFolder(TOV_PLUGIN_DIR, "");
    // An assertion that stops the test, since an empty result list would let the loop below pass
    // without checking anything.
    ASSERT_EQ(7u, vecResults.size());
    TOV::tvcPluginServer server;
    for (const TOV::tvsProbeResult& result : vecResults) {
        SCOPED_TRACE(result.strFile);
        EXPECT_EQ(TOV::tvpLoaded, result.eVerdict) << result.strReason;
        ASSERT_TRUE(result.bHasRecord);
        ASSERT_EQ(TOV::tvrReady, server.LoadPlugin(result.strFile, nullptr));
        // The server keeps the earlier modules loaded, so the one just added has the highest
        // index, GetLoadedPlugins() - 1.
        TOV::Test::ExpectSameRecord(server.GetPluginInfo(server.GetLoadedPlugins() - 1), result.info);
    }
}

TEST(tvcPluginProbeTest, FilesThatAreNoPluginsNeedNoChild)
{
    const tvcScratchFolder folder("tovProbeTest");
    const std::string strNotes = (folder.Path() / (std::string("notes") + TOV_MODULE_SUFFIX)).string();
    std::ofstream(strNotes) << "text\n";
    TOV::tvcPluginProbe probe;
    // If a child were needed, this path would give tvpNotStarted, as AMissingHelperIsAVerdict
    // shows. A tvpRefused therefore proves that the file was judged without one.
    probe.SetHelper((folder.Path() / "no-such-helper").string());
    // Judged from the inspection alone: the missing helper is never needed.
    const TOV::tvsProbeResult notes = probe.ProbeFile(strNotes);
    EXPECT_EQ(TOV::tvpRefused, notes.eVerdict);
    EXPECT_FALSE(notes.strReason.empty());
    EXPECT_EQ(TOV::tvpRefused, probe.ProbeFile("").eVerdict);
    // A folder that cannot be entered gives one refused result with a reason, not an empty list,
    // which would look like a folder without modules.
    const std::vector<TOV::tvsProbeResult> vecMissing =
        probe.ProbeFolder((folder.Path() / "missing").string(), "");
    ASSERT_EQ(1u, vecMissing.size());
    EXPECT_EQ(TOV::tvpRefused, vecMissing[0].eVerdict);
    EXPECT_NE(vecMissing[0].strReason.find("cannot be entered"), std::string::npos);
}

TEST(tvcPluginProbeTest, AListOfFilesGetsOneResultEachInItsOrder)
{
    const tvcScratchFolder folder("tovProbeTest");
    const std::string strNotes = folder.Write("notes" TOV_MODULE_SUFFIX, "text\n").string();
    TOV::tvcPluginProbe probe;
    probe.SetHelper(TOV_PROBE_HELPER_PATH);
    const std::string strGood = TOV::Test::Fixture(TOV_GOOD_FIXTURE);
    // The good file stands at both ends, with an empty name and a text file between them. Neither
    // the duplicate nor the refused entries may be dropped or moved, because callers match results
    // to files by index.
    const std::vector<TOV::tvsProbeResult> vecResults = probe.ProbeFiles({strGood, "", strNotes, strGood});
    ASSERT_EQ(4u, vecResults.size());
    EXPECT_EQ(TOV::tvpLoaded, vecResults[0].eVerdict) << vecResults[0].strReason;
    EXPECT_EQ(TOV::tvpRefused, vecResults[1].eVerdict);
    EXPECT_EQ("no file was named", vecResults[1].strReason);
    EXPECT_EQ(TOV::tvpRefused, vecResults[2].eVerdict);
    EXPECT_EQ(strNotes, vecResults[2].strFile);
    EXPECT_EQ(TOV::tvpLoaded, vecResults[3].eVerdict) << vecResults[3].strReason;
}

TEST(tvcPluginProbeTest, AMissingHelperIsAVerdict)
{
#ifdef TOV_TEST_UNDER_QEMU
    GTEST_SKIP() << "qemu-user runs posix_spawn's child as a fork that shares no memory with its "
                    "parent: a program that cannot be started ends with code 127 instead of an error";
#endif
    const tvcScratchFolder folder("tovProbeTest");
    TOV::tvcPluginProbe probe;
    probe.SetHelper((folder.Path() / "no-such-helper").string());
    const TOV::tvsProbeResult result = probe.ProbeFile(TOV::Test::Fixture(TOV_GOOD_FIXTURE));
    EXPECT_EQ(TOV::tvpNotStarted, result.eVerdict);
    // The reason has to contain the helper's path, so that a wrong setting can be recognised from
    // the verdict.
    EXPECT_NE(result.strReason.find("no-such-helper"), std::string::npos) << result.strReason;
}

TEST(tvcPluginProbeTest, SettingsAreBounded)
{
    TOV::tvcPluginProbe probe;
    EXPECT_EQ(TOV::tvcPluginProbe::kDefaultTimeoutMs, probe.GetTimeout());
    probe.SetTimeout(0);
    EXPECT_EQ(1, probe.GetTimeout());
    // Read before anything is set: the default is also the upper bound, so asking for 100000 below
    // gives this same number again.
    const std::int32_t lProcessors = probe.GetParallel();
    EXPECT_GE(lProcessors, 1);
    probe.SetParallel(100000);
    EXPECT_EQ(lProcessors, probe.GetParallel());
    probe.SetParallel(1);
    EXPECT_EQ(1, probe.GetParallel());
}

TEST(tvcScanJournalFileTest, AnEntryLeftByAProcessThatIsGoneMarksTheFileAsCrashed)
{
    // What a host that died while loading leaves behind, written out by hand: a process
    // number that runs nowhere, and the file's stamp as it is now.
    const tvcScratchFolder folder("tovProbeTest");
    const std::string strPlugin =
        folder.Copy(TOV::Test::Fixture(TOV_GOOD_FIXTURE), TOV_GOOD_FIXTURE TOV_MODULE_SUFFIX).string();
    // Taken after the copy, because the entry must carry the stamp of the file that the journal
    // will find at this path.
    const TOV::Platform::FileStamp stamp = TOV::Platform::StampFile(strPlugin);
    const std::string strState = (folder.Path() / "state" / "crashed-plugins").string();
    // An ofstream creates a file but not its folder, so without this line the state file would
    // silently not be written.
    std::filesystem::create_directories(folder.Path() / "state");
    std::string strEscaped; // a backslash is the state file's escape character
    for (const char c : TOV::Platform::AbsoluteFile(strPlugin))
        strEscaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // Binary mode keeps the newlines as single bytes on Windows. After the process number and a 1
    // come the size, modification time, volume and file index from the stamp, and the escaped
    // absolute path last.
    std::ofstream(strState, std::ios::binary)
        << "tov-scan-journal\t1\nloading\t2147483600\t1\t" << stamp.uSize << "\t" << stamp.lModifiedNs << "\t"
        << stamp.uVolume << "\t" << stamp.uFileIndex << "\t" << strEscaped << "\n";

    TOV::tvcPluginServer server;
    TOV::tvcScanJournal journal(strState);
    // The refusal has to come from the journal before the server touches the file, which the count
    // of 0 loaded plug-ins below confirms.
    EXPECT_EQ(TOV::tvrRefused, journal.LoadPlugin(server, strPlugin, nullptr));
    ASSERT_EQ(1u, journal.GetLastReport().size());
    EXPECT_EQ(TOV::tvcScanJournal::kCrashedReason, journal.GetLastReport()[0].strReason);
    EXPECT_EQ(0, server.GetLoadedPlugins());
    EXPECT_EQ(1u, journal.GetCrashedFiles().size());

    // Forgetting the entry is enough to lift the refusal, with the file unchanged. The load that
    // follows succeeds and must not leave a new entry behind.
    EXPECT_TRUE(journal.Forget(strPlugin));
    EXPECT_EQ(TOV::tvrReady, journal.LoadPlugin(server, strPlugin, nullptr));
    EXPECT_EQ("", journal.GetLastProblem());
    EXPECT_TRUE(journal.GetCrashedFiles().empty());
}

TEST(tvcScanJournalFileTest, AFileMarkedCrashedIsSkippedUntilAnotherBuildTakesItsPlace)
{
    tvcScratchFolder folder;
    const std::string strPlugin =
        folder.Copy(TOV::Test::Fixture(TOV_GOOD_FIXTURE), "good" TOV_MODULE_SUFFIX).string();
    // The state folder is not created here, so MarkCrashed succeeds only if the journal makes it
    // itself.
    TOV::tvcScanJournal journal((folder.Path() / "state" / "crashed-plugins").string());
    // A file that does not exist cannot be marked.
    EXPECT_FALSE(journal.MarkCrashed((folder.Path() / "missing").string()));
    ASSERT_TRUE(journal.MarkCrashed(strPlugin)) << journal.GetLastProblem();
    // The journal names files by absolute path, so the expected path goes through AbsoluteFile as
    // well.
    EXPECT_EQ(std::vector<std::string>{TOV::Platform::AbsoluteFile(strPlugin)}, journal.GetCrashedFiles());
    TOV::tvcPluginServer server;
    EXPECT_EQ(TOV::tvrRefused, journal.LoadPlugin(server, strPlugin, nullptr));

    // Another build in its place: no longer named, and a load gives it its chance.
    std::filesystem::remove(strPlugin);
    // copy_file fails when its target exists, hence the removal before it. The path stays the same
    // while the contents differ, so the mark has to depend on more than the file's name.
    std::filesystem::copy_file(std::string(TOV_PLUGIN_DIR) + "/plDowncase" TOV_MODULE_SUFFIX, strPlugin);
    EXPECT_TRUE(journal.GetCrashedFiles().empty());
    // No call to Forget is needed here, unlike for an unchanged file: the replacement alone ends
    // the refusal.
    EXPECT_EQ(TOV::tvrReady, journal.LoadPlugin(server, strPlugin, nullptr));
}
