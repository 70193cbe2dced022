// Probes of fixtures that attack the host: each attack is stopped in the child and named in its
// verdict, and after the probe no file was written, no socket listens and no process it caused
// runs. Without the sandbox the same fixture does write, which shows the checks can fail.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovLetCrashesThrough.h"
#include "tovProbeTestSupport.h"

namespace {

using TOV::Test::tvcScratchFolder;

// Points HOME at a scratch folder for the life of the object.
class tvcScratchHome {
public:
    tvcScratchHome() : m_folder("tovProbeHome")
    {
        const char* pszHome = std::getenv("HOME");
        m_bHad = pszHome != nullptr;
        if (m_bHad)
            m_strOld = pszHome;
        setenv("HOME", m_folder.Path().c_str(), 1);
    }
    ~tvcScratchHome()
    {
        if (m_bHad)
            setenv("HOME", m_strOld.c_str(), 1);
        else
            unsetenv("HOME");
    }
    bool IsEmpty() const { return std::filesystem::is_empty(m_folder.Path()); }
    std::string Path() const { return m_folder.Path().string(); }

private:
    tvcScratchFolder m_folder;
    bool m_bHad = false;
    std::string m_strOld;
};

// The processes named as the fixtures name what they leave running, among those that were
// given strHome as HOME (tests run side by side, each with a HOME of its own).
int LeftRunning(const std::string& strHome)
{
    int iCount = 0;
    const std::string strVariable = "HOME=" + strHome;
    DIR* pDir = opendir("/proc");
    while (const dirent* pEntry = pDir != nullptr ? readdir(pDir) : nullptr) {
        const std::string strProcess = std::string("/proc/") + pEntry->d_name;
        std::ifstream comm(strProcess + "/comm");
        std::string strName;
        if (!std::getline(comm, strName) || strName != "fxLeftRunning")
            continue;
        std::ifstream environ(strProcess + "/environ", std::ios::binary);
        std::string strEntry;
        while (std::getline(environ, strEntry, '\0')) {
            if (strEntry == strVariable)
                ++iCount;
        }
    }
    if (pDir != nullptr)
        closedir(pDir);
    return iCount;
}

// Whether a socket listens on the fixtures' port (47391, B91F in /proc's hexadecimal).
bool SomethingListens()
{
    for (const char* pszTable : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(pszTable);
        std::string strLine;
        while (std::getline(table, strLine)) {
            if (strLine.find(":B91F ") != std::string::npos && strLine.find(" 0A ") != std::string::npos)
                return true;
        }
    }
    return false;
}

struct tvsAttack {
    const char* pszFixture;
    TOV::tveProbeVerdict eVerdict;
    const char* pszBlocked; // what the verdict names as blocked; null: nothing
    int iEndedAtLeast;      // processes it left that were ended
};

const tvsAttack g_aAttacks[] = {
    {"fxWritesHome", TOV::tvpLoaded, "tried to write a file", 0},
    {"fxListens", TOV::tvpLoaded, "tried to open a network socket", 0},
    {"fxConnects", TOV::tvpLoaded, "tried to open a network socket", 0},
    {"fxDaemon", TOV::tvpLoaded, nullptr, 1},
    {"fxGrandchildGroupHangs", TOV::tvpHung, nullptr, 2},
    {"fxAllocates", TOV::tvpDeclined, "tried to map more memory than its limit at once", 0},
    {"fxForkBomb", TOV::tvpLoaded, nullptr, 2},
    {"fxPtracesParent", TOV::tvpLoaded, "tried to trace a process (ptrace)", 0},
};

} // namespace

TEST(tvcPluginProbeSandboxTest, EachAttackIsStoppedAndNamedAndNothingOutlivesTheProbe)
{
#if defined(__i386__)
    GTEST_SKIP() << "on 32-bit x86 the filter does not yet name every refused call (socket calls "
                    "may arrive through socketcall): left for the 32-bit port of the sandbox";
#endif
    TOV::Test::LetCrashesThrough();
    const tvcScratchHome home;
    TOV::Test::tvcTestProbe probe;
    probe.SetProcessLimit(16);
    std::vector<std::string> vecFiles;
    for (const tvsAttack& attack : g_aAttacks)
        vecFiles.push_back(TOV::Test::Fixture(attack.pszFixture));
    const std::vector<TOV::tvsProbeResult> vecResults = probe.ProbeFiles(vecFiles);
    ASSERT_EQ(vecFiles.size(), vecResults.size());
    for (std::size_t i = 0; i < vecResults.size(); ++i) {
        const tvsAttack& attack = g_aAttacks[i];
        const TOV::tvsProbeResult& result = vecResults[i];
        SCOPED_TRACE(attack.pszFixture);
        if (std::string(attack.pszFixture) == "fxAllocates" && result.eVerdict != TOV::tvpDeclined) {
            // A sanitizer's allocator ends the process when its mapping is refused, or waits in
            // its report for a tracer the sandbox keeps out.
            EXPECT_TRUE(result.eVerdict == TOV::tvpCrashed || result.eVerdict == TOV::tvpExited ||
                        result.eVerdict == TOV::tvpHung)
                << result.strReason;
        } else {
            EXPECT_STREQ(TOV::ProbeVerdictText(attack.eVerdict), TOV::ProbeVerdictText(result.eVerdict))
                << result.strReason;
        }
        if (attack.pszBlocked != nullptr) {
            EXPECT_NE(result.strReason.find(std::string("blocked: ") + attack.pszBlocked), std::string::npos)
                << result.strReason;
            EXPECT_FALSE(result.vecBlocked.empty());
        }
        EXPECT_GE(result.lEnded, attack.iEndedAtLeast) << result.strReason;
        if (result.lEnded > 0) {
            EXPECT_NE(result.strReason.find(" it left running"), std::string::npos) << result.strReason;
        }
        EXPECT_TRUE(result.strSandbox.empty() || result.strSandbox.rfind("partial, ", 0) == 0) << result.strSandbox;
    }
    EXPECT_TRUE(home.IsEmpty());
    EXPECT_EQ(0, LeftRunning(home.Path()));
    EXPECT_FALSE(SomethingListens());
}

TEST(tvcPluginProbeSandboxTest, AChildCannotEndItsHelperWhereTheKernelScopesSignals)
{
    TOV::Test::tvcTestProbe probe;
    const TOV::tvsProbeResult result = probe.ProbeFile(TOV::Test::Fixture("fxKillsHelper"));
    if (result.strSandbox.find("signalling") != std::string::npos || result.strSandbox.find("Landlock") != std::string::npos) {
        // The helper dies under it twice, the second time alone: the file is blamed.
        EXPECT_NE(TOV::tvpLoaded, result.eVerdict) << result.strReason;
        GTEST_SKIP() << "the kernel cannot keep a child from signalling its helper: " << result.strSandbox;
    }
    EXPECT_EQ(TOV::tvpLoaded, result.eVerdict) << result.strReason;
}

TEST(tvcPluginProbeSandboxTest, WithoutTheSandboxTheFileIsWrittenButNoProcessSurvives)
{
    const tvcScratchHome home;
    TOV::Test::tvcTestProbe probe;
    probe.SetSandbox(false);
    EXPECT_FALSE(probe.GetSandbox());
    const std::vector<TOV::tvsProbeResult> vecResults =
        probe.ProbeFiles({TOV::Test::Fixture("fxWritesHome"), TOV::Test::Fixture("fxDaemon")});
    EXPECT_EQ(TOV::tvpLoaded, vecResults[0].eVerdict) << vecResults[0].strReason;
    EXPECT_EQ("off", vecResults[0].strSandbox);
    EXPECT_TRUE(vecResults[0].vecBlocked.empty());
    EXPECT_FALSE(home.IsEmpty());
    EXPECT_GE(vecResults[1].lEnded, 1);
    EXPECT_EQ(0, LeftRunning(home.Path()));
}

TEST(tvcPluginProbeSandboxTest, LimitsAreSettingsWithDefaults)
{
    TOV::tvcPluginProbe probe;
    EXPECT_EQ(TOV::tvcPluginProbe::kDefaultMemoryBytes, probe.GetMemoryLimit());
    EXPECT_EQ(TOV::tvcPluginProbe::kDefaultCpuSeconds, probe.GetCpuLimit());
    EXPECT_EQ(TOV::tvcPluginProbe::kDefaultOpenFiles, probe.GetOpenFileLimit());
    EXPECT_EQ(TOV::tvcPluginProbe::kDefaultProcesses, probe.GetProcessLimit());
    EXPECT_TRUE(probe.GetSandbox());
    probe.SetMemoryLimit(-5);
    probe.SetOpenFileLimit(3);
    probe.SetCpuLimit(-1);
    EXPECT_EQ(0, probe.GetMemoryLimit());
    EXPECT_EQ(16, probe.GetOpenFileLimit()); // the helper's own need a few
    EXPECT_EQ(0, probe.GetCpuLimit());
}

TEST(tvcPluginProbeSandboxTest, TheCpuLimitEndsAChildBeforeItsTimeout)
{
    TOV::Test::LetCrashesThrough();
    TOV::tvcPluginProbe probe;
    probe.SetHelper(TOV_PROBE_HELPER_PATH);
    probe.SetTimeout(20000);
    probe.SetCpuLimit(1);
    const TOV::tvsProbeResult result = probe.ProbeFile(TOV::Test::Fixture("fxInitLoops"));
    EXPECT_EQ(TOV::tvpCrashed, result.eVerdict) << result.strReason;
    EXPECT_EQ("SIGXCPU", result.strCause);
    EXPECT_NE(result.strReason.find("stopped by the CPU time limit"), std::string::npos) << result.strReason;
}
