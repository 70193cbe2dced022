// Checking a folder of modules in child processes against loading it in this process: the
// whole folder probed (helpers forking a sandboxed child per module, as many at once as there
// are processors; without the sandbox; one at a time) beside one server that loads, describes
// and unloads the same modules, and a second probe of the unchanged folder (its results
// remembered) beside describing the folder from its files. The run ends with the medians of
// rounds that alternate the sides, and their ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <tov/tvcPluginProbe.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvsPluginDescription.h>

#include "tovBenchChildProcess.h"

namespace {

std::string g_strFolder; // the generated modules
int g_iModules = 100;

// What a host does to learn the same: load, read every record, unload.
std::int64_t InProcess()
{
    TOV::tvcPluginServer server;
    const std::int32_t lLoaded = server.LoadAllPlugins(g_strFolder, "*.so", nullptr);
    server.GetAllPluginInfos();
    server.UnloadAllPlugins(nullptr);
    return lLoaded;
}

std::string g_strStateFile; // the remembered results of the remembering side

enum eProbe { kSandboxed = 0, kUnsandboxed = 1, kRemembered = 2 };

std::int64_t ProbedAs(std::int32_t lParallel, eProbe eHow)
{
    TOV::tvcPluginProbe probe;
    probe.SetHelper(TOV_PROBE_HELPER_PATH);
    probe.SetParallel(lParallel);
    probe.SetSandbox(eHow != kUnsandboxed);
    if (eHow == kRemembered)
        probe.SetStateFile(g_strStateFile);
    std::int64_t llLoaded = 0;
    for (const TOV::tvsProbeResult& result : probe.ProbeFolder(g_strFolder, "*.so"))
        llLoaded += result.eVerdict == TOV::tvpLoaded && result.bHasRecord ? 1 : 0;
    return llLoaded;
}

std::int64_t Probed(std::int32_t lParallel)
{
    return ProbedAs(lParallel, kSandboxed);
}

// What describing the folder from the modules' files gives without running any of them.
std::int64_t Described()
{
    std::int64_t llDescribed = 0;
    for (const TOV::tvsPluginDescription& described : TOV::DescribePlugins(g_strFolder, "*.so"))
        llDescribed += described.eVerdict != TOV::tvdRefused ? 1 : 0;
    return llDescribed;
}

void Check(benchmark::State& state, std::int64_t llLoaded)
{
    if (llLoaded != g_iModules)
        state.SkipWithError("not every module was loaded");
}

void InProcessFolder(benchmark::State& state)
{
    for (auto _ : state)
        Check(state, InProcess());
}
void ProbedFolderParallel(benchmark::State& state)
{
    for (auto _ : state)
        Check(state, Probed(0));
}
void ProbedFolderOneAtATime(benchmark::State& state)
{
    for (auto _ : state)
        Check(state, Probed(1));
}

BENCHMARK(InProcessFolder)->Name("inProcess/LoadDescribeUnload")->Unit(benchmark::kMillisecond);
BENCHMARK(ProbedFolderParallel)->Name("probe/Folder/parallel")->Unit(benchmark::kMillisecond);
BENCHMARK(ProbedFolderOneAtATime)->Name("probe/Folder/oneAtATime")->Unit(benchmark::kMillisecond);

double Seconds(std::int64_t (*pfn)(std::int32_t), std::int32_t lArg)
{
    const auto start = std::chrono::steady_clock::now();
    pfn(lArg);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    return vec[vec.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int iRounds = 9;
    std::vector<char*> vecArgs;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tov-modules=", 14) == 0)
            g_iModules = std::max(1, std::atoi(argv[i] + 14));
        else if (std::strncmp(argv[i], "--tov-rounds=", 13) == 0)
            iRounds = std::max(1, std::atoi(argv[i] + 13));
        else
            vecArgs.push_back(argv[i]);
    }
    g_strFolder = Bench::GenerateModules(BMNOOP_PATH, g_iModules);
    if (g_strFolder.empty())
        return 1;
    int iArgs = static_cast<int>(vecArgs.size());
    benchmark::Initialize(&iArgs, vecArgs.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Side by side: each round runs every side, so that a busy moment falls on every side alike.
    g_strStateFile = g_strFolder + "-state/probe-results";
    ProbedAs(0, kRemembered); // remembers the folder for the remembering side
    std::vector<double> vecIn, vecParallel, vecBare, vecSerial, vecRemembered, vecDescribed;
    for (int i = 0; i < iRounds; ++i) {
        vecIn.push_back(Seconds([](std::int32_t) { return InProcess(); }, 0));
        vecParallel.push_back(Seconds(Probed, 0));
        vecBare.push_back(Seconds([](std::int32_t l) { return ProbedAs(l, kUnsandboxed); }, 0));
        vecSerial.push_back(Seconds(Probed, 1));
        vecRemembered.push_back(Seconds([](std::int32_t l) { return ProbedAs(l, kRemembered); }, 0));
        vecDescribed.push_back(Seconds([](std::int32_t) { return Described(); }, 0));
    }
    TOV::tvcPluginProbe probe;
    const double in = Median(vecIn);
    const double described = Median(vecDescribed);
    std::printf("\n%d modules, %d rounds, %d children at once (medians)\n", g_iModules, iRounds,
                static_cast<int>(probe.GetParallel()));
    std::printf("| measure | time | ratio | goal |\n|---|---|---|---|\n");
    std::printf("| in process: load, describe, unload | %.2f ms | 1 | |\n", in * 1e3);
    std::printf("| probe, children in parallel, sandboxed | %.2f ms | %.2f to in process | <= 2 |\n",
                Median(vecParallel) * 1e3, Median(vecParallel) / in);
    std::printf("| probe, children in parallel, no sandbox | %.2f ms | sandboxed %.2f to this | <= 1.15 |\n",
                Median(vecBare) * 1e3, Median(vecParallel) / Median(vecBare));
    std::printf("| probe, one child at a time | %.2f ms | %.2f to in process | |\n", Median(vecSerial) * 1e3,
                Median(vecSerial) / in);
    std::printf("| DescribePlugins of the folder | %.2f ms | 1 | |\n", described * 1e3);
    std::printf("| second probe, results remembered | %.2f ms | %.2f to DescribePlugins | <= 1.2 |\n",
                Median(vecRemembered) * 1e3, Median(vecRemembered) / described);
    std::error_code error;
    std::filesystem::remove_all(g_strFolder, error);
    std::filesystem::remove_all(g_strFolder + "-state", error);
    return 0;
}
