// The library's costs, each measured beside the same work done by hand in the same process:
// every "tov/NAME" runs next to a "raw/NAME", and the run ends with a table of their ratios.
//
//   tovBenchmarks [benchmark flags] [--tov-modules=N] [--tov-scale=N] [--tov-thread-calls=N]
//
// --tov-modules: how many generated modules the scan measures (1000). --tov-scale: also load
// that many generated modules into one server in a child process and report mappings, memory
// and the time of every operation at that size (0: not at all). --tov-thread-calls: the calls
// each thread makes per side in the many-thread pairs (1000000).
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <fnmatch.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <tov/tovEntryPoints.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvcThreadLock.h>
#include <tov/tvsPluginDescription.h>

using namespace TOV;

namespace {

// ---- The raw equivalents' parts ------------------------------------------------------------

// The mutex a hand-written server would use: recursive and robust, as the library's.
struct RawMutex {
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
    std::vector<std::unique_ptr<tvcPluginServer>> vecServers;  // one per thread, for the pairs with nothing shared
    std::vector<std::unique_ptr<RawMutex>> vecRawMutexes;     // the same for the raw side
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

// ---- Scanning and loading generated modules, each run in a fresh process --------------------

std::string g_strSelf;       // this program, for the child processes
std::string g_strScanFolder; // the generated modules of the scan

// Copies the module count times into a new folder under the system's temporary folder, as
// m00000.so, m00001.so, ...: separate files, so that the loader maps each one of its own.
std::string GenerateModules(const std::string& strModule, int count)
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / "tovBench.XXXXXX").string();
    if (mkdtemp(strTemplate.data()) == nullptr)
        return std::string();
    for (int i = 0; i < count; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "m%05d.so", i);
        std::filesystem::copy_file(strModule, std::filesystem::path(strTemplate) / szName);
    }
    return strTemplate;
}

// Runs this program as a child with the given arguments and returns its standard output.
std::string RunChild(const std::string& strArguments)
{
    const std::string strCommand = "'" + g_strSelf + "' " + strArguments;
    std::string strOutput;
    if (FILE* pPipe = popen(strCommand.c_str(), "r")) {
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pPipe)) > 0)
            strOutput.append(buffer, read);
        pclose(pPipe);
    }
    return strOutput;
}

// The value after "key " in a child's output, or -1.
double ChildValue(const std::string& strOutput, const std::string& strKey)
{
    std::istringstream lines(strOutput);
    std::string strLine;
    while (std::getline(lines, strLine))
        if (strLine.rfind(strKey + " ", 0) == 0)
            return std::atof(strLine.c_str() + strKey.size() + 1);
    return -1;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The layout of the loader's list of modules after a scan, without timing noise: the share (in
// per cent) of neighbouring entries whose distance in memory is the most common distance. The
// loader walks that list at every load; heap blocks allocated between two loads break the
// regular stride of its entries and slow those walks.
double EqualStridePercent()
{
    link_map* pMap = nullptr;
    void* hSelf = dlopen(nullptr, RTLD_NOW);
    if (hSelf == nullptr || dlinfo(hSelf, RTLD_DI_LINKMAP, &pMap) != 0)
        return -1;
    std::map<std::intptr_t, int> mapStrides;
    int neighbours = 0;
    for (; pMap != nullptr && pMap->l_next != nullptr; pMap = pMap->l_next, ++neighbours)
        ++mapStrides[reinterpret_cast<std::intptr_t>(pMap->l_next) - reinterpret_cast<std::intptr_t>(pMap)];
    int most = 0;
    for (const auto& stride : mapStrides)
        most = std::max(most, stride.second);
    return neighbours > 0 ? 100.0 * most / neighbours : -1;
}

// In the child: the whole folder through the server (inspection included), unloading not timed.
int ChildScanTov(const std::string& strFolder)
{
    const auto start = std::chrono::steady_clock::now();
    auto* pServer = new tvcPluginServer; // never destroyed: the process ends instead
    const std::int32_t lLoaded = pServer->LoadAllPlugins(strFolder, "*.so", nullptr);
    const double seconds = SecondsSince(start);
    std::printf("seconds %.9f\nloaded %d\nequal_strides %.1f\n", seconds, lLoaded, EqualStridePercent());
    return 0;
}

// In the child: the loop a host would write without the library.
int ChildScanRaw(const std::string& strFolder)
{
    const auto start = std::chrono::steady_clock::now();
    int loaded = 0;
    if (DIR* pDir = opendir(strFolder.c_str())) {
        tvcPluginArgs args;
        while (const dirent* pEntry = readdir(pDir)) {
            if (fnmatch("*.so", pEntry->d_name, 0) != 0)
                continue;
            const std::string strPath = strFolder + "/" + pEntry->d_name;
            void* hModule = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (hModule == nullptr)
                continue;
            auto pfnInitialize = reinterpret_cast<tovInitializeFunc>(dlsym(hModule, tovInitializeName));
            for (const char* pszName : {tovGetInfoName, tovRunName, tovShutdownName})
                benchmark::DoNotOptimize(dlsym(hModule, pszName));
            if (pfnInitialize != nullptr && pfnInitialize(&args))
                ++loaded;
        }
        closedir(pDir);
    }
    const double seconds = SecondsSince(start);
    std::printf("seconds %.9f\nloaded %d\nequal_strides %.1f\n", seconds, loaded, EqualStridePercent());
    return 0;
}

void ScanInChild(benchmark::State& state, const char* pszMode, const std::string& strFolder)
{
    for (auto _ : state) {
        const std::string strOutput =
            RunChild(std::string("--tov-child=") + pszMode + " '" + strFolder + "'");
        const double seconds = ChildValue(strOutput, "seconds");
        if (seconds < 0) {
            state.SkipWithError("the child process reported nothing");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["loaded"] = ChildValue(strOutput, "loaded");
        const double equalStrides = ChildValue(strOutput, "equal_strides");
        if (equalStrides >= 0)
            state.counters["equal_strides_pct"] = equalStrides;
    }
}

void TovScanLoad(benchmark::State& state)
{
    ScanInChild(state, "scan-tov", g_strScanFolder);
}
void RawScanLoad(benchmark::State& state)
{
    ScanInChild(state, "scan-raw", g_strScanFolder);
}

BENCHMARK(TovScanLoad)->Name("tov/ScanLoad")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RawScanLoad)->Name("raw/ScanLoad")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- Build notes ---------------------------------------------------------------------------

std::string g_strNotedFolder; // generated copies of the module whose note holds its record

// In the child: every module of the folder described from its note, none loaded ("loaded"
// counts those described).
int ChildDescribe(const std::string& strFolder)
{
    const auto start = std::chrono::steady_clock::now();
    int described = 0;
    for (const tvsPluginDescription& description : DescribePlugins(strFolder, "*.so"))
        described += description.eVerdict == tvdDescribed ? 1 : 0;
    std::printf("seconds %.9f\nloaded %d\n", SecondsSince(start), described);
    return 0;
}

// In the child: what describing took without notes: load and initialise every module of the
// folder and fetch its record.
int ChildLoadAndDescribe(const std::string& strFolder)
{
    const auto start = std::chrono::steady_clock::now();
    auto* pServer = new tvcPluginServer; // never destroyed: the process ends instead
    const std::int32_t lLoaded = pServer->LoadAllPlugins(strFolder, "*.so", nullptr);
    pServer->GetAllPluginInfos();
    std::printf("seconds %.9f\nloaded %d\n", SecondsSince(start), lLoaded);
    return 0;
}

// "tov" describes from the notes, "raw" loads, initialises and asks every plug-in.
void TovDescribe(benchmark::State& state)
{
    ScanInChild(state, "describe", g_strNotedFolder);
}
void RawDescribe(benchmark::State& state)
{
    ScanInChild(state, "load-describe", g_strNotedFolder);
}
BENCHMARK(TovDescribe)
    ->Name("tov/DescribeFromNotes")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RawDescribe)
    ->Name("raw/DescribeFromNotes")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// ---- Many modules in one server ------------------------------------------------------------

std::size_t CountMappings()
{
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    std::string strLine;
    while (std::getline(maps, strLine))
        ++count;
    return count;
}

double ResidentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    double size = 0;
    double resident = 0;
    statm >> size >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// In the child: every operation of the server on the modules of strFolder matching strPattern.
int ChildScale(const std::string& strFolder, const std::string& strPattern)
{
    auto* pServer = new tvcPluginServer;
    tvcPluginArgs args;
    const std::size_t mapsBefore = CountMappings();
    const double residentBefore = ResidentKilobytes();
    auto start = std::chrono::steady_clock::now();
    const std::int32_t lLoaded = pServer->LoadAllPlugins(strFolder, strPattern, nullptr);
    std::printf("loaded %d\nload_seconds %.6f\n", lLoaded, SecondsSince(start));
    std::printf("maps_per_module %.3f\nrss_kb_per_module %.3f\n",
                static_cast<double>(CountMappings() - mapsBefore) / lLoaded,
                (ResidentKilobytes() - residentBefore) / lLoaded);
    start = std::chrono::steady_clock::now();
    pServer->GetAllPluginInfos();
    std::printf("infos_seconds %.6f\n", SecondsSince(start));
    std::int32_t lNamed = 0;
    for (std::int32_t i = 0; i < lLoaded; ++i)
        lNamed += pServer->GetSafedPluginInfo(i).GetName() == "bmNoop" ? 1 : 0;
    std::printf("named %d\nlast_info %d\n", lNamed, pServer->GetPluginInfo(lLoaded - 1).GetMajorVersion());
    start = std::chrono::steady_clock::now();
    const std::int32_t lRan = pServer->RunAllPlugins(&args);
    std::printf("ran %d\nrun_seconds %.6f\n", lRan, SecondsSince(start));
    std::printf("unload_middle %d\n", pServer->UnloadPlugin(lLoaded / 2, nullptr) ? 1 : 0);
    start = std::chrono::steady_clock::now();
    pServer->UnloadAllPlugins(nullptr);
    std::printf("unload_seconds %.6f\nleft %d\nmaps_left %ld\n", SecondsSince(start),
                pServer->GetLoadedPlugins(),
                static_cast<long>(CountMappings()) - static_cast<long>(mapsBefore));
    return 0;
}

// In the child: the same modules loaded and released by hand in the same order, for the
// loader's own cost at that size.
int ChildScaleRaw(const std::string& strFolder)
{
    std::vector<std::string> vecNames;
    if (DIR* pDir = opendir(strFolder.c_str())) {
        while (const dirent* pEntry = readdir(pDir))
            if (fnmatch("*.so", pEntry->d_name, 0) == 0)
                vecNames.push_back(pEntry->d_name);
        closedir(pDir);
    }
    std::sort(vecNames.begin(), vecNames.end());
    std::vector<void*> vecModules;
    tvcPluginArgs args;
    auto start = std::chrono::steady_clock::now();
    for (const std::string& strName : vecNames) {
        void* hModule = dlopen((strFolder + "/" + strName).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (hModule == nullptr)
            continue;
        if (auto pfnInitialize = reinterpret_cast<tovInitializeFunc>(dlsym(hModule, tovInitializeName)))
            pfnInitialize(&args);
        vecModules.push_back(hModule);
    }
    std::printf("loaded %zu\nload_seconds %.6f\n", vecModules.size(), SecondsSince(start));
    start = std::chrono::steady_clock::now();
    for (void* hModule : vecModules) {
        if (auto pfnShutdown = reinterpret_cast<tovShutdownFunc>(dlsym(hModule, tovShutdownName)))
            pfnShutdown(&args);
        dlclose(hModule);
    }
    std::printf("unload_seconds %.6f\n", SecondsSince(start));
    return 0;
}

void ReportScale(int count)
{
    std::printf("\nMany modules in one server (vm.max_map_count: ");
    std::ifstream maxMaps("/proc/sys/vm/max_map_count");
    std::string strMax;
    maxMaps >> strMax;
    std::printf("%s), each size in a fresh process:\n", strMax.c_str());
    const std::string strFolder = GenerateModules(BMNOOP_PATH, count);
    std::printf("| modules | loaded | maps/module | RSS KiB/module | load s (raw) | GetAllPluginInfos s | "
                "RunAllPlugins s | UnloadAllPlugins s (raw) | unload us/module (raw) | records ok | runs ok "
                "| left |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // A quarter, a half and all of them, each size as a folder of links to the first copies.
    for (const int size : {count / 4, count / 2, count}) {
        const std::string strLinks = strFolder + "/links" + std::to_string(size);
        std::filesystem::create_directory(strLinks);
        for (int i = 0; i < size; ++i) {
            char szName[32];
            std::snprintf(szName, sizeof szName, "m%05d.so", i);
            std::filesystem::create_symlink(std::filesystem::path(strFolder) / szName,
                                            std::filesystem::path(strLinks) / szName);
        }
        const std::string strOutput = RunChild("--tov-child=scale '" + strLinks + "' '*.so'");
        const std::string strRaw = RunChild("--tov-child=scale-raw '" + strLinks + "'");
        const double unload = ChildValue(strOutput, "unload_seconds");
        const double unloadRaw = ChildValue(strRaw, "unload_seconds");
        const double loaded = ChildValue(strOutput, "loaded");
        const bool bRecordsOk =
            ChildValue(strOutput, "named") == loaded && ChildValue(strOutput, "last_info") == 1;
        const bool bRunsOk =
            ChildValue(strOutput, "ran") == loaded && ChildValue(strOutput, "unload_middle") == 1;
        std::printf("| %d | %.0f | %.2f | %.1f | %.2f (%.2f) | %.3f | %.4f | %.2f (%.2f) | %.0f (%.0f) | %s "
                    "| %s | %.0f |\n",
                    size, loaded, ChildValue(strOutput, "maps_per_module"),
                    ChildValue(strOutput, "rss_kb_per_module"), ChildValue(strOutput, "load_seconds"),
                    ChildValue(strRaw, "load_seconds"), ChildValue(strOutput, "infos_seconds"),
                    ChildValue(strOutput, "run_seconds"), unload, unloadRaw, unload * 1e6 / (loaded - 1),
                    unloadRaw * 1e6 / ChildValue(strRaw, "loaded"), bRecordsOk ? "yes" : "NO",
                    bRunsOk ? "yes" : "NO", ChildValue(strOutput, "left"));
        std::fflush(stdout);
    }
    std::filesystem::remove_all(strFolder);
}

// Resident memory and mappings per loaded module for each way of building the module.
void ReportModuleCost(int count)
{
    std::printf("\nCost of one loaded module (%d copies in one server, fresh process each):\n", count);
    std::printf("| module build | maps/module | RSS KiB/module |\n|---|---|---|\n");
    const std::pair<const char*, const char*> builds[] = {
        {"shared C++ run time, -z noseparate-code (now)", BMNOOP_PATH},
        {"static C++ run time, separate code (before)", BMNOOP_STATIC_PATH}};
    for (const auto& build : builds) {
        const std::string strFolder = GenerateModules(build.second, count);
        const std::string strOutput = RunChild("--tov-child=scale '" + strFolder + "' '*.so'");
        std::printf("| %s | %.2f | %.1f |\n", build.first, ChildValue(strOutput, "maps_per_module"),
                    ChildValue(strOutput, "rss_kb_per_module"));
        std::filesystem::remove_all(strFolder);
    }
}

// ---- The table of ratios -------------------------------------------------------------------

struct Goal {
    const char* pszMeasure;
    double ratio; // the most tov may cost, in times the raw equivalent; 0: no goal
};
const Goal kGoals[] = {
    {"RunPlugin", 1.2},
    {"RunPlugin/threads:16", 1.1},
    {"RunPluginOwnServer/threads:16", 1.2},
    {"LockUnlock", 1.15},
    {"TryLockUnlock", 1.2},
    {"ScopedLock", 0},
    {"RecordCopy", 1.5},
    {"GetSafedPluginInfo", 1.5},
    {"GetPluginInfo", 1.5},
    {"FirstGetAllPluginInfos1000", 1.5},
    {"ScanLoad", 1.05},
    // Describing from the notes against loading, initialising and asking every plug-in.
    {"DescribeFromNotes", 0.20},
};

// Prints as the console reporter does, keeps the time per call (for many threads: of the
// total throughput) of every pair, and prints the ratios at the end. With repetitions the
// median counts.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            const std::string& strName = run.run_name.function_name;
            const std::size_t slash = strName.find('/');
            if (slash == std::string::npos)
                continue;
            std::string strMeasure = strName.substr(slash + 1);
            if (run.threads > 1)
                strMeasure += "/threads:" + std::to_string(run.threads);
            // A median replaces the single runs it was made from.
            Entry& entry = m_mapEntries[strMeasure];
            const bool bReplace = run.run_type == Run::RT_Aggregate;
            const std::string strSide = strName.substr(0, slash);
            if (strSide == "pair") {
                const auto tov = run.counters.find("tov_ns");
                const auto raw = run.counters.find("raw_ns");
                if (tov == run.counters.end() || raw == run.counters.end())
                    continue;
                if (bReplace || entry.tov == 0) {
                    entry.tov = tov->second.value * 1e-9;
                    entry.raw = raw->second.value * 1e-9;
                }
                continue;
            }
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            double& target = strSide == "tov" ? entry.tov : entry.raw;
            if (bReplace || target == 0)
                target = seconds;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        char szLine[256];
        std::snprintf(szLine, sizeof szLine, "\nRatios on %u cores (tov / raw, side by side in this run):\n",
                      std::thread::hardware_concurrency());
        out << szLine << "| measure | tov | raw | ratio | goal |\n|---|---|---|---|---|\n";
        for (const Goal& goal : kGoals) {
            const auto it = m_mapEntries.find(goal.pszMeasure);
            if (it == m_mapEntries.end() || it->second.tov == 0 || it->second.raw == 0)
                continue;
            const double ratio = it->second.tov / it->second.raw;
            std::string strGoal = "-";
            if (goal.ratio > 0) {
                std::snprintf(szLine, sizeof szLine, "<= %.2f %s", goal.ratio,
                              ratio <= goal.ratio ? "met" : "NOT met");
                strGoal = szLine;
            }
            std::snprintf(szLine, sizeof szLine, "| %s | %s | %s | %.2f | %s |\n", goal.pszMeasure,
                          Format(it->second.tov).c_str(), Format(it->second.raw).c_str(), ratio,
                          strGoal.c_str());
            out << szLine;
        }
        out.flush();
    }

private:
    struct Entry {
        double tov = 0;
        double raw = 0;
    };

    static std::string Format(double seconds)
    {
        char szText[32];
        if (seconds >= 1e-3)
            std::snprintf(szText, sizeof szText, "%.2f ms", seconds * 1e3);
        else if (seconds >= 1e-6)
            std::snprintf(szText, sizeof szText, "%.2f us", seconds * 1e6);
        else
            std::snprintf(szText, sizeof szText, "%.1f ns", seconds * 1e9);
        return szText;
    }

    std::map<std::string, Entry> m_mapEntries;
};

// Takes "--NAME=VALUE" out of the arguments; fallback when it is not there.
std::string TakeOption(int& argc, char** argv, const char* pszName, const std::string& strFallback)
{
    const std::string strPrefix = std::string("--") + pszName + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], strPrefix.c_str(), strPrefix.size()) != 0)
            continue;
        const std::string strValue = argv[i] + strPrefix.size();
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
        return strValue;
    }
    return strFallback;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string strChild = TakeOption(argc, argv, "tov-child", "");
    if (strChild == "scan-tov" && argc == 2)
        return ChildScanTov(argv[1]);
    if (strChild == "scan-raw" && argc == 2)
        return ChildScanRaw(argv[1]);
    if (strChild == "scale" && argc == 3)
        return ChildScale(argv[1], argv[2]);
    if (strChild == "scale-raw" && argc == 2)
        return ChildScaleRaw(argv[1]);
    if (strChild == "describe" && argc == 2)
        return ChildDescribe(argv[1]);
    if (strChild == "load-describe" && argc == 2)
        return ChildLoadAndDescribe(argv[1]);
    const int modules = std::atoi(TakeOption(argc, argv, "tov-modules", "1000").c_str());
    const int scale = std::atoi(TakeOption(argc, argv, "tov-scale", "0").c_str());
    g_lThreadCalls = std::atol(TakeOption(argc, argv, "tov-thread-calls", "1000000").c_str());

    g_strSelf = std::filesystem::read_symlink("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    Fixture fixture;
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
    g_strScanFolder = GenerateModules(BMNOOP_PATH, modules);
    g_strNotedFolder = GenerateModules(BMNOTED_PATH, modules);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_strScanFolder);
    std::filesystem::remove_all(g_strNotedFolder);

    if (scale > 0) {
        ReportModuleCost(1000);
        ReportScale(scale);
    }
    dlclose(fixture.raw.hModule);
    return 0;
}
