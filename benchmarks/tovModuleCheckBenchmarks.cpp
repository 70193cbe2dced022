// What the inspection of a module file costs before loading, against the loader's own cost of
// loading and releasing the same file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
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

// A copy of the module at strPath, beside it, in which the inspection sees no note (every PT_NOTE program
// header made PT_NULL): the same bytes inspected as before modules had notes.
std::string NotelessCopy(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ElfW(Ehdr) header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        const std::size_t at = header.e_phoff + i * sizeof segment;
        std::memcpy(&segment, bytes.data() + at, sizeof segment);
        if (segment.p_type == PT_NOTE) {
            segment.p_type = PT_NULL;
            std::memcpy(bytes.data() + at, &segment, sizeof segment);
        }
    }
    // Beside the original, on the same file system.
    const std::string strCopy = strPath + ".noteless";
    std::ofstream out(strCopy, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out ? strCopy : std::string();
}

double Median(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    return vec.empty() ? 0 : vec[vec.size() / 2];
}

// The inspection of a plug-in whose build note and record note are read and bounded, against
// the same file without notes, in turns of 100 inspections each; the counters are the medians
// of the two sides per inspection and their ratio.
void BM_InspectWithNoteVsWithout(benchmark::State& state)
{
    const std::string strNoteless = NotelessCopy(BMNOTED_PATH);
    if (strNoteless.empty()) {
        state.SkipWithError("no copy without notes");
        return;
    }
    std::vector<double> vecWith;
    std::vector<double> vecWithout;
    for (auto _ : state) {
        const bool bWithFirst = vecWith.size() % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool bWith = (side == 0) == bWithFirst;
            const std::string& strPath = bWith ? std::string(BMNOTED_PATH) : strNoteless;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 100; ++i)
                benchmark::DoNotOptimize(Platform::InspectModule(strPath).Note.bFound);
            const auto ns =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
            (bWith ? vecWith : vecWithout).push_back(ns.count() / 100);
        }
    }
    unlink(strNoteless.c_str());
    state.counters["with_ns"] = Median(vecWith);
    state.counters["without_ns"] = Median(vecWithout);
    state.counters["ratio"] = Median(vecWithout) > 0 ? Median(vecWith) / Median(vecWithout) : 0;
}
BENCHMARK(BM_InspectWithNoteVsWithout)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
