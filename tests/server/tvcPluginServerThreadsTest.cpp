// One server shared by several threads: runs never overlap, readers never block for good.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginServer.h>
#include <tov/tvcThreadLock.h>

#include "tovServerTestBase.h"

using namespace TOV;

namespace {

using tvcPluginServerThreadsTest = tovServerTestBase;

TEST_F(tvcPluginServerThreadsTest, RunsOfOneServerNeverOverlap)
{
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(FXSLOW_PATH, nullptr), tvrReady); // pauses inside every run
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    server.GetAllPluginInfos();
    tovTestJournal::Reset();

    constexpr int kRunners = 4;
    constexpr int kRunsEach = 40;
    std::atomic<int> nSucceeded{0};
    std::atomic<bool> bReadersGo{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kRunners; ++t) {
        threads.emplace_back([&, t] {
            tvcPluginArgs args; // each runner its own list, as a host would
            for (int i = 0; i < kRunsEach; ++i) {
                const bool bOk =
                    (t % 2 == 0) ? server.RunPlugin(i % 2, &args) : server.RunAllPlugins(&args) == 2;
                nSucceeded += bOk;
            }
        });
    }
    // The way a host drives the server from outside: TryLock until it is ours, then run.
    threads.emplace_back([&] {
        for (int i = 0; i < kRunsEach; ++i) {
            while (server.TryLock() != tvlAcquired) {
            }
            nSucceeded += server.RunPlugin(0, nullptr);
            server.Unlock();
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (bReadersGo) {
                EXPECT_EQ(server.GetSafedPluginInfo(0).GetName(), "fxSlow");
                EXPECT_EQ(server.GetPluginInfo(1).GetName(), "fxA");
                EXPECT_EQ(server.GetLoadedPlugins(), 2);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    bReadersGo = false;
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(nSucceeded, kRunners * kRunsEach + kRunsEach);
    EXPECT_EQ(tovTestJournal::Count("fxSlow", "overlap"), 0);
    // Nothing else runs between the start and the end of a slow run.
    bool bInsideSlowRun = false;
    for (const std::string& strCall : tovTestJournal::Calls()) {
        if (strCall == "fxSlow:run") {
            EXPECT_FALSE(bInsideSlowRun);
            bInsideSlowRun = true;
        } else if (strCall == "fxSlow:run-end") {
            EXPECT_TRUE(bInsideSlowRun);
            bInsideSlowRun = false;
        } else if (strCall == "fxA:run") {
            EXPECT_FALSE(bInsideSlowRun) << "fxA ran inside a run of fxSlow";
        }
    }
}

TEST_F(tvcPluginServerThreadsTest, LoadingAndUnloadingWhileOthersRunStaysConsistent)
{
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(FXA_PATH, nullptr), tvrReady);
    std::atomic<bool> bGo{true};
    std::thread runner([&] {
        while (bGo) {
            const std::int32_t n = server.GetLoadedPlugins();
            server.RunPlugin(n - 1, nullptr); // may be gone by now: false, never a crash
            server.GetSafedPluginInfo(n - 1);
        }
    });
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(server.LoadPlugin(FXB_PATH, nullptr), tvrReady);
        server.GetPluginInfo(server.GetLoadedPlugins() - 1);
        ASSERT_TRUE(server.UnloadPlugin(1, nullptr));
    }
    bGo = false;
    runner.join();
    EXPECT_EQ(server.GetLoadedPlugins(), 1);
    EXPECT_EQ(tovTestJournal::Count("fxB", "initialize"), 50);
    EXPECT_EQ(tovTestJournal::Count("fxB", "shutdown"), 50);
}

// Each thread's notes are its own and are released when it ends: threads that end right after
// calls that wrote notes leave the report of every other thread, and the process, sound.
TEST_F(tvcPluginServerThreadsTest, ThreadsThatEndAfterWritingNotesLeaveTheOthersSound)
{
    tvcPluginServer server;
    ASSERT_EQ(server.LoadPlugin(FXTHROWSINRUN_PATH, nullptr), tvrReady);
    std::atomic<int> nWrong{0};
    for (int round = 0; round < 25; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&server, &nWrong] {
                if (server.RunPlugin(0, nullptr) || server.GetLastReport().size() != 1)
                    ++nWrong;
                if (server.LoadPlugin("", nullptr) != tvrRefused ||
                    server.GetLastReason() != "no file was named")
                    ++nWrong;
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(nWrong, 0);
    // This thread's latest call is still its load.
    const std::vector<tvsPluginNote> report = server.GetLastReport();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].eVerdict, tvvLoaded);
}

} // namespace
