// The library's costs, each measured beside the same work done by hand in the same process:
// every "tov/NAME" runs next to a "raw/NAME", and the run ends with a table of their ratios.
//
//   tovBenchmarks [benchmark flags] [--tov-modules=N] [--tov-scale=N] [--tov-thread-calls=N]
//
// --tov-modules: how many generated modules the scan measures (1000). --tov-scale: also load
// that many generated modules into one server in a child process and report mappings, memory
// and the time of every operation at that size (0: not at all). --tov-thread-calls: the calls
// each thread makes per side in the many-thread pairs (1000000).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "tovBenchmarks.h"
#include "tovRatioReporter.h"

namespace {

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
    if (!strChild.empty()) {
        const int iChild = Bench::RunAsChild(strChild, argc, argv);
        if (iChild != -1)
            return iChild;
    }
    const int modules = std::atoi(TakeOption(argc, argv, "tov-modules", "1000").c_str());
    const int scale = std::atoi(TakeOption(argc, argv, "tov-scale", "0").c_str());
    const long threadCalls = std::atol(TakeOption(argc, argv, "tov-thread-calls", "1000000").c_str());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    Bench::SetUpPairs(threadCalls);
    Bench::SetUpChildRuns(modules);
    Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Bench::TearDownChildRuns();

    if (scale > 0)
        Bench::ReportAtScale(scale);
    Bench::TearDownPairs();
    return 0;
}
