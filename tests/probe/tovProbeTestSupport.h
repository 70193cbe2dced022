// What the probe tests share: the probe of this build, record comparison, the verdicts of a folder.
#ifndef TOV_TESTS_TOVPROBETESTSUPPORT_H
#define TOV_TESTS_TOVPROBETESTSUPPORT_H

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginProbe.h>

#include "tovScratchFolder.h"

namespace TOV {
namespace Test {

inline std::string Fixture(const std::string& strName)
{
    return std::string(TOV_FIXTURE_DIR) + "/" + strName + TOV_MODULE_SUFFIX;
}

// A probe that starts the helper of this build and gives a hanging child a short time.
class tvcTestProbe : public tvcPluginProbe {
public:
    static constexpr std::int32_t kTimeoutMs = 1500;
    tvcTestProbe()
    {
        SetHelper(TOV_PROBE_HELPER_PATH);
        SetTimeout(kTimeoutMs);
    }
};

// Every field of two records, the argument descriptions of the three entry points included.
inline void ExpectSameRecord(const tvcPluginInfo& expected, const tvcPluginInfo& actual)
{
    EXPECT_EQ(expected.GetName(), actual.GetName());
    EXPECT_EQ(expected.GetVendor(), actual.GetVendor());
    EXPECT_EQ(expected.GetInfo(), actual.GetInfo());
    EXPECT_EQ(expected.GetDescription(), actual.GetDescription());
    EXPECT_EQ(expected.GetHomepage(), actual.GetHomepage());
    EXPECT_EQ(expected.GetEmail(), actual.GetEmail());
    EXPECT_EQ(expected.GetUUID(), actual.GetUUID());
    EXPECT_EQ(expected.GetMajorVersion(), actual.GetMajorVersion());
    EXPECT_EQ(expected.GetMinorVersion(), actual.GetMinorVersion());
    EXPECT_EQ(expected.GetBuildVersion(), actual.GetBuildVersion());
    EXPECT_EQ(expected.HasPublicArgs(), actual.HasPublicArgs());
    for (const tveFunction function : {tvfInitialize, tvfRun, tvfShutdown}) {
        ASSERT_EQ(expected.GetArgCount(function), actual.GetArgCount(function));
        for (std::int32_t i = 0; i < expected.GetArgCount(function); ++i) {
            EXPECT_EQ(expected.GetArgName(function, i), actual.GetArgName(function, i));
            EXPECT_EQ(expected.GetArgDescription(function, i), actual.GetArgDescription(function, i));
        }
    }
}

// One fixture's expected verdict.
struct tvsProbeCase {
    const char* pszFixture;
    tveProbeVerdict eVerdict;
    const char* pszStep;  // where the child was; null: not checked
    const char* pszCause; // the signal or exception, for a crash
    std::int64_t llCode;  // the exit code or the signal's number or exception code
    const char* pszReasonPart;
};

inline void ExpectCase(const tvsProbeCase& expected, const tvsProbeResult& result)
{
    SCOPED_TRACE(expected.pszFixture);
    EXPECT_STREQ(ProbeVerdictText(expected.eVerdict), ProbeVerdictText(result.eVerdict)) << result.strReason;
    if (expected.pszStep != nullptr) {
        EXPECT_EQ(expected.pszStep, result.strStep);
    }
    EXPECT_EQ(expected.pszCause, result.strCause);
    if (expected.eVerdict == tvpCrashed || expected.eVerdict == tvpExited) {
        EXPECT_EQ(expected.llCode, result.llCode);
    }
    EXPECT_NE(result.strReason.find(expected.pszReasonPart), std::string::npos) << result.strReason;
    EXPECT_EQ(expected.eVerdict == tvpLoaded, result.bHasRecord);
    if (result.bHasRecord) {
        EXPECT_EQ(expected.pszFixture, result.info.GetName());
        EXPECT_EQ(3, result.info.GetMinorVersion());
    }
}

// Probes a folder holding a copy of every fixture of the table, a text file and a folder with
// the module suffix, and checks each verdict and the name order.
inline void ExpectFolderVerdicts(const tvsProbeCase* pCases, std::size_t nCases)
{
    const tvcScratchFolder folder("tovProbeTest");
    for (std::size_t i = 0; i < nCases; ++i)
        folder.Copy(Fixture(pCases[i].pszFixture), pCases[i].pszFixture + std::string(TOV_MODULE_SUFFIX));
    std::ofstream(folder.Path() / (std::string("notes") + TOV_MODULE_SUFFIX)) << "not a module\n";
    std::filesystem::create_directory(folder.Path() / (std::string("folder") + TOV_MODULE_SUFFIX));

    tvcTestProbe probe;
    probe.SetParallel(4);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<tvsProbeResult> vecResults = probe.ProbeFolder(folder.Path().string(), "");
    const auto elapsed = std::chrono::steady_clock::now() - start;

    std::vector<std::string> vecNames;
    for (const tvsProbeResult& result : vecResults)
        vecNames.push_back(std::filesystem::path(result.strFile).stem().string());
    std::vector<std::string> vecExpected{"folder", "notes"};
    for (std::size_t i = 0; i < nCases; ++i)
        vecExpected.push_back(pCases[i].pszFixture);
    std::sort(vecExpected.begin(), vecExpected.end());
    ASSERT_EQ(vecExpected, vecNames);
    for (const tvsProbeResult& result : vecResults) {
        const std::string strName = std::filesystem::path(result.strFile).stem().string();
        if (strName == "folder" || strName == "notes") {
            EXPECT_EQ(tvpRefused, result.eVerdict) << strName;
            continue;
        }
        for (std::size_t i = 0; i < nCases; ++i) {
            if (strName == pCases[i].pszFixture)
                ExpectCase(pCases[i], result);
        }
    }
    // The children ran side by side: a hanging one's timeout is spent once, not per file.
    EXPECT_LT(elapsed, std::chrono::milliseconds(tvcTestProbe::kTimeoutMs * 3));
}

} // namespace Test
} // namespace TOV

#endif
