// The folder watcher: how long a rebuild renamed into the folder takes to its first successful
// run (renamed in, it waits no settle time; beside loading the same file by hand), and what the
// watcher costs while nothing changes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <tov/tvcPluginServer.h>
#include <tov/tvcPluginWatcher.h>

namespace {

namespace fs = std::filesystem;
using tvtClock = std::chrono::steady_clock;

int g_iSettleMs = 200; // the watcher's default
int g_iIdleSeconds = 10;

// The median of the iterations' times, in milliseconds.
double MedianMs(std::vector<double> vecSeconds)
{
    if (vecSeconds.empty())
        return 0;
    std::sort(vecSeconds.begin(), vecSeconds.end());
    const std::size_t n = vecSeconds.size();
    return 1000.0 * (n % 2 != 0 ? vecSeconds[n / 2] : (vecSeconds[n / 2 - 1] + vecSeconds[n / 2]) / 2);
}

// A folder of its own for one benchmark, removed afterwards.
class tvcScratch {
public:
    tvcScratch()
    {
        std::random_device random;
        m_root = fs::temp_directory_path() / ("tov-watch-bench-" + std::to_string(random()));
        fs::create_directories(m_root / "plugins");
    }
    ~tvcScratch()
    {
        std::error_code error;
        fs::remove_all(m_root, error);
    }
    fs::path Folder() const { return m_root / "plugins"; }
    fs::path Module() const { return Folder() / ("bmNoop" + std::string(TOV::g_szModuleSuffix)); }
    // A new build beside the folder, ready to be renamed in.
    fs::path NewBuild() const
    {
        const fs::path part = m_root / "part";
        fs::copy_file(BMNOOP_PATH, part, fs::copy_options::overwrite_existing);
        return part;
    }

private:
    fs::path m_root;
};

// The change callback's news, for the thread that waits for it.
class tvcNews {
public:
    void Tell(const TOV::tvsWatchNote& note)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Note = note;
        ++m_nCount;
        m_Changed.notify_all();
    }
    // Waits for the note after the first nSeen; false after 10 s.
    bool Wait(std::size_t nSeen, TOV::tvsWatchNote& note)
    {
        std::unique_lock<std::mutex> guard(m_Mutex);
        const bool bTold =
            m_Changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_nCount > nSeen; });
        note = m_Note;
        return bTold;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_nCount;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    TOV::tvsWatchNote m_Note;
    std::size_t m_nCount = 0;
};

// From the rename into the folder to the first RunPlugin of the new build that answers true.
void WatchRenameToFirstRun(benchmark::State& state)
{
    tvcScratch scratch;
    fs::rename(scratch.NewBuild(), scratch.Module());
    TOV::tvcPluginServer server;
    TOV::tvcPluginWatcher watcher(server);
    tvcNews news;
    watcher.SetSettleTime(g_iSettleMs);
    watcher.SetChangeCallback([&](const TOV::tvsWatchNote& note) { news.Tell(note); });
    if (!watcher.Start(scratch.Folder().string(), "", TOV::tvqOwnThread)) {
        state.SkipWithError(watcher.GetLastReason().c_str());
        return;
    }
    std::vector<double> vecSeconds;
    for (auto _ : state) {
        // A rebuild comes after a quiet settle time, as a developer's next build does: renames
        // closer together settle as a burst (measured apart by the watcher's tests).
        std::this_thread::sleep_for(std::chrono::milliseconds(g_iSettleMs + 5));
        const fs::path build = scratch.NewBuild();
        const std::size_t nSeen = news.Count();
        const tvtClock::time_point tStart = tvtClock::now();
        fs::rename(build, scratch.Module());
        TOV::tvsWatchNote note;
        if (!news.Wait(nSeen, note) || note.eOutcome != TOV::tvoLoaded ||
            !server.RunPlugin(note.lIndex, nullptr)) {
            state.SkipWithError("the new build did not run");
            return;
        }
        vecSeconds.push_back(std::chrono::duration<double>(tvtClock::now() - tStart).count());
        state.SetIterationTime(vecSeconds.back());
    }
    state.counters["settle_ms"] = g_iSettleMs;
    state.counters["median_ms"] = MedianMs(vecSeconds);
}

// The same new build loaded, run and the old one unloaded by hand, without a watcher: what the
// watcher adds beyond its settle time is the rest.
void HandRenameLoadRun(benchmark::State& state)
{
    tvcScratch scratch;
    fs::rename(scratch.NewBuild(), scratch.Module());
    TOV::tvcPluginServer server;
    server.LoadPlugin(scratch.Module().string(), nullptr);
    std::vector<double> vecSeconds;
    for (auto _ : state) {
        const fs::path build = scratch.NewBuild();
        const tvtClock::time_point tStart = tvtClock::now();
        fs::rename(build, scratch.Module());
        server.UnloadPlugin(0, nullptr);
        if (server.LoadPlugin(scratch.Module().string(), nullptr) != TOV::tvrReady ||
            !server.RunPlugin(0, nullptr)) {
            state.SkipWithError("the new build did not run");
            return;
        }
        vecSeconds.push_back(std::chrono::duration<double>(tvtClock::now() - tStart).count());
        state.SetIterationTime(vecSeconds.back());
    }
    state.counters["median_ms"] = MedianMs(vecSeconds);
}

// Processor time of the whole process over an idle stretch, with a watcher and without one.
void IdleCpu(benchmark::State& state)
{
    const bool bWatching = state.range(0) != 0;
    tvcScratch scratch;
    fs::rename(scratch.NewBuild(), scratch.Module());
    TOV::tvcPluginServer server;
    TOV::tvcPluginWatcher watcher(server);
    if (bWatching && !watcher.Start(scratch.Folder().string(), "", TOV::tvqOwnThread)) {
        state.SkipWithError(watcher.GetLastReason().c_str());
        return;
    }
    double dCpuMs = 0;
    for (auto _ : state) {
        const std::clock_t cStart = std::clock();
        std::this_thread::sleep_for(std::chrono::seconds(g_iIdleSeconds));
        dCpuMs = 1000.0 * static_cast<double>(std::clock() - cStart) / CLOCKS_PER_SEC;
    }
    state.counters["cpu_ms"] = dCpuMs;
    state.counters["idle_s"] = g_iIdleSeconds;
}

BENCHMARK(WatchRenameToFirstRun)
    ->Name("watch/RenameToFirstRun")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HandRenameLoadRun)
    ->Name("hand/RenameLoadRun")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IdleCpu)->Name("watch/IdleCpu")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // --tov-settle-ms=N (200, the default) and --tov-idle-seconds=N (10) are this program's own.
    int iKept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tov-settle-ms=", 16) == 0)
            g_iSettleMs = std::atoi(argv[i] + 16);
        else if (std::strncmp(argv[i], "--tov-idle-seconds=", 19) == 0)
            g_iIdleSeconds = std::atoi(argv[i] + 19);
        else
            argv[iKept++] = argv[i];
    }
    argc = iKept;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
