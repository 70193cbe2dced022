// The pairs measured side by side in this process: every "pair/NAME" runs a library operation
// and the same work done by hand in alternating batches (RunPlugin, locks, record copies).
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <tov/tovEntryPoints.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvcThreadLock.h>

#include "tovBenchmarks.h"

using namespace TOV;

namespace {

// ---- The raw equivalents' parts ------------------------------------------------------------

// The mutex a hand-written server would use: recursive and robust, as the library's. On a cache
// line of its own, as a hand-written server would keep it: the per-thread mutexes, allocated one
// after the other, would otherwise share lines and slow the raw side of the own-server pairs.
struct alignas(64) RawMutex {
    RawMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~RawMutex() { pthread_mutex_destroy(&mutex); }
    pthread_mutex_t mutex;
};

// The same values as a record, as plain structs: what copying costs without a lock of its own.
struct PlainRecord {
    std::string strName, strVendor, strInfo, strDescription, strHomepage, strEmail;
    std::int32_t lMajor, lMinor, lBuild;
    std::string strUUID;
    bool bHasPublicArgs;
    std::map<std::int32_t, std::string> mapInitialize, mapShutdown, mapRun;
};

PlainRecord PlainCopyOf(const tvcPluginInfo& info)
{
    PlainRecord plain{info.GetName(),
                      info.GetVendor(),
                      info.GetInfo(),
                      info.GetDescription(),
                      info.GetHomepage(),
                      info.GetEmail(),
                      info.GetMajorVersion(),
                      info.GetMinorVersion(),
                      info.GetBuildVersion(),
                      info.GetUUID(),
                      info.HasPublicArgs(),
                      {},
                      {},
                      {}};
    const std::pair<tveFunction, std::map<std::int32_t, std::string>*> maps[] = {
        {tvfInitialize, &plain.mapInitialize}, {tvfShutdown, &plain.mapShutdown}, {tvfRun, &plain.mapRun}};
    for (const auto& entry : maps)
        for (std::int32_t i = 0; i < info.GetArgCount(entry.first); ++i)
            (*entry.second)[i] =
                info.GetArgName(entry.first, i) + ";" + info.GetArgDescription(entry.first, i);
    return plain;
}

struct RawModule {
    void* hModule = nullptr;
    tovGetInfoFunc pfnGetInfo = nullptr;
    tovRunFunc pfnRun = nullptr;
};

RawModule OpenRaw(const char* pszPath)
{
    RawModule module;
    module.hModule = dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
    module.pfnGetInfo = reinterpret_cast<tovGetInfoFunc>(dlsym(module.hModule, tovGetInfoName));
    module.pfnRun = reinterpret_cast<tovRunFunc>(dlsym(module.hModule, tovRunName));
    return module;
}

// Shared by the threads of the many-thread measures; made before any benchmark runs.
struct Fixture {
    tvcPluginServer server;
    std::vector<std::unique_ptr<tvcPluginServer>>
        vecServers;                                       // one per thread, for the pairs with nothing shared
    std::vector<std::unique_ptr<RawMutex>> vecRawMutexes; // the same for the raw side
    RawMutex rawMutex;
    RawModule raw;
    tvcPluginArgs args;
    PlainRecord plain;
};
Fixture* g_pFixture = nullptr;

// ---- Pairs measured side by side ----------------------------------------------------------

double Median(std::vector<double>& vecValues)
{
    if (vecValues.empty())
        return 0;
    const auto middle = vecValues.begin() + static_cast<std::ptrdiff_t>(vecValues.size() / 2);
    std::nth_element(vecValues.begin(), middle, vecValues.end());
    return *middle;
}

double NanosecondsBetween(std::chrono::steady_clock::time_point start,
                          std::chrono::steady_clock::time_point end)
{
    return std::chrono::duration<double, std::nano>(end - start).count();
}

// Runs a tov operation and its raw equivalent in alternating batches, so that both meet the
// same load of a busy machine; the medians of the batch times are the pair's figures
// (counters tov_ns and raw_ns, per operation).
template <typename Tov, typename Raw> void RunPair(benchmark::State& state, int batch, Tov&& tov, Raw&& raw)
{
    std::vector<double> vecTov;
    std::vector<double> vecRaw;
    bool bTovFirst = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < batch; ++i)
            bTovFirst ? tov() : raw();
        const auto middle = std::chrono::steady_clock::now();
        for (int i = 0; i < batch; ++i)
            bTovFirst ? raw() : tov();
        const auto end = std::chrono::steady_clock::now();
        (bTovFirst ? vecTov : vecRaw).push_back(NanosecondsBetween(start, middle) / batch);
        (bTovFirst ? vecRaw : vecTov).push_back(NanosecondsBetween(middle, end) / batch);
        bTovFirst = !bTovFirst;
    }
    state.counters["tov_ns"] = Median(vecTov);
    state.counters["raw_ns"] = Median(vecRaw);
}

// Lets a fixed number of threads pass only together. The early ones sleep, so that they take
// no processor from the threads still working on their batch.
class Barrier {
public:
    explicit Barrier(int count) : m_nCount(count) {}
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const int generation = m_nGeneration;
        if (++m_nWaiting == m_nCount) {
            m_nWaiting = 0;
            ++m_nGeneration;
            m_Released.notify_all();
            return;
        }
        m_Released.wait(lock, [&] { return m_nGeneration != generation; });
    }

private:
    const int m_nCount;
    int m_nWaiting = 0;
    int m_nGeneration = 0;
    std::mutex m_Mutex;
    std::condition_variable m_Released;
};

constexpr int kPairThreads = 16;
Barrier g_PairBarrier(kPairThreads);
long g_lThreadCalls = 1000000; // calls per thread and side in the many-thread pairs (--tov-thread-calls)

// The same with every thread of the benchmark: all of them make g_lThreadCalls tov calls
// together, then as many raw ones (the order alternating per iteration); thread 0 times each
// phase. A phase is long against the barrier's wake-up, so what the threads' start skew adds
// stays small. The figures are per call of the total throughput of all threads.
template <typename Tov, typename Raw> void RunThreadedPair(benchmark::State& state, Tov&& tov, Raw&& raw)
{
    std::vector<double> vecTov;
    std::vector<double> vecRaw;
    bool bTovFirst = true;
    const bool bTimer = state.thread_index() == 0;
    const long calls = g_lThreadCalls;
    const double total = static_cast<double>(calls) * state.threads();
    for (auto _ : state) {
        g_PairBarrier.Wait();
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; ++i)
            bTovFirst ? tov() : raw();
        g_PairBarrier.Wait();
        const auto middle = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; ++i)
            bTovFirst ? raw() : tov();
        g_PairBarrier.Wait();
        const auto end = std::chrono::steady_clock::now();
        if (bTimer) {
            (bTovFirst ? vecTov : vecRaw).push_back(NanosecondsBetween(start, middle) / total);
            (bTovFirst ? vecRaw : vecTov).push_back(NanosecondsBetween(middle, end) / total);
        }
        bTovFirst = !bTovFirst;
    }
    if (bTimer) {
        state.counters["tov_ns"] = Median(vecTov);
        state.counters["raw_ns"] = Median(vecRaw);
    }
}

// ---- Running a plug-in ---------------------------------------------------------------------

// RunPlugin against a robust recursive lock, the cached entry point and the unlock.
void PairRunPlugin(benchmark::State& state)
{
    Fixture& f = *g_pFixture;
    const tovRunFunc pfnRun = f.raw.pfnRun;
    auto tov = [&] { benchmark::DoNotOptimize(f.server.RunPlugin(0, &f.args)); };
    auto raw = [&] {
        pthread_mutex_lock(&f.rawMutex.mutex);
        benchmark::DoNotOptimize(pfnRun(&f.args));
        pthread_mutex_unlock(&f.rawMutex.mutex);
    };
    if (state.threads() > 1)
        RunThreadedPair(state, tov, raw);
    else
        RunPair(state, 200, tov, raw);
}
BENCHMARK(PairRunPlugin)->Name("pair/RunPlugin");
BENCHMARK(PairRunPlugin)->Name("pair/RunPlugin")->Threads(kPairThreads)->UseRealTime()->Iterations(4);

// Every thread runs its own server's plug-in against its own robust lock around the call: what
// the library adds when nothing is shared.
void PairRunPluginOwnServer(benchmark::State& state)
{
    Fixture& f = *g_pFixture;
    const auto thread = static_cast<std::size_t>(state.thread_index());
    tvcPluginServer& server = *f.vecServers[thread];
    RawMutex& rawMutex = *f.vecRawMutexes[thread];
    const tovRunFunc pfnRun = f.raw.pfnRun;
    tvcPluginArgs args;
    RunThreadedPair(
        state, [&] { benchmark::DoNotOptimize(server.RunPlugin(0, &args)); },
        [&] {
            pthread_mutex_lock(&rawMutex.mutex);
            benchmark::DoNotOptimize(pfnRun(&args));
            pthread_mutex_unlock(&rawMutex.mutex);
        });
}
BENCHMARK(PairRunPluginOwnServer)
    ->Name("pair/RunPluginOwnServer")
    ->Threads(kPairThreads)
    ->UseRealTime()
    ->Iterations(4);

// ---- Locks ---------------------------------------------------------------------------------

// A lockable object of the library as its callers hold it: through a pointer to the base, so
// that every Lock and Unlock is the virtual call real callers pay.
tvcMutex* OpaqueBase(tvcMutex& mutex)
{
    tvcMutex* pMutex = &mutex;
    benchmark::DoNotOptimize(pMutex);
    return pMutex;
}

void PairLockUnlock(benchmark::State& state)
{
    tvcPluginArgs object;
    tvcMutex* const pMutex = OpaqueBase(object);
    RawMutex raw;
    RunPair(
        state, 200,
        [&] {
            pMutex->Lock();
            pMutex->Unlock();
        },
        [&] {
            pthread_mutex_lock(&raw.mutex);
            pthread_mutex_unlock(&raw.mutex);
        });
}

void PairTryLockUnlock(benchmark::State& state)
{
    tvcPluginArgs object;
    tvcMutex* const pMutex = OpaqueBase(object);
    RawMutex raw;
    RunPair(
        state, 200,
        [&] {
            benchmark::DoNotOptimize(pMutex->TryLock());
            pMutex->Unlock();
        },
        [&] {
            benchmark::DoNotOptimize(pthread_mutex_trylock(&raw.mutex));
            pthread_mutex_unlock(&raw.mutex);
        });
}

// What every locked operation of the library does: a scoped lock over the object, through
// its virtual operations.
void PairScopedLock(benchmark::State& state)
{
    tvcPluginArgs object;
    tvcMutex* const pMutex = OpaqueBase(object);
    RawMutex raw;
    RunPair(
        state, 200,
        [&] {
            tvcThreadLock lock(pMutex, true);
            benchmark::ClobberMemory();
        },
        [&] {
            pthread_mutex_lock(&raw.mutex);
            benchmark::ClobberMemory();
            pthread_mutex_unlock(&raw.mutex);
        });
}

BENCHMARK(PairLockUnlock)->Name("pair/LockUnlock");
BENCHMARK(PairTryLockUnlock)->Name("pair/TryLockUnlock");
BENCHMARK(PairScopedLock)->Name("pair/ScopedLock");

// ---- Record copies -------------------------------------------------------------------------

void PairRecordCopy(benchmark::State& state)
{
    const tvcPluginInfo& source = *g_pFixture->raw.pfnGetInfo();
    const PlainRecord& plain = g_pFixture->plain;
    RunPair(
        state, 20,
        [&] {
            tvcPluginInfo copy(source);
            benchmark::DoNotOptimize(&copy);
        },
        [&] {
            PlainRecord copy(plain);
            benchmark::DoNotOptimize(&copy);
        });
}

// A saved record by value (the server's lock and one record copy) against the server's
// lock around a plain copy.
void PairGetSafedPluginInfo(benchmark::State& state)
{
    Fixture& f = *g_pFixture;
    RunPair(
        state, 20,
        [&] {
            tvcPluginInfo info = f.server.GetSafedPluginInfo(0);
            benchmark::DoNotOptimize(&info);
        },
        [&] {
            pthread_mutex_lock(&f.rawMutex.mutex);
            PlainRecord copy(f.plain);
            pthread_mutex_unlock(&f.rawMutex.mutex);
            benchmark::DoNotOptimize(&copy);
        });
}

// A fetched record: the lock, the plug-in's tovGetInfo and one record copy.
void PairGetPluginInfo(benchmark::State& state)
{
    Fixture& f = *g_pFixture;
    RunPair(
        state, 20,
        [&] {
            tvcPluginInfo info = f.server.GetPluginInfo(0);
            benchmark::DoNotOptimize(&info);
        },
        [&] {
            pthread_mutex_lock(&f.rawMutex.mutex);
            benchmark::DoNotOptimize(f.raw.pfnGetInfo());
            PlainRecord copy(f.plain);
            pthread_mutex_unlock(&f.rawMutex.mutex);
            benchmark::DoNotOptimize(&copy);
        });
}

BENCHMARK(PairRecordCopy)->Name("pair/RecordCopy");
BENCHMARK(PairGetSafedPluginInfo)->Name("pair/GetSafedPluginInfo");
BENCHMARK(PairGetPluginInfo)->Name("pair/GetPluginInfo");

constexpr std::int32_t kRecords = 1000;

// The first GetAllPluginInfos over 1,000 plug-ins (a tovGetInfo call and a saved copy each)
// against the same calls and plain copies saved the same way by hand. The module is loaded
// 1,000 times (the loader maps it once); only the fetches are timed, the two sides in turns.
void PairFirstGetAllPluginInfos(benchmark::State& state)
{
    Fixture& f = *g_pFixture;
    struct Entry {
        tovGetInfoFunc pfnGetInfo = nullptr;
        std::unique_ptr<PlainRecord> pSaved;
    };
    std::vector<double> vecTov;
    std::vector<double> vecRaw;
    for (auto _ : state) {
        state.PauseTiming();
        auto pServer = std::make_unique<tvcPluginServer>();
        for (std::int32_t i = 0; i < kRecords; ++i)
            pServer->LoadPlugin(BMNOOP_PATH, nullptr);
        std::vector<Entry> entries(kRecords);
        for (Entry& entry : entries)
            entry.pfnGetInfo = f.raw.pfnGetInfo;
        const bool bTovFirst = vecTov.size() % 2 == 0;
        state.ResumeTiming();
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            if ((side == 0) == bTovFirst) {
                pServer->GetAllPluginInfos();
                vecTov.push_back(NanosecondsBetween(start, std::chrono::steady_clock::now()));
            } else {
                pthread_mutex_lock(&f.rawMutex.mutex);
                for (Entry& entry : entries) {
                    benchmark::DoNotOptimize(entry.pfnGetInfo());
                    if (!entry.pSaved)
                        entry.pSaved = std::make_unique<PlainRecord>(f.plain);
                }
                pthread_mutex_unlock(&f.rawMutex.mutex);
                vecRaw.push_back(NanosecondsBetween(start, std::chrono::steady_clock::now()));
            }
        }
        state.PauseTiming();
        pServer.reset();
        entries.clear();
        state.ResumeTiming();
    }
    state.counters["tov_ns"] = Median(vecTov);
    state.counters["raw_ns"] = Median(vecRaw);
}

BENCHMARK(PairFirstGetAllPluginInfos)->Name("pair/FirstGetAllPluginInfos1000")->Iterations(40);

} // namespace

namespace Bench {

namespace {
std::unique_ptr<Fixture> g_pOwnedFixture;
} // namespace

void SetUpPairs(long lThreadCalls)
{
    g_lThreadCalls = lThreadCalls;
    g_pOwnedFixture = std::make_unique<Fixture>();
    Fixture& fixture = *g_pOwnedFixture;
    fixture.server.LoadPlugin(BMNOOP_PATH, nullptr);
    fixture.server.GetAllPluginInfos();
    for (int i = 0; i < kPairThreads; ++i) {
        fixture.vecServers.push_back(std::make_unique<tvcPluginServer>());
        fixture.vecServers.back()->LoadPlugin(BMNOOP_PATH, nullptr);
        fixture.vecRawMutexes.push_back(std::make_unique<RawMutex>());
    }
    fixture.raw = OpenRaw(BMNOOP_PATH);
    fixture.plain = PlainCopyOf(*fixture.raw.pfnGetInfo());
    g_pFixture = &fixture;
}

void TearDownPairs()
{
    dlclose(g_pOwnedFixture->raw.hModule);
    g_pFixture = nullptr;
    g_pOwnedFixture.reset();
}

} // namespace Bench
