// The plug-in catalog against what a host does without it, side by side in one run: describing a
// folder of noted modules into a catalog against loading and asking every module
// (LoadAllPlugins + GetAllPluginInfos) and against describing it (DescribePlugins), and the
// first Acquire of one entry against one LoadPlugin of the same file. Every sample is a fresh
// process of this program, the sides interleaved; the table gives the medians and their ratios.
//
//   tovCatalogBenchmarks [--tov-sizes=N,N,...] [--tov-samples=N]
//
// --tov-sizes: the folder sizes (1000,10000); --tov-samples: fresh processes per side and size (5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <tov/tvcPluginCatalog.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvsPluginDescription.h>

#include "tovBenchChildProcess.h"

using namespace TOV;
using namespace Bench;

namespace {

// ---- In the child: one side, timed, then "seconds S" and "count N" -------------------------

int Report(std::chrono::steady_clock::time_point start, long lCount)
{
    const double seconds = SecondsSince(start);
    std::printf("seconds %.9f\ncount %ld\n", seconds, lCount);
    return 0;
}

int ChildSide(const std::string& strSide, const std::string& strFolder)
{
    // Never destroyed: the process ends instead, as a host's would after its work.
    auto* pServer = new tvcPluginServer;
    if (strSide == "catalog") {
        auto* pCatalog = new tvcPluginCatalog(*pServer);
        const auto start = std::chrono::steady_clock::now();
        pCatalog->Describe(strFolder, "*.so");
        const double seconds = SecondsSince(start);
        long lDescribed = 0;
        for (const tvsCatalogEntry& entry : pCatalog->GetEntries())
            lDescribed += entry.eVerdict == tvkDescribed ? 1 : 0;
        std::printf("seconds %.9f\ncount %ld\n", seconds, lDescribed);
        return 0;
    }
    if (strSide == "load-all") {
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t lLoaded = pServer->LoadAllPlugins(strFolder, "*.so", nullptr);
        pServer->GetAllPluginInfos();
        return Report(start, lLoaded);
    }
    if (strSide == "describe") {
        const auto start = std::chrono::steady_clock::now();
        long lDescribed = 0;
        for (const tvsPluginDescription& description : DescribePlugins(strFolder, "*.so"))
            lDescribed += description.eVerdict == tvdDescribed ? 1 : 0;
        return Report(start, lDescribed);
    }
    // One module of the folder, the first one: its first Acquire from a catalog of the whole
    // folder, or LoadPlugin of the same file, each after the whole folder was read once.
    const std::string strFile = strFolder + "/m00000.so";
    if (strSide == "acquire") {
        auto* pCatalog = new tvcPluginCatalog(*pServer);
        pCatalog->Describe(strFolder, "*.so");
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t lIndex = pCatalog->Acquire(strFile);
        return Report(start, lIndex >= 0 ? 1 : 0);
    }
    // The same LoadPlugin in a process that holds a described catalog, as the acquiring side
    // does: what Acquire adds to the load itself.
    if (strSide == "catalog-load-one") {
        auto* pCatalog = new tvcPluginCatalog(*pServer);
        pCatalog->Describe(strFolder, "*.so");
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t lResult = pServer->LoadPlugin(strFile, nullptr);
        return Report(start, lResult == tvrReady ? 1 : 0);
    }
    if (strSide == "load-one") {
        // The same listing and descriptions made first, so that both sides find the same caches.
        const std::vector<tvsPluginDescription> vecDescribed = DescribePlugins(strFolder, "*.so");
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t lResult = pServer->LoadPlugin(strFile, nullptr);
        return Report(start, lResult == tvrReady && !vecDescribed.empty() ? 1 : 0);
    }
    return 2;
}

// ---- In the parent -------------------------------------------------------------------------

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

double Median(std::vector<double> vecValues)
{
    if (vecValues.empty())
        return -1;
    std::sort(vecValues.begin(), vecValues.end());
    const std::size_t n = vecValues.size();
    return n % 2 == 1 ? vecValues[n / 2] : (vecValues[n / 2 - 1] + vecValues[n / 2]) / 2;
}

struct tvsSide {
    const char* pszSide;
    const char* pszWhat;
    std::vector<double> vecSeconds;
    bool bCountOk = true;
};

const char* Verdict(double ratio, double goal)
{
    return ratio <= goal ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--tov-child") == 0) {
        // A side's server and catalog are left to the system, as its timing leaves their
        // teardown out: no exit handler (a leak checker's among them) looks at them.
        const int iResult = ChildSide(argv[2], argv[3]);
        std::fflush(stdout);
        std::_Exit(iResult);
    }
    std::string strSizes = "1000,10000";
    int samples = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tov-sizes=", 12) == 0)
            strSizes = argv[i] + 12;
        else if (std::strncmp(argv[i], "--tov-samples=", 14) == 0)
            samples = std::max(1, std::atoi(argv[i] + 14));
    }
    std::printf("| modules | side | median ms | against | ratio | goal |\n|---|---|---|---|---|---|\n");
    int broken = 0;
    for (const int size : SizesOf(strSizes)) {
        const std::string strFolder = GenerateModules(BMNOTED_PATH, size);
        if (strFolder.empty()) {
            std::printf("cannot make a folder of %d modules\n", size);
            return 1;
        }
        std::vector<tvsSide> vecSides = {{"catalog", "tvcPluginCatalog::Describe", {}},
                                         {"load-all", "LoadAllPlugins + GetAllPluginInfos", {}},
                                         {"describe", "DescribePlugins", {}},
                                         {"acquire", "first Acquire of one entry", {}},
                                         {"load-one", "one LoadPlugin", {}},
                                         {"catalog-load-one", "one LoadPlugin beside a catalog", {}}};
        // Interleaved: every round runs each side once, so a busy moment falls on all alike.
        for (int round = 0; round < samples; ++round) {
            for (tvsSide& side : vecSides) {
                const std::string strOutput =
                    RunChild(std::string("--tov-child ") + side.pszSide + " '" + strFolder + "'");
                side.vecSeconds.push_back(ChildValue(strOutput, "seconds"));
                const double count = ChildValue(strOutput, "count");
                const bool bOne = std::strstr(side.pszSide, "acquire") != nullptr || std::strstr(side.pszSide, "load-one") != nullptr;
                side.bCountOk = side.bCountOk && count == (bOne ? 1 : size);
            }
        }
        const double catalog = Median(vecSides[0].vecSeconds);
        const double loadAll = Median(vecSides[1].vecSeconds);
        const double describe = Median(vecSides[2].vecSeconds);
        const double acquire = Median(vecSides[3].vecSeconds);
        const double loadOne = Median(vecSides[4].vecSeconds);
        const double loadBeside = Median(vecSides[5].vecSeconds);
        struct tvsRow {
            const tvsSide& side;
            double value;
            const tvsSide* pAgainst;
            double against;
            double goal;
        };
        const tvsRow rows[] = {{vecSides[0], catalog, &vecSides[1], loadAll, 0.15},
                               {vecSides[0], catalog, &vecSides[2], describe, 1.2},
                               {vecSides[3], acquire, &vecSides[4], loadOne, 1.1},
                               {vecSides[3], acquire, &vecSides[5], loadBeside, 1.1}};
        for (const tvsRow& row : rows) {
            const double ratio = row.value / row.against;
            std::printf("| %d | %s | %.3f | %s (%.3f ms) | %.3f | <= %.2f %s |\n", size, row.side.pszWhat,
                        row.value * 1e3, row.pAgainst->pszWhat, row.against * 1e3, ratio, row.goal,
                        Verdict(ratio, row.goal));
        }
        for (const tvsSide& side : vecSides) {
            broken += side.bCountOk ? 0 : 1;
            if (!side.bCountOk)
                std::printf("WARNING: %s did not handle every module of %d\n", side.pszWhat, size);
        }
        std::fflush(stdout);
        std::filesystem::remove_all(strFolder);
    }
    return broken == 0 ? 0 : 3;
}
