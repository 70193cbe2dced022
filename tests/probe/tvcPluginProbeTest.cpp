// Probes in child processes: every way a child can fail gives its own verdict, the parent
// survives each, a folder probe returns them all, and the examples' records come back whole.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginProbe.h>
#include <tov/tvcPluginServer.h>

namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& strName)
{
    return std::string(TOV_FIXTURE_DIR) + "/" + strName + TOV_MODULE_SUFFIX;
}

// A probe that starts the helper of this build and gives a hanging child a short time.
class tvcTestProbe : public TOV::tvcPluginProbe {
public:
    tvcTestProbe()
    {
        SetHelper(TOV_PROBE_HELPER_PATH);
        SetTimeout(1500);
    }
};

// Every field of two records, the argument descriptions of the three entry points included.
void ExpectSameRecord(const TOV::tvcPluginInfo& expected, const TOV::tvcPluginInfo& actual)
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
    for (const TOV::tveFunction function : {TOV::tvfInitialize, TOV::tvfRun, TOV::tvfShutdown}) {
        ASSERT_EQ(expected.GetArgCount(function), actual.GetArgCount(function));
        for (std::int32_t i = 0; i < expected.GetArgCount(function); ++i) {
            EXPECT_EQ(expected.GetArgName(function, i), actual.GetArgName(function, i));
            EXPECT_EQ(expected.GetArgDescription(function, i), actual.GetArgDescription(function, i));
        }
    }
}

struct tvsCase {
    const char* pszFixture;
    TOV::tveProbeVerdict eVerdict;
    const char* pszStep;  // where the child was; null: not checked
    const char* pszCause; // the signal, for a crash
    std::int64_t llCode;  // the exit code, for an exit
    const char* pszReasonPart;
};

const tvsCase g_aCases[] = {
    {"fxWellBehaved", TOV::tvpLoaded, nullptr, "", 0, ""},
    {"fxConstructorCrashes", TOV::tvpCrashed, "loading", "SIGSEGV", 11, "crashed with SIGSEGV while loading"},
    {"fxInitAborts", TOV::tvpCrashed, "tovInitialize", "SIGABRT", 6, "crashed with SIGABRT in tovInitialize"},
    {"fxInitExits", TOV::tvpExited, "tovInitialize", "", 7, "ended with exit code 7 in tovInitialize"},
    {"fxInitLoops", TOV::tvpHung, "tovInitialize", "", 0,
     "no answer within 1500 ms in tovInitialize; killed"},
    {"fxInitPrints", TOV::tvpLoaded, nullptr, "", 0, ""},
    {"fxGetInfoCrashes", TOV::tvpCrashed, "tovGetInfo", "SIGSEGV", 11, "in tovGetInfo"},
    {"fxShutdownCrashes", TOV::tvpCrashed, "tovShutdown", "SIGSEGV", 11, "in tovShutdown"},
    {"fxClosesChannel", TOV::tvpUnreadable, "loading", "", 120, "channel was closed under it while loading"},
    {"fxForgesAnswer", TOV::tvpUnreadable, "loading", "", 0, "line 3 is not understood"},
    {"fxFloodsChannel", TOV::tvpUnreadable, nullptr, "", 0, "more than 1048576 bytes"},
};

void ExpectCase(const tvsCase& expected, const TOV::tvsProbeResult& result)
{
    SCOPED_TRACE(expected.pszFixture);
    EXPECT_STREQ(TOV::ProbeVerdictText(expected.eVerdict), TOV::ProbeVerdictText(result.eVerdict))
        << result.strReason;
    if (expected.pszStep != nullptr) {
        EXPECT_EQ(expected.pszStep, result.strStep);
    }
    EXPECT_EQ(expected.pszCause, result.strCause);
    if (expected.eVerdict == TOV::tvpCrashed || expected.eVerdict == TOV::tvpExited) {
        EXPECT_EQ(expected.llCode, result.llCode);
    }
    EXPECT_NE(result.strReason.find(expected.pszReasonPart), std::string::npos) << result.strReason;
    EXPECT_EQ(expected.eVerdict == TOV::tvpLoaded, result.bHasRecord);
    if (result.bHasRecord) {
        EXPECT_EQ(expected.pszFixture, result.info.GetName());
        EXPECT_EQ(3, result.info.GetMinorVersion());
    }
}

class tvcScratchFolder {
public:
    tvcScratchFolder()
    {
        m_path = fs::temp_directory_path() / ("tovProbeTest." + std::to_string(std::random_device()()));
        fs::create_directories(m_path);
    }
    ~tvcScratchFolder()
    {
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    tvcScratchFolder(const tvcScratchFolder&) = delete;
    tvcScratchFolder& operator=(const tvcScratchFolder&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

} // namespace

TEST(tvcPluginProbeTest, EachFixtureGetsItsOwnVerdict)
{
    tvcTestProbe probe;
    for (const tvsCase& expected : g_aCases)
        ExpectCase(expected, probe.ProbeFile(Fixture(expected.pszFixture)));
}

TEST(tvcPluginProbeTest, AFolderProbeReturnsEveryVerdictInNameOrder)
{
    tvcScratchFolder folder;
    for (const tvsCase& expected : g_aCases)
        fs::copy_file(Fixture(expected.pszFixture),
                      folder.Path() / (std::string(expected.pszFixture) + TOV_MODULE_SUFFIX));
    std::ofstream(folder.Path() / (std::string("notes") + TOV_MODULE_SUFFIX)) << "not a module\n";
    fs::create_directory(folder.Path() / (std::string("folder") + TOV_MODULE_SUFFIX));

    tvcTestProbe probe;
    probe.SetParallel(4);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<TOV::tvsProbeResult> vecResults = probe.ProbeFolder(folder.Path().string(), "");
    const auto elapsed = std::chrono::steady_clock::now() - start;

    std::vector<std::string> vecNames;
    for (const TOV::tvsProbeResult& result : vecResults)
        vecNames.push_back(fs::path(result.strFile).stem().string());
    std::vector<std::string> vecExpected{"folder", "notes"};
    for (const tvsCase& expected : g_aCases)
        vecExpected.push_back(expected.pszFixture);
    std::sort(vecExpected.begin(), vecExpected.end());
    ASSERT_EQ(vecExpected, vecNames);
    for (const TOV::tvsProbeResult& result : vecResults) {
        const std::string strName = fs::path(result.strFile).stem().string();
        if (strName == "folder" || strName == "notes") {
            EXPECT_EQ(TOV::tvpRefused, result.eVerdict) << strName;
            continue;
        }
        for (const tvsCase& expected : g_aCases) {
            if (strName == expected.pszFixture)
                ExpectCase(expected, result);
        }
    }
    // The children ran side by side: the hanging one's timeout is spent once, not per file.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500 * 3));
}

TEST(tvcPluginProbeTest, TheExamplesRecordsAreThoseLoadingGives)
{
    tvcTestProbe probe;
    const std::vector<TOV::tvsProbeResult> vecResults = probe.ProbeFolder(TOV_PLUGIN_DIR, "");
    ASSERT_EQ(7u, vecResults.size());
    TOV::tvcPluginServer server;
    for (const TOV::tvsProbeResult& result : vecResults) {
        SCOPED_TRACE(result.strFile);
        EXPECT_EQ(TOV::tvpLoaded, result.eVerdict) << result.strReason;
        ASSERT_TRUE(result.bHasRecord);
        ASSERT_EQ(TOV::tvrReady, server.LoadPlugin(result.strFile, nullptr));
        ExpectSameRecord(server.GetPluginInfo(server.GetLoadedPlugins() - 1), result.info);
    }
}

TEST(tvcPluginProbeTest, FilesThatAreNoPluginsNeedNoChild)
{
    tvcScratchFolder folder;
    std::ofstream(folder.Path() / "notes.so") << "text\n";
    TOV::tvcPluginProbe probe;
    probe.SetHelper((folder.Path() / "no-such-helper").string());
    // Judged from the inspection alone: the missing helper is never needed.
    const TOV::tvsProbeResult notes = probe.ProbeFile((folder.Path() / "notes.so").string());
    EXPECT_EQ(TOV::tvpRefused, notes.eVerdict);
    EXPECT_FALSE(notes.strReason.empty());
    EXPECT_EQ(TOV::tvpRefused, probe.ProbeFile("").eVerdict);
    const std::vector<TOV::tvsProbeResult> vecMissing =
        probe.ProbeFolder((folder.Path() / "missing").string(), "");
    ASSERT_EQ(1u, vecMissing.size());
    EXPECT_EQ(TOV::tvpRefused, vecMissing[0].eVerdict);
    EXPECT_NE(vecMissing[0].strReason.find("cannot be entered"), std::string::npos);
}

TEST(tvcPluginProbeTest, AMissingHelperIsAVerdict)
{
    tvcScratchFolder folder;
    TOV::tvcPluginProbe probe;
    probe.SetHelper((folder.Path() / "no-such-helper").string());
    const TOV::tvsProbeResult result = probe.ProbeFile(Fixture("fxWellBehaved"));
    EXPECT_EQ(TOV::tvpNotStarted, result.eVerdict);
    EXPECT_NE(result.strReason.find("no-such-helper"), std::string::npos) << result.strReason;
}

TEST(tvcPluginProbeTest, SettingsAreBounded)
{
    TOV::tvcPluginProbe probe;
    EXPECT_EQ(TOV::tvcPluginProbe::kDefaultTimeoutMs, probe.GetTimeout());
    probe.SetTimeout(0);
    EXPECT_EQ(1, probe.GetTimeout());
    const std::int32_t lProcessors = probe.GetParallel();
    EXPECT_GE(lProcessors, 1);
    probe.SetParallel(100000);
    EXPECT_EQ(lProcessors, probe.GetParallel());
    probe.SetParallel(1);
    EXPECT_EQ(1, probe.GetParallel());
}
