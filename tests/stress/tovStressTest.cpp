// Several threads on one server and others on a second, every operation mixed at random for a
// bounded time (TOV_STRESS_SECONDS, 3 unless given; TOV_STRESS_SEED repeats a run). Checked
// afterwards (a watcher thread keeps a third folder's rebuilds loaded on the first server
// meanwhile): every tovInitialize had exactly one tovShutdown, no two entry-point calls of one
// server overlapped, each server held and called only its own folder's plug-ins, a scan under the
// server's lock added exactly its folder, and nothing stayed mapped once the servers were gone.
// A watchdog ends the process with every thread's state when one call takes far too long.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginServer.h>
#include <tov/tvcPluginWatcher.h>
#include <tov/tvcThreadLock.h>

#include "tovScratchFolder.h"
#include "tovStressEvents.h"
#include "tovTestProgram.h"

using namespace TOV;

namespace {

using tvtClock = std::chrono::steady_clock;

constexpr int kModulesPerFolder = 4; // stressX0 ... stressX3, of which stressX3 declines
constexpr int kMostPlugins = 40;     // beyond this a worker unloads everything first
constexpr int kWatchdogExitCode = 3;

// What the fixtures learn about the server that calls them: slot 0 of every list a worker hands
// that server.
struct tvsServerProbe {
    char cFolder = 0;              // 'A' or 'B': the fixtures this server may call
    std::atomic<int> nInside{0};   // entry-point calls of this server in progress
    std::atomic<int> nOverlaps{0}; // calls that began while another was in progress
    std::atomic<int> nForeign{0};  // calls into another folder's module
};

// Initialisations and shutdowns of one module, over all servers.
struct tvsModuleBook {
    long lInits = 0;
    long lShutdowns = 0;
    long lUnmatched = 0; // shutdowns beyond the initialisations so far
};

std::mutex g_BookMutex;
std::map<std::string, tvsModuleBook> g_mapBooks;

} // namespace

extern "C" __attribute__((visibility("default"))) void
tovStressEvent(const char* pszModule, tveStressEntry eEntry, bool bBegin, const tvcPluginArgs* pArgs)
{
    tvsServerProbe* pProbe = nullptr;
    if (pArgs != nullptr && pArgs->GetCount() > 0)
        pArgs->GetArg(0, &pProbe);
    if (pProbe != nullptr) {
        if (!bBegin) {
            pProbe->nInside.fetch_sub(1);
            return;
        }
        if (pProbe->nInside.fetch_add(1) != 0)
            ++pProbe->nOverlaps;
        if (std::string(pszModule).compare(0, 7, std::string("stress") + pProbe->cFolder) != 0)
            ++pProbe->nForeign;
    }
    if (!bBegin || eEntry == tseRun)
        return;
    std::lock_guard<std::mutex> guard(g_BookMutex);
    tvsModuleBook& book = g_mapBooks[pszModule];
    if (eEntry == tseInitialize) {
        ++book.lInits;
    } else if (++book.lShutdowns > book.lInits) {
        ++book.lUnmatched;
    }
}

namespace {

enum tveStressOp : int {
    topIdle,
    topLoadOne,
    topScan,
    topScanLocked,
    topUnloadOne,
    topUnloadLocked,
    topUnloadAll,
    topRun,
    topRunAllLocked,
    topFetch,
    topFetchAll,
    topRefresh,
    topDestroy,
    topRebuild,
    topCount
};

const char* const g_aszOpNames[topCount] = {"nothing",
                                            "LoadPlugin",
                                            "LoadAllPlugins",
                                            "LoadAllPlugins under the lock",
                                            "UnloadPlugin",
                                            "UnloadPlugin under the lock",
                                            "UnloadAllPlugins",
                                            "RunPlugin",
                                            "RunAllPlugins under the lock",
                                            "GetPluginInfo",
                                            "GetAllPluginInfos",
                                            "Refresh",
                                            "destroying the servers",
                                            "rebuilding in the watched folder"};

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(tvtClock::now().time_since_epoch()).count();
}

// What one thread is doing, for the watchdog.
struct tvsThreadState {
    explicit tvsThreadState(std::string strName) : m_strName(std::move(strName)) {}

    void Begin(tveStressOp eOp)
    {
        m_llSince = NowNs();
        m_eOp = eOp;
    }
    void End()
    {
        m_eLastOp = m_eOp.load();
        m_eOp = topIdle;
        ++m_lDone;
    }

    const std::string m_strName;
    std::atomic<int> m_eOp{topIdle};
    std::atomic<int> m_eLastOp{topIdle};
    std::atomic<std::int64_t> m_llSince{0};
    std::atomic<long> m_lDone{0};
};

// Ends the process, with every thread's state on standard error, when one thread has spent more
// than its limit in one call: a deadlock cannot be joined, so it cannot fail the test otherwise.
class tvcWatchdog {
public:
    tvcWatchdog(std::vector<const tvsThreadState*> vecStates, std::chrono::milliseconds limit)
        : m_vecStates(std::move(vecStates)), m_limit(limit), m_Thread([this] { Watch(); })
    {
    }
    ~tvcWatchdog()
    {
        m_bStop = true;
        m_Thread.join();
    }

    tvcWatchdog(const tvcWatchdog&) = delete;
    tvcWatchdog& operator=(const tvcWatchdog&) = delete;

private:
    void Watch()
    {
        const std::int64_t llLimit = std::chrono::duration_cast<std::chrono::nanoseconds>(m_limit).count();
        while (!m_bStop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::int64_t llNow = NowNs();
            for (const tvsThreadState* pState : m_vecStates) {
                if (pState->m_eOp != topIdle && llNow - pState->m_llSince > llLimit)
                    Bite(*pState, llNow);
            }
        }
    }

    [[noreturn]] void Bite(const tvsThreadState& stuck, std::int64_t llNow)
    {
        std::fprintf(stderr, "stress watchdog: %s has been in %s for %.1f s; every thread:\n",
                     stuck.m_strName.c_str(), g_aszOpNames[stuck.m_eOp.load()],
                     static_cast<double>(llNow - stuck.m_llSince) / 1e9);
        for (const tvsThreadState* pState : m_vecStates) {
            const int eOp = pState->m_eOp;
            if (eOp != topIdle)
                std::fprintf(stderr, "  %s: in %s for %.1f s", pState->m_strName.c_str(), g_aszOpNames[eOp],
                             static_cast<double>(llNow - pState->m_llSince) / 1e9);
            else
                std::fprintf(stderr, "  %s: between calls", pState->m_strName.c_str());
            std::fprintf(stderr, ", %ld calls done, the last %s\n", pState->m_lDone.load(),
                         g_aszOpNames[pState->m_eLastOp.load()]);
        }
        std::fflush(stderr);
        std::_Exit(kWatchdogExitCode);
    }

    const std::vector<const tvsThreadState*> m_vecStates;
    const std::chrono::milliseconds m_limit;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

// Failures seen by the workers: all counted, the first few kept word for word.
class tvcFailures {
public:
    void Add(const std::string& strText)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (++m_nCount <= 20)
            m_strText += strText + "\n";
    }
    int Count()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_nCount;
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_strText;
    }

private:
    std::mutex m_Mutex;
    int m_nCount = 0;
    std::string m_strText;
};

// One server, the folder of its own modules, and the probe its workers hand to the plug-ins.
struct tvsStressServer {
    tvsStressServer(char cFolder, std::string strFolder)
        : m_cFolder(cFolder), m_strFolder(std::move(strFolder))
    {
        m_Probe.cFolder = cFolder;
    }

    std::string ModuleName(int n) const
    {
        return std::string("stress") + m_cFolder + static_cast<char>('0' + n);
    }
    // A plug-in name this server may show: its own module's, or the empty record.
    bool IsOwnOrEmpty(const std::string& strName) const
    {
        if (strName.empty())
            return true;
        for (int n = 0; n < kModulesPerFolder; ++n) {
            if (strName == ModuleName(n))
                return true;
        }
        return false;
    }

    const char m_cFolder;
    const std::string m_strFolder;
    tvsServerProbe m_Probe;
    tvcPluginServer m_Server;
};

const std::string& Pattern()
{
    static const std::string strPattern = std::string("*") + g_szModuleSuffix;
    return strPattern;
}

// One random operation of a worker on its server.
void DoOp(tveStressOp eOp, tvsStressServer& s, const tvcPluginArgs& args, std::mt19937& rng,
          tvcFailures& failures)
{
    tvcPluginServer& server = s.m_Server;
    const std::string strWhere = std::string("server ") + s.m_cFolder + ", " + g_aszOpNames[eOp] + ": ";
    switch (eOp) {
    case topLoadOne: {
        const int n = static_cast<int>(rng() % kModulesPerFolder);
        const std::string strFile = s.m_strFolder + "/" + s.ModuleName(n) + g_szModuleSuffix;
        const std::int32_t lResult = server.LoadPlugin(strFile, &args);
        if (lResult != (n == 3 ? tvrDeclined : tvrReady))
            failures.Add(strWhere + strFile + " gave " + std::to_string(lResult) + ": " +
                         server.GetLastReason());
        break;
    }
    case topScan:
        if (server.LoadAllPlugins(s.m_strFolder, Pattern(), &args) < kModulesPerFolder)
            failures.Add(strWhere + "fewer plug-ins than the folder holds");
        break;
    case topScanLocked: {
        // Nobody else can use the server meanwhile: the scan adds exactly this folder's modules.
        tvcThreadLock lock(&server, true);
        const std::int32_t lBefore = server.GetLoadedPlugins();
        const std::int32_t lAfter = server.LoadAllPlugins(s.m_strFolder, Pattern(), &args);
        const std::vector<tvsPluginNote> vecNotes = server.GetLastReport();
        if (lAfter != lBefore + kModulesPerFolder)
            failures.Add(strWhere + std::to_string(lBefore) + " became " + std::to_string(lAfter));
        if (vecNotes.size() != kModulesPerFolder + 1)
            failures.Add(strWhere + std::to_string(vecNotes.size()) + " notes");
        for (const tvsPluginNote& note : vecNotes) {
            if (note.strFile.compare(0, s.m_strFolder.size() + 1, s.m_strFolder + "/") != 0)
                failures.Add(strWhere + "a note about " + note.strFile);
        }
        for (int n = 0; n < kModulesPerFolder && lAfter == lBefore + kModulesPerFolder; ++n) {
            const std::string strName = server.GetPluginInfo(lBefore + n).GetName();
            if (strName != s.ModuleName(n))
                failures.Add(strWhere + "index " + std::to_string(lBefore + n) + " is " + strName);
        }
        break;
    }
    case topUnloadOne: {
        const auto lCount = static_cast<std::uint32_t>(server.GetLoadedPlugins());
        server.UnloadPlugin(static_cast<std::int32_t>(rng() % (lCount + 2)) - 1, &args); // bad indices too
        break;
    }
    case topUnloadLocked: {
        tvcThreadLock lock(&server, true);
        const std::int32_t lCount = server.GetLoadedPlugins();
        if (lCount == 0) {
            if (server.UnloadPlugin(0, &args))
                failures.Add(strWhere + "unloaded index 0 of nothing");
            break;
        }
        const auto lIndex = static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(lCount));
        const std::string strAbove = server.GetSafedPluginInfo(lIndex + 1).GetName();
        if (!server.UnloadPlugin(lIndex, &args) || server.GetLoadedPlugins() != lCount - 1 ||
            server.GetSafedPluginInfo(lIndex).GetName() != strAbove)
            failures.Add(strWhere + "index " + std::to_string(lIndex) + " of " + std::to_string(lCount));
        break;
    }
    case topUnloadAll:
        server.UnloadAllPlugins(&args);
        break;
    case topRun: {
        const auto lCount = static_cast<std::uint32_t>(server.GetLoadedPlugins());
        server.RunPlugin(static_cast<std::int32_t>(rng() % (lCount + 1)), &args);
        break;
    }
    case topRunAllLocked: {
        tvcThreadLock lock(&server, true);
        const std::int32_t lCount = server.GetLoadedPlugins();
        const std::int32_t lSucceeded = server.RunAllPlugins(&args);
        if (lSucceeded != lCount)
            failures.Add(strWhere + std::to_string(lSucceeded) + " of " + std::to_string(lCount) + " runs");
        break;
    }
    case topFetch: {
        const auto lCount = static_cast<std::uint32_t>(server.GetLoadedPlugins());
        const auto lIndex = static_cast<std::int32_t>(rng() % (lCount + 1));
        const std::string strFetched = server.GetPluginInfo(lIndex).GetName();
        const std::string strSaved = server.GetSafedPluginInfo(lIndex).GetName();
        if (!s.IsOwnOrEmpty(strFetched) || !s.IsOwnOrEmpty(strSaved))
            failures.Add(strWhere + "shows " + strFetched + " and " + strSaved);
        break;
    }
    case topFetchAll: {
        server.GetAllPluginInfos();
        for (std::int32_t i = 0; i < server.GetLoadedPlugins(); ++i) {
            const std::string strName = server.GetSafedPluginInfo(i).GetName();
            if (!s.IsOwnOrEmpty(strName))
                failures.Add(strWhere + "shows " + strName);
        }
        break;
    }
    case topRefresh:
        if (server.Refresh(s.m_strFolder, Pattern(), &args, &args) < kModulesPerFolder)
            failures.Add(strWhere + "fewer plug-ins than the folder holds");
        break;
    default:
        break;
    }
}

void Work(tvsStressServer& s, tvsThreadState& state, std::uint32_t uSeed, tvtClock::time_point end,
          tvcFailures& failures)
{
    std::mt19937 rng(uSeed);
    tvcPluginArgs args;
    args.SetArg(0, &s.m_Probe);
    while (tvtClock::now() < end) {
        auto eOp =
            static_cast<tveStressOp>(topLoadOne + static_cast<int>(rng() % (topRefresh - topLoadOne + 1)));
        if (s.m_Server.GetLoadedPlugins() > kMostPlugins)
            eOp = topUnloadAll;
        state.Begin(eOp);
        DoOp(eOp, s, args, rng, failures);
        state.End();
    }
}

// A developer rebuilding: builds of the first folder's modules renamed into the watched folder,
// over each other, written in place and removed, at random, while the watcher follows them.
void Rebuild(const std::string& strWatched, tvsThreadState& state, std::uint32_t uSeed,
             tvtClock::time_point end)
{
    namespace fs = std::filesystem;
    std::mt19937 rng(uSeed);
    const fs::path part = fs::path(strWatched).parent_path() / "part";
    std::error_code error;
    while (tvtClock::now() < end) {
        state.Begin(topRebuild);
        const std::string strBuild = std::string(STRESS_DIR_A) + "/stressA" +
                                     static_cast<char>('0' + rng() % kModulesPerFolder) + g_szModuleSuffix;
        const fs::path target =
            fs::path(strWatched) / (std::string("w") + static_cast<char>('0' + rng() % 3) + g_szModuleSuffix);
        switch (rng() % 4) {
        case 0:
            fs::remove(target, error);
            break;
        case 1:
            fs::copy_file(strBuild, target, fs::copy_options::overwrite_existing, error); // in place
            break;
        default:
            fs::copy_file(strBuild, part, fs::copy_options::overwrite_existing, error);
            fs::rename(part, target, error);
            break;
        }
        state.End();
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
    }
}

// Lines of this process's memory map that name a file of the fixture folders or, when given, of
// the folder other.
std::vector<std::string> MappedFixtureLines(const std::filesystem::path& other = {})
{
    std::error_code error;
    const std::string strOther = other.empty() ? "" : std::filesystem::canonical(other, error).string();
    std::vector<std::string> vecLines;
    std::ifstream maps("/proc/self/maps");
    for (std::string strLine; std::getline(maps, strLine);) {
        if (strLine.find(STRESS_FIXTURE_DIR) != std::string::npos ||
            (!strOther.empty() && strLine.find(strOther) != std::string::npos))
            vecLines.push_back(strLine);
    }
    return vecLines;
}

long EnvironmentNumber(const char* pszName, long lDefault)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && *pszValue != '\0' ? std::strtol(pszValue, nullptr, 10) : lDefault;
}

// A call that waits for good is caught and reported as such; the limit is generous for the
// race detector's slow builds, yet far inside any test time-out.
constexpr std::chrono::seconds kCallLimit{60};

TEST(tovStressTest, TwoServersUnderEveryOperationAtOnceKeepTheirInvariants)
{
    const long lSeconds = EnvironmentNumber("TOV_STRESS_SECONDS", 3);
    const auto uSeed =
        static_cast<std::uint32_t>(EnvironmentNumber("TOV_STRESS_SEED", std::random_device{}()));
    std::printf("stress: %ld s, TOV_STRESS_SEED=%u\n", lSeconds, uSeed);
    const std::filesystem::path startDir = std::filesystem::current_path();
    {
        std::lock_guard<std::mutex> guard(g_BookMutex);
        g_mapBooks.clear();
    }

    auto pServerA = std::make_unique<tvsStressServer>('A', STRESS_DIR_A);
    auto pServerB = std::make_unique<tvsStressServer>('B', STRESS_DIR_B);
    constexpr int kThreadsOnA = 8;
    constexpr int kThreadsOnB = 4;
    std::vector<std::unique_ptr<tvsThreadState>> vecStates;
    for (int t = 0; t < kThreadsOnA + kThreadsOnB; ++t) {
        vecStates.push_back(std::make_unique<tvsThreadState>(
            std::string("server ") + (t < kThreadsOnA ? "A" : "B") + ", thread " + std::to_string(t)));
    }
    tvsThreadState mainState("the test's own thread");
    tvsThreadState rebuildState("the rebuilding thread");
    std::vector<const tvsThreadState*> vecWatched{&mainState, &rebuildState};
    for (const auto& pState : vecStates)
        vecWatched.push_back(pState.get());

    tvcFailures failures;
    int nOverlaps = 0;
    int nForeign = 0;
    const TOV::Test::tvcScratchFolder scratch("tov-stress");
    ASSERT_FALSE(scratch.Path().empty());
    const std::filesystem::path watched = scratch.Path() / "plugins";
    std::filesystem::create_directories(watched);
    std::vector<tvsWatchNote> vecWatchNotes;
    {
        tvcWatchdog watchdog(vecWatched, kCallLimit);
        const tvtClock::time_point end = tvtClock::now() + std::chrono::seconds(lSeconds);
        // The watcher's plug-ins get the first server's probe like its workers' do.
        tvcPluginArgs watchArgs;
        watchArgs.SetArg(0, &pServerA->m_Probe);
        tvcPluginWatcher watcher(pServerA->m_Server);
        watcher.SetSettleTime(5);
        watcher.SetArgs(&watchArgs, &watchArgs);
        ASSERT_TRUE(watcher.Start(watched.string(), "", tvqOwnThread)) << watcher.GetLastReason();
        std::vector<std::thread> threads;
        threads.emplace_back(Rebuild, watched.string(), std::ref(rebuildState), uSeed - 1, end);
        for (int t = 0; t < kThreadsOnA + kThreadsOnB; ++t) {
            tvsStressServer& s = t < kThreadsOnA ? *pServerA : *pServerB;
            threads.emplace_back(Work, std::ref(s), std::ref(*vecStates[t]),
                                 uSeed + static_cast<std::uint32_t>(t), end, std::ref(failures));
        }
        for (std::thread& thread : threads)
            thread.join();
        // The busy workers may have kept the watcher waiting for the server: once they are done,
        // a new build still comes in.
        const std::filesystem::path last = watched / (std::string("last") + g_szModuleSuffix);
        std::filesystem::copy_file(std::string(STRESS_DIR_A) + "/stressA0" + g_szModuleSuffix,
                                   watched.parent_path() / "part");
        std::filesystem::rename(watched.parent_path() / "part", last);
        for (int i = 0; i < 1000 && watcher.IndexOf(last.string()) < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(watcher.IndexOf(last.string()), 0) << "the watcher did not load a new build after the run";
        watcher.Stop();
        vecWatchNotes = watcher.GetAllChanges();

        for (tvsStressServer* pServer : {pServerA.get(), pServerB.get()}) {
            pServer->m_Server.GetAllPluginInfos();
            for (std::int32_t i = 0; i < pServer->m_Server.GetLoadedPlugins(); ++i) {
                const std::string strName = pServer->m_Server.GetSafedPluginInfo(i).GetName();
                EXPECT_TRUE(pServer->IsOwnOrEmpty(strName) && !strName.empty())
                    << "server " << pServer->m_cFolder << " holds " << strName << " at " << i;
            }
            nOverlaps += pServer->m_Probe.nOverlaps;
            nForeign += pServer->m_Probe.nForeign;
        }
        mainState.Begin(topDestroy);
        pServerA.reset();
        pServerB.reset();
        mainState.End();
    }
    std::filesystem::current_path(startDir); // the scans made their folders current

    EXPECT_EQ(failures.Count(), 0) << failures.Text();
    EXPECT_EQ(nOverlaps, 0) << "entry-point calls of one server overlapped";
    EXPECT_EQ(nForeign, 0) << "a server called a module of the other server's folder";
    long lInits = 0;
    {
        std::lock_guard<std::mutex> guard(g_BookMutex);
        for (const auto& entry : g_mapBooks) {
            EXPECT_EQ(entry.second.lShutdowns, entry.second.lInits) << entry.first;
            EXPECT_EQ(entry.second.lUnmatched, 0)
                << entry.first << " was shut down more often than initialised";
            lInits += entry.second.lInits;
        }
    }
    EXPECT_GT(lInits, 0);
    for (const auto& pState : vecStates)
        EXPECT_GT(pState->m_lDone, 0) << pState->m_strName << " never finished a call";
    const std::vector<std::string> vecMapped = MappedFixtureLines(scratch.Path());
    EXPECT_TRUE(vecMapped.empty()) << "still mapped: " << vecMapped.front();
    // Every build was a good one: none refused.
    std::printf("stress: the watcher applied %zu changes\n", vecWatchNotes.size());
    for (const tvsWatchNote& note : vecWatchNotes)
        EXPECT_NE(note.eOutcome, tvoRefused) << note.strFile << ": " << note.strReason;
    std::ifstream maps("/proc/self/maps");
    for (std::string strLine; std::getline(maps, strLine);)
        EXPECT_EQ(strLine.find("/tov-watch-"), std::string::npos)
            << "a private copy still mapped: " << strLine;
}

// What another thread may do between the steps of Refresh, done here by the server itself right
// after the first step: load one more plug-in, from the other folder so that it stands out.
class tvcLoadsBetweenRefreshSteps : public tvcPluginServer {
public:
    void UnloadAllPlugins(const tvcPluginArgs* pArgs) override
    {
        tvcPluginServer::UnloadAllPlugins(pArgs);
        if (m_bLoadOnce) {
            m_bLoadOnce = false;
            LoadPlugin(std::string(STRESS_DIR_B) + "/stressB0" + g_szModuleSuffix, nullptr);
        }
    }

    bool m_bLoadOnce = false;
};

TEST(tovStressTest, RefreshShutsDownAndReleasesWhatWasLoadedBetweenItsSteps)
{
    const std::filesystem::path startDir = std::filesystem::current_path();
    {
        std::lock_guard<std::mutex> guard(g_BookMutex);
        g_mapBooks.clear();
    }
    {
        tvcLoadsBetweenRefreshSteps server;
        ASSERT_EQ(server.LoadAllPlugins(STRESS_DIR_A, Pattern(), nullptr), kModulesPerFolder);
        server.m_bLoadOnce = true;
        EXPECT_EQ(server.Refresh(STRESS_DIR_A, Pattern(), nullptr, nullptr), kModulesPerFolder);
        server.GetAllPluginInfos();
        for (std::int32_t i = 0; i < server.GetLoadedPlugins(); ++i)
            EXPECT_EQ(server.GetSafedPluginInfo(i).GetName(),
                      std::string("stressA") + static_cast<char>('0' + i));
        std::lock_guard<std::mutex> guard(g_BookMutex);
        EXPECT_EQ(g_mapBooks["stressB0"].lInits, 1);
        EXPECT_EQ(g_mapBooks["stressB0"].lShutdowns, 1) << "forgotten instead of shut down";
    }
    std::filesystem::current_path(startDir);
    const std::vector<std::string> vecMapped = MappedFixtureLines();
    EXPECT_TRUE(vecMapped.empty()) << "still mapped: " << vecMapped.front();
}

// The watchdog itself, in a process of its own: a worker that waits for good on a server another
// thread keeps locked ends the process with the threads' states. The test program is started
// afresh for it (posix_spawn copies no address space): after a long mixed run under a sanitizer
// the grown process could no longer be forked.
TEST(tovStressTest, DISABLED_WatchdogChild)
{
    tvsStressServer s('A', STRESS_DIR_A);
    tvsThreadState holder("the holder");
    tvsThreadState waiter("the waiter");
    tvcWatchdog watchdog({&holder, &waiter}, std::chrono::milliseconds(300));
    s.m_Server.Lock(); // and never again unlocked
    std::thread([&] {
        waiter.Begin(topLoadOne);
        s.m_Server.LoadPlugin(s.m_strFolder + "/stressA0" + g_szModuleSuffix, nullptr);
        waiter.End();
    }).join();
}

TEST(tovStressTest, TheWatchdogReportsAThreadThatWaitsForGood)
{
    const TOV::Test::tvsProgramOutcome outcome =
        TOV::Test::RunProgram("/proc/self/exe", {"--gtest_also_run_disabled_tests",
                                                 "--gtest_filter=tovStressTest.DISABLED_WatchdogChild"});
    EXPECT_EQ(outcome.iExit, kWatchdogExitCode) << outcome.strErr;
    EXPECT_TRUE(
        std::regex_search(outcome.strErr, std::regex("the waiter has been in LoadPlugin for [0-9.]+ s")))
        << outcome.strErr;
    EXPECT_NE(outcome.strErr.find("the holder: between calls, 0 calls done"), std::string::npos)
        << outcome.strErr;
}

} // namespace
