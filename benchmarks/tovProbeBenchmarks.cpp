// Checking a folder of modules in child processes against loading it in this process: the
// whole folder probed (one helper child per module, as many at once as there are processors,
// and one at a time) beside one server that loads, describes and unloads the same modules.
// The run ends with the medians of rounds that alternate the sides, and their ratio.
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

std::int64_t Probed(std::int32_t lParallel)
{
    TOV::tvcPluginProbe probe;
    probe.SetHelper(TOV_PROBE_HELPER_PATH);
    probe.SetParallel(lParallel);
    std::int64_t llLoaded = 0;
    for (const TOV::tvsProbeResult& result : probe.ProbeFolder(g_strFolder, "*.so"))
        llLoaded += result.eVerdict == TOV::tvpLoaded && result.bHasRecord ? 1 : 0;
    return llLoaded;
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

    // Side by side: each round runs all three, so that a busy moment falls on every side alike.
    std::vector<double> vecIn, vecParallel, vecSerial;
    for (int i = 0; i < iRounds; ++i) {
        vecIn.push_back(Seconds([](std::int32_t) { return InProcess(); }, 0));
        vecParallel.push_back(Seconds(Probed, 0));
        vecSerial.push_back(Seconds(Probed, 1));
    }
    TOV::tvcPluginProbe probe;
    const double in = Median(vecIn);
    std::printf("\n%d modules, %d rounds, %d children at once (medians)\n", g_iModules, iRounds,
                static_cast<int>(probe.GetParallel()));
    std::printf("| measure | time | ratio to in-process | goal |\n|---|---|---|---|\n");
    std::printf("| in process: load, describe, unload | %.2f ms | 1 | |\n", in * 1e3);
    std::printf("| probe, children in parallel | %.2f ms | %.1f | < 20 |\n", Median(vecParallel) * 1e3,
                Median(vecParallel) / in);
    std::printf("| probe, one child at a time | %.2f ms | %.1f | |\n", Median(vecSerial) * 1e3,
                Median(vecSerial) / in);
    std::error_code error;
    std::filesystem::remove_all(g_strFolder, error);
    return 0;
}
