// What the inspection of a module file costs before loading, against the loader's own cost of
// loading and releasing the same file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <platform/tovPlatform.h>

using namespace TOV;

namespace {

// A system library this process does not hold, beside the C library; empty when there is none.
std::string ForeignLibrary()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&std::printf), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    const std::string strLibc = info.dli_fname;
    const std::string strPath = strLibc.substr(0, strLibc.rfind('/')) + "/libz.so.1";
    struct stat status {};
    return stat(strPath.c_str(), &status) == 0 ? strPath : std::string();
}

void InspectFile(benchmark::State& state, const std::string& strPath)
{
    for (auto _ : state) {
        const Platform::ModuleInspection inspected = Platform::InspectModule(strPath);
        if (!inspected.bLoadable) {
            state.SkipWithError(inspected.strReason.c_str());
            break;
        }
        benchmark::DoNotOptimize(inspected.uExports);
    }
}

// dlopen as the server calls it, and dlclose: the module is mapped, relocated, its
// constructors run, and it leaves the process again.
void LoadAndRelease(benchmark::State& state, const std::string& strPath)
{
    for (auto _ : state) {
        void* hModule = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (hModule == nullptr) {
            state.SkipWithError(dlerror());
            break;
        }
        dlclose(hModule);
    }
}

void BM_InspectPlugin(benchmark::State& state)
{
    InspectFile(state, BMNOOP_PATH);
}
BENCHMARK(BM_InspectPlugin);

void BM_LoadAndReleasePlugin(benchmark::State& state)
{
    LoadAndRelease(state, BMNOOP_PATH);
}
BENCHMARK(BM_LoadAndReleasePlugin);

// The floor of any check through one descriptor: stat, open, fstat, one read of the first
// block, close, and nothing checked.
void BM_SystemCallsOnly(benchmark::State& state)
{
    unsigned char buffer[16384];
    for (auto _ : state) {
        struct stat status {};
        stat(BMNOOP_PATH, &status);
        const int fd = open(BMNOOP_PATH, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        fstat(fd, &status);
        benchmark::DoNotOptimize(pread(fd, buffer, sizeof buffer, 0));
        close(fd);
    }
}
BENCHMARK(BM_SystemCallsOnly);

// The same checks on the image in memory: the part of the cost that is not reading the file.
void BM_InspectPluginImage(benchmark::State& state)
{
    std::vector<unsigned char> bytes;
    if (std::FILE* pFile = std::fopen(BMNOOP_PATH, "rb")) {
        unsigned char buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pFile)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(pFile);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::InspectModuleImage(bytes.data(), bytes.size()).uExports);
}
BENCHMARK(BM_InspectPluginImage);

void BM_InspectForeignLibrary(benchmark::State& state)
{
    const std::string strPath = ForeignLibrary();
    if (strPath.empty()) {
        state.SkipWithError("no libz.so.1 beside the C library");
        return;
    }
    InspectFile(state, strPath);
}
BENCHMARK(BM_InspectForeignLibrary);

void BM_LoadAndReleaseForeignLibrary(benchmark::State& state)
{
    const std::string strPath = ForeignLibrary();
    if (strPath.empty()) {
        state.SkipWithError("no libz.so.1 beside the C library");
        return;
    }
    LoadAndRelease(state, strPath);
}
BENCHMARK(BM_LoadAndReleaseForeignLibrary);

} // namespace

BENCHMARK_MAIN();
