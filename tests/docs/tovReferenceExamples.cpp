// The examples of the API reference, built and run as a test: each block between two
// "//! [name]" lines is shown on the page of its class (\snippet tovReferenceExamples.cpp name),
// so the reference shows only code that compiles and works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>
#include <tov/tvcPluginProbe.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvcPluginWatcher.h>
#include <tov/tvcScanJournal.h>
#include <tov/tvcThreadLock.h>
#include <tov/tvsPluginDescription.h>

#include "tovScratchFolder.h"

namespace {

const std::string strFolder = TOV_REFERENCE_PLUGIN_DIR; // holds plShout (fxReferencePlugin.cpp)

TEST(ReferenceExamples, Server)
{
    //! [server]
    TOV::tvcPluginServer server;
    // Every module of the folder that the load gate lets through, initialised with no arguments.
    server.LoadAllPlugins(strFolder, "", nullptr);
    server.GetAllPluginInfos(); // asks each plug-in for its record once
    std::int32_t lShout = -1;
    for (std::int32_t i = 0; i < server.GetLoadedPlugins(); ++i) {
        if (server.GetSafedPluginInfo(i).GetName() == "plShout")
            lShout = i;
    }
    // Nothing loaded? The report says, for every file, what became of it and why.
    for (const TOV::tvsPluginNote& note : server.GetLastReport())
        std::printf("%s: %s %s\n", note.strFile.c_str(), TOV::VerdictText(note.eVerdict), note.strReason.c_str());

    std::string strText = "Hello";
    std::vector<char> vecResult(strText.size() + 1, '\0');
    TOV::tvcPluginArgs args; // borrowed by the plug-in for the one call
    args.SetArg(strText.data());
    args.SetArg(vecResult.data());
    const bool bRan = server.RunPlugin(lShout, &args);
    server.UnloadAllPlugins(nullptr); // tovShutdown of each, then the modules are released
    //! [server]
    ASSERT_GE(lShout, 0);
    EXPECT_TRUE(bRan);
    EXPECT_STREQ(vecResult.data(), "HELLO");
}

TEST(ReferenceExamples, ArgsAndRecord)
{
    TOV::tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(strFolder + "/plShout" + TOV::g_szModuleSuffix, nullptr), TOV::tvrReady);
    //! [args]
    const char szInput[] = "abc";
    char szOutput[sizeof szInput] = {};
    TOV::tvcPluginArgs args;
    args.SetArg(const_cast<char*>(szInput)); // index 0: the input text
    args.SetArg(szOutput);                   // index 1: the buffer the plug-in writes
    // The plug-in side reads them back by index: pArgs->GetArgAs<const char>(0), GetArgAs<char>(1).
    const char* pszSeen = args.GetArgAs<const char>(0);
    //! [args]
    EXPECT_EQ(pszSeen, szInput);
    ASSERT_TRUE(server.RunPlugin(0, &args));
    EXPECT_STREQ(szOutput, "ABC");

    //! [record]
    const TOV::tvcPluginInfo info = server.GetPluginInfo(0); // a copy: it outlives the module
    const std::string strLine = info.GetName() + " " + std::to_string(info.GetMajorVersion()) + "." +
                                std::to_string(info.GetMinorVersion()) + " by " + info.GetVendor();
    for (std::int32_t i = 0; i < info.GetArgCount(TOV::tvfRun); ++i)
        std::printf("%s: %s\n", info.GetArgName(TOV::tvfRun, i).c_str(), info.GetArgDescription(TOV::tvfRun, i).c_str());
    //! [record]
    EXPECT_EQ(strLine, "plShout 1.0 by Maker");
}

TEST(ReferenceExamples, Lock)
{
    TOV::tvcPluginServer server;
    server.LoadAllPlugins(strFolder, "", nullptr);
    std::int32_t lCount = 0;
    std::string strFirst;
    //! [lock]
    {
        // Two calls that no other thread may come between: the count and the record agree.
        TOV::tvcThreadLock lock(&server, true);
        lCount = server.GetLoadedPlugins();
        if (lCount > 0)
            strFirst = server.GetPluginInfo(0).GetName();
    } // every acquisition given back here
    //! [lock]
    EXPECT_EQ(lCount, 1);
    EXPECT_EQ(strFirst, "plShout");
}

TEST(ReferenceExamples, DescribeWithoutLoading)
{
    std::vector<std::string> vecNames;
    //! [describe]
    // Read from each module's build note: none of their code runs.
    for (const TOV::tvsPluginDescription& described : TOV::DescribePlugins(strFolder, "")) {
        if (described.eVerdict == TOV::tvdDescribed)
            vecNames.push_back(described.Record.GetName());
        else
            std::printf("%s: %s\n", TOV::DescriptionText(described.eVerdict), described.strReason.c_str());
    }
    //! [describe]
    EXPECT_EQ(vecNames, std::vector<std::string>{"plShout"});
}

TEST(ReferenceExamples, ProbeInAChild)
{
    //! [probe]
    TOV::tvcPluginProbe probe;
    probe.SetTimeout(5000); // a child that takes longer is killed: "hung"
    const TOV::tvsProbeResult result = probe.ProbeFile(strFolder + "/plShout" + TOV::g_szModuleSuffix);
    const bool bUsable = result.eVerdict == TOV::tvpLoaded; // or crashed, hung, refused, ...
    const std::string strName = result.bHasRecord ? result.info.GetName() : std::string();
    //! [probe]
    EXPECT_TRUE(bUsable) << result.strReason;
    EXPECT_EQ(strName, "plShout");
}

TEST(ReferenceExamples, JournalSkipsWhatCrashed)
{
    const TOV::Test::tvcScratchFolder scratch("tovReferenceJournal");
    const std::string strStateFile = scratch.File("crashed-plugins").string();
    TOV::tvcPluginServer server;
    //! [journal]
    // Remembers, in the state file, a module that took the process down while it loaded, and
    // skips it from then on until the file changes.
    TOV::tvcScanJournal journal(strStateFile);
    journal.LoadAllPlugins(server, strFolder, "", nullptr);
    for (const std::string& strCrashed : journal.GetCrashedFiles())
        std::printf("skipped, it crashed before: %s\n", strCrashed.c_str());
    //! [journal]
    EXPECT_EQ(server.GetLoadedPlugins(), 1);
    EXPECT_TRUE(journal.GetCrashedFiles().empty());
}

TEST(ReferenceExamples, WatchAFolder)
{
    TOV::tvcPluginServer server;
    std::atomic<int> nLoaded{0};
    //! [watcher]
    TOV::tvcPluginWatcher watcher(server);
    // Called on the watcher's thread, with the server's lock held, for every change applied.
    watcher.SetChangeCallback([&](const TOV::tvsWatchNote& note) {
        if (note.eOutcome == TOV::tvoLoaded)
            ++nLoaded;
    });
    if (!watcher.Start(strFolder, "", TOV::tvqOwnThread))
        std::printf("cannot watch: %s\n", watcher.GetLastReason().c_str());
    // ... the folder's plug-ins follow its files until:
    //! [watcher]
    for (int i = 0; i < 500 && nLoaded == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    //! [watcher-stop]
    watcher.Stop();
    //! [watcher-stop]
    EXPECT_EQ(nLoaded, 1);
}

} // namespace
