// The costs a host pays per call: running a plug-in, reading records, locking, unloading.
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <tov/tovEntryPoints.h>
#include <tov/tvcPluginServer.h>

using namespace TOV;

namespace {

// The floor: calling the plug-in's tovRun directly, without any server.
void BM_DirectCall(benchmark::State& state)
{
    void* hModule = dlopen(BMNOOP_PATH, RTLD_NOW | RTLD_LOCAL);
    auto pfnRun = reinterpret_cast<tovRunFunc>(dlsym(hModule, "tovRun"));
    tvcPluginArgs args;
    for (auto _ : state)
        benchmark::DoNotOptimize(pfnRun(&args));
    dlclose(hModule);
}
BENCHMARK(BM_DirectCall);

// RunPlugin: the server's lock and one indirect call on top of the floor.
void BM_RunPlugin(benchmark::State& state)
{
    tvcPluginServer server;
    server.LoadPlugin(BMNOOP_PATH, nullptr);
    tvcPluginArgs args;
    for (auto _ : state)
        benchmark::DoNotOptimize(server.RunPlugin(0, &args));
}
BENCHMARK(BM_RunPlugin);

// A host's whole pass: fill the list, run, clear (what the workbench does per plug-in).
void BM_FillRunClear(benchmark::State& state)
{
    tvcPluginServer server;
    server.LoadPlugin(BMNOOP_PATH, nullptr);
    tvcPluginArgs args;
    char szIn[] = "text";
    char szOut[sizeof szIn] = {};
    for (auto _ : state) {
        args.SetArg(0, szIn);
        args.SetArg(1, szOut);
        benchmark::DoNotOptimize(server.RunPlugin(0, &args));
        args.Clear();
    }
}
BENCHMARK(BM_FillRunClear);

void BM_LockUnlock(benchmark::State& state)
{
    tvcMutex mutex;
    for (auto _ : state) {
        mutex.Lock();
        mutex.Unlock();
    }
}
BENCHMARK(BM_LockUnlock);

void BM_TryLockUnlock(benchmark::State& state)
{
    tvcMutex mutex;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex.TryLock());
        mutex.Unlock();
    }
}
BENCHMARK(BM_TryLockUnlock);

// A saved record by value: one record copy, with its own new lock.
void BM_GetSafedPluginInfo(benchmark::State& state)
{
    tvcPluginServer server;
    server.LoadPlugin(BMNOOP_PATH, nullptr);
    server.GetAllPluginInfos();
    for (auto _ : state)
        benchmark::DoNotOptimize(server.GetSafedPluginInfo(0).GetMajorVersion());
}
BENCHMARK(BM_GetSafedPluginInfo);

// Unloading n plug-ins with saved records; the module is mapped once, so the loader's own
// work per release is a reference count, and what grows with n is the server's.
void BM_UnloadAllPlugins(benchmark::State& state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    void* hPin = dlopen(BMNOOP_PATH, RTLD_NOW | RTLD_LOCAL); // keeps the module mapped
    for (auto _ : state) {
        state.PauseTiming();
        tvcPluginServer server;
        for (std::int32_t i = 0; i < n; ++i)
            server.LoadPlugin(BMNOOP_PATH, nullptr);
        server.GetAllPluginInfos();
        state.ResumeTiming();
        server.UnloadAllPlugins(nullptr);
    }
    state.SetComplexityN(n);
    dlclose(hPin);
}
BENCHMARK(BM_UnloadAllPlugins)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
