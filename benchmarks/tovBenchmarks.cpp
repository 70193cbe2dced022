// The library's costs, each measured beside the same work done by hand in the same process:
// every "tov/NAME" runs next to a "raw/NAME", and the run ends with a table of their ratios.
//
//   tovBenchmarks [benchmark flags] [--tov-modules=N] [--tov-scale=N] [--tov-thread-calls=N]
//                 [--tov-scan-sizes=N,N,...] [--tov-scan-samples=N,N,...] [--tov-scan-data=FILE]
//                 [--tov-scan-module=FILE] [--tov-scan-plain-data=FILE]
//
// --tov-modules: how many generated modules describing measures (1000). --tov-scale: also load
// that many generated modules into one server in a child process and report mappings, memory
// and the time of every operation at that size (0: not at all). --tov-thread-calls: the calls
// each thread makes per side in the many-thread pairs (1000000). --tov-scan-sizes: the sizes of
// the scan table against the raw loader loop and Qt's loader (none: no table);
// --tov-scan-samples: fresh processes per side and size (3), or one number per size (the last
// for the sizes beyond the list); --tov-scan-data: the file that gets each side's cost per
// module, for the picture; --tov-scan-module: another module to copy for the table than the
// program's own (then without Qt's side); --tov-scan-plain-data: a second table after the first,
// on the plain no-op module (no Qt in it), its costs written to that file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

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

// "1000,5000" as numbers; what is not a positive number is left out.
std::vector<int> SizesOf(const std::string& strList)
{
    std::vector<int> vecSizes;
    std::istringstream items(strList);
    std::string strItem;
    while (std::getline(items, strItem, ','))
        if (const int size = std::atoi(strItem.c_str()); size > 0)
            vecSizes.push_back(size);
    return vecSizes;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string strChild = TakeOption(argc, argv, "tov-child", "");
    if (!strChild.empty()) {
        for (auto* pfnRun : {Bench::RunAsChild, Bench::RunScanChild})
            if (const int iChild = pfnRun(strChild, argc, argv); iChild != -1)
                return iChild;
    }
    const int modules = std::atoi(TakeOption(argc, argv, "tov-modules", "1000").c_str());
    const int scale = std::atoi(TakeOption(argc, argv, "tov-scale", "0").c_str());
    const long threadCalls = std::atol(TakeOption(argc, argv, "tov-thread-calls", "1000000").c_str());
    const std::vector<int> vecScanSizes = SizesOf(TakeOption(argc, argv, "tov-scan-sizes", ""));
    const std::vector<int> vecScanSamples = SizesOf(TakeOption(argc, argv, "tov-scan-samples", "3"));
    const std::string strScanData = TakeOption(argc, argv, "tov-scan-data", "");
    const std::string strScanModule = TakeOption(argc, argv, "tov-scan-module", "");
    const std::string strPlainData = TakeOption(argc, argv, "tov-scan-plain-data", "");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    Bench::SetUpPairs(threadCalls);
    Bench::SetUpChildRuns(modules);
    Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Bench::TearDownChildRuns();

    Bench::ReportScanScale(vecScanSizes, vecScanSamples, strScanData, strScanModule);
    if (!strPlainData.empty())
        Bench::ReportScanScale(vecScanSizes, vecScanSamples, strPlainData, Bench::PlainModule());
    if (scale > 0)
        Bench::ReportAtScale(scale);
    Bench::TearDownPairs();
    return 0;
}
