// The runs in child processes, each in a fresh process of this program: describing generated
// modules from their build notes, and one server with many modules (mappings, memory and every
// operation).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include <tov/tovEntryPoints.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvsPluginDescription.h>

#include "tovBenchChildProcess.h"
#include "tovBenchmarks.h"

using namespace TOV;
using namespace Bench;

namespace {

// ---- Child runs timed as benchmarks ------------------------------------------------------

// Runs the child's job pszMode on strFolder once per iteration and takes the time it reports.
void TimeInChild(benchmark::State& state, const char* pszMode, const std::string& strFolder)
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
    }
}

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
    TimeInChild(state, "describe", g_strNotedFolder);
}
void RawDescribe(benchmark::State& state)
{
    TimeInChild(state, "load-describe", g_strNotedFolder);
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

// Every operation of one server with count modules, in a fresh process: that all of them work
// at that size, and what the modules cost in mappings and memory. The scan and unloading
// against the loader alone are the scan table's (tovBenchScanScale.cpp).
void ReportScale(int count)
{
    std::ifstream maxMaps("/proc/sys/vm/max_map_count");
    std::string strMax;
    maxMaps >> strMax;
    std::printf("\nEvery operation of one server with %d modules (fresh process, vm.max_map_count %s):\n", count,
                strMax.c_str());
    const std::string strFolder = GenerateModules(BMNOOP_PATH, count);
    std::printf("| loaded | maps/module | RSS KiB/module | load s | GetAllPluginInfos s | RunAllPlugins s | "
                "UnloadAllPlugins s | records ok | runs ok | left |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    const std::string strOutput = RunChild("--tov-child=scale '" + strFolder + "' '*.so'");
    const double loaded = ChildValue(strOutput, "loaded");
    const bool bRecordsOk = ChildValue(strOutput, "named") == loaded && ChildValue(strOutput, "last_info") == 1;
    const bool bRunsOk = ChildValue(strOutput, "ran") == loaded && ChildValue(strOutput, "unload_middle") == 1;
    std::printf("| %.0f | %.2f | %.1f | %.2f | %.3f | %.4f | %.2f | %s | %s | %.0f |\n", loaded,
                ChildValue(strOutput, "maps_per_module"), ChildValue(strOutput, "rss_kb_per_module"),
                ChildValue(strOutput, "load_seconds"), ChildValue(strOutput, "infos_seconds"),
                ChildValue(strOutput, "run_seconds"), ChildValue(strOutput, "unload_seconds"),
                bRecordsOk ? "yes" : "NO", bRunsOk ? "yes" : "NO", ChildValue(strOutput, "left"));
    std::fflush(stdout);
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
    if (strMode == "scale" && argc == 3)
        return ChildScale(argv[1], argv[2]);
    if (strMode == "describe" && argc == 2)
        return ChildDescribe(argv[1]);
    if (strMode == "load-describe" && argc == 2)
        return ChildLoadAndDescribe(argv[1]);
    return -1;
}

void SetUpChildRuns(int nModules)
{
    g_strNotedFolder = GenerateModules(BMNOTED_PATH, nModules);
}

void TearDownChildRuns()
{
    std::filesystem::remove_all(g_strNotedFolder);
}

void ReportAtScale(int nScale)
{
    ReportModuleCost(1000);
    ReportScale(nScale);
}

} // namespace Bench
