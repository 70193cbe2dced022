// Signed modules: a scan of a folder of signed copies with the policy require against the same
// scan with it off, the first time (every file hashed and verified) and again (the remembered
// checks), and the check of one file per megabyte of module. Run with
// --benchmark_enable_random_interleaving=true so that the sides alternate.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <tov/tvcPluginServer.h>

#include "sign/tovSignatureCheck.h"
#include "tovLoadGate.h"

namespace fs = std::filesystem;
using namespace TOV;

namespace {

int g_nModules = 1000;

// The scratch folder of the run: signed copies, the trusted key, and the large modules.
struct tvsFolder {
    fs::path pathRoot;
    fs::path pathModules;
    std::string strKey;
};

const tvsFolder& Folder()
{
    static const tvsFolder s_Folder = [] {
        tvsFolder folder;
        char szTemplate[] = "/tmp/tovSignBenchXXXXXX";
        folder.pathRoot = mkdtemp(szTemplate);
        folder.pathModules = folder.pathRoot / "modules";
        fs::create_directories(folder.pathModules);
        fs::permissions(folder.pathRoot, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
        for (int i = 0; i < g_nModules; ++i)
            fs::copy_file(BMSIGNED_PATH, folder.pathModules / ("bmSigned" + std::to_string(i) + ".so"));
        folder.strKey = BMSIGN_PUBLIC_KEY;
        return folder;
    }();
    return s_Folder;
}

struct tvsCleanup {
    ~tvsCleanup()
    {
        std::error_code error;
        if (!Folder().pathRoot.empty())
            fs::remove_all(Folder().pathRoot, error);
    }
};

// One scan of the folder, its unloading untimed; bFirst forgets the remembered checks first.
void Scan(benchmark::State& state, tveSignaturePolicy ePolicy, bool bFirst)
{
    tvcPluginServer server;
    server.SetTrustedKeys({Folder().strKey});
    server.SetSignaturePolicy(ePolicy);
    const std::string strFolder = Folder().pathModules.string();
    // A rescan follows a scan that checked every file.
    if (!bFirst) {
        server.LoadAllPlugins(strFolder, "*.so", nullptr);
        server.UnloadAllPlugins(nullptr);
    }
    for (auto _ : state) {
        if (bFirst) {
            state.PauseTiming();
            Sign::ForgetCheckedFiles();
            state.ResumeTiming();
        }
        const std::int32_t lLoaded = server.LoadAllPlugins(strFolder, "*.so", nullptr);
        state.PauseTiming();
        if (lLoaded != g_nModules)
            state.SkipWithError(("loaded " + std::to_string(lLoaded) + ": " + server.GetLastReason()).c_str());
        server.UnloadAllPlugins(nullptr);
        state.ResumeTiming();
    }
    state.counters["modules"] = g_nModules;
}

void BM_ScanFirstOff(benchmark::State& state)
{
    Scan(state, tvgOff, true);
}
void BM_ScanFirstRequire(benchmark::State& state)
{
    Scan(state, tvgRequire, true);
}
void BM_RescanOff(benchmark::State& state)
{
    Scan(state, tvgOff, false);
}
void BM_RescanRequire(benchmark::State& state)
{
    Scan(state, tvgRequire, false);
}
BENCHMARK(BM_ScanFirstOff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanFirstRequire)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RescanOff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RescanRequire)->Unit(benchmark::kMillisecond)->UseRealTime();

// The signed module with iMegabytes of zeros appended before a new signature, made by tovSign.
std::string LargeModule(int iMegabytes)
{
    const fs::path path = Folder().pathRoot / ("large" + std::to_string(iMegabytes) + ".so");
    if (!fs::exists(path)) {
        fs::copy_file(BMUNSIGNED_PATH, path);
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(static_cast<std::size_t>(iMegabytes) << 20, '\0');
        const std::string strCommand =
            std::string(TOV_SIGN_PROGRAM) + " --key " + BMSIGN_PRIVATE_KEY + " " + path.string();
        if (std::system(strCommand.c_str()) != 0)
            return std::string();
    }
    return path.string();
}

// The gate's answer on one file: with require, the file hashed and verified every time.
void BM_CheckPerMegabyte(benchmark::State& state)
{
    const std::string strFile = LargeModule(static_cast<int>(state.range(0)));
    Sign::tvsTrust trust = Sign::TrustFor(state.range(1) != 0 ? tvgRequire : tvgOff, nullptr);
    trust.pKeys = Sign::tvcKeyRing::Read({Folder().strKey});
    for (auto _ : state) {
        Sign::ForgetCheckedFiles();
        const Gate::tvsVerdict verdict = Gate::Examine(strFile, false, nullptr, &trust);
        if (!verdict.MayLoad())
            state.SkipWithError(verdict.strReason.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(fs::file_size(strFile)));
}
BENCHMARK(BM_CheckPerMegabyte)
    ->ArgsProduct({{0, 1, 16}, {0, 1}})
    ->ArgNames({"MB", "require"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> vecArgs;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tov-modules=", 14) == 0)
            g_nModules = std::atoi(argv[i] + 14);
        else
            vecArgs.push_back(argv[i]);
    }
    int nArgs = static_cast<int>(vecArgs.size());
    benchmark::Initialize(&nArgs, vecArgs.data());
    tvsCleanup cleanup;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
