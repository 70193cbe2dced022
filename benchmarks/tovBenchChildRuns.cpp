// The runs in child processes, each in a fresh process of this program: scanning and loading
// generated modules (tov/ScanLoad beside raw/ScanLoad), describing them from their build notes,
// and one server with many modules (mappings, memory and the time of every operation).
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <tov/tovEntryPoints.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvsPluginDescription.h>

#include "tovBenchmarks.h"

using namespace TOV;

namespace {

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

} // namespace

namespace Bench {

int RunAsChild(const std::string& strMode, int argc, char** argv)
{
    if (strMode == "scan-tov" && argc == 2)
        return ChildScanTov(argv[1]);
    if (strMode == "scan-raw" && argc == 2)
        return ChildScanRaw(argv[1]);
    if (strMode == "scale" && argc == 3)
        return ChildScale(argv[1], argv[2]);
    if (strMode == "scale-raw" && argc == 2)
        return ChildScaleRaw(argv[1]);
    if (strMode == "describe" && argc == 2)
        return ChildDescribe(argv[1]);
    if (strMode == "load-describe" && argc == 2)
        return ChildLoadAndDescribe(argv[1]);
    return -1;
}

void SetUpChildRuns(int nModules)
{
    g_strSelf = std::filesystem::read_symlink("/proc/self/exe").string();
    g_strScanFolder = GenerateModules(BMNOOP_PATH, nModules);
    g_strNotedFolder = GenerateModules(BMNOTED_PATH, nModules);
}

void TearDownChildRuns()
{
    std::filesystem::remove_all(g_strScanFolder);
    std::filesystem::remove_all(g_strNotedFolder);
}

void ReportAtScale(int nScale)
{
    ReportModuleCost(1000);
    ReportScale(nScale);
}

} // namespace Bench
