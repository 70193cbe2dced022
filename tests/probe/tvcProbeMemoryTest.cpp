// Remembered results: an unchanged file gets its result again without a child (the helper named
// is missing, so any child would show), a changed file or other limits are checked again, and a
// damaged, linked or foreign state file is never believed.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovLetCrashesThrough.h"
#include "tovProbeTestSupport.h"

namespace {

using TOV::Test::tvcScratchFolder;

// A folder of two well-made copies and one that crashes, and a state file beside it.
struct tvsRememberedFolder {
    tvcScratchFolder folder{"tovProbeMemory"};
    std::string strState = (folder.Path() / "state" / "probe-results").string();
    std::string strPlugins = (folder.Path() / "plugins").string();
    tvsRememberedFolder()
    {
        std::filesystem::create_directories(strPlugins);
        std::filesystem::copy_file(TOV::Test::Fixture(TOV_GOOD_FIXTURE), strPlugins + "/a" TOV_MODULE_SUFFIX);
        std::filesystem::copy_file(TOV::Test::Fixture(TOV_GOOD_FIXTURE), strPlugins + "/b" TOV_MODULE_SUFFIX);
        std::filesystem::copy_file(TOV::Test::Fixture(TOV_CRASHING_FIXTURE), strPlugins + "/c" TOV_MODULE_SUFFIX);
    }
    std::vector<TOV::tvsProbeResult> Probe(const std::string& strHelper) const
    {
        TOV::Test::tvcTestProbe probe;
        probe.SetHelper(strHelper);
        probe.SetStateFile(strState);
        std::vector<TOV::tvsProbeResult> vecResults = probe.ProbeFolder(strPlugins, "");
        EXPECT_EQ("", probe.GetLastProblem());
        return vecResults;
    }
};

std::string NoHelper()
{
    return "/nonexistent/tovProbe";
}

} // namespace

TEST(tvcProbeMemoryTest, AnUnchangedFileNeedsNoChildAndAChangedOneIsCheckedAgainAlone)
{
    TOV::Test::LetCrashesThrough();
    const tvsRememberedFolder folder;
    const std::vector<TOV::tvsProbeResult> vecFirst = folder.Probe(TOV_PROBE_HELPER_PATH);
    ASSERT_EQ(3u, vecFirst.size());
    EXPECT_EQ(TOV::tvpLoaded, vecFirst[0].eVerdict) << vecFirst[0].strReason;
    EXPECT_EQ(TOV::tvpCrashed, vecFirst[2].eVerdict) << vecFirst[2].strReason;
    for (const TOV::tvsProbeResult& result : vecFirst)
        EXPECT_FALSE(result.bRemembered);

    // No helper can start now: every result comes from the state file, as it was.
    const std::vector<TOV::tvsProbeResult> vecSecond = folder.Probe(NoHelper());
    ASSERT_EQ(3u, vecSecond.size());
    for (std::size_t i = 0; i < vecSecond.size(); ++i) {
        SCOPED_TRACE(vecSecond[i].strFile);
        EXPECT_TRUE(vecSecond[i].bRemembered);
        EXPECT_EQ(vecFirst[i].strFile, vecSecond[i].strFile);
        EXPECT_EQ(vecFirst[i].eVerdict, vecSecond[i].eVerdict);
        EXPECT_EQ(vecFirst[i].strReason, vecSecond[i].strReason);
        EXPECT_EQ(vecFirst[i].strStep, vecSecond[i].strStep);
        EXPECT_EQ(vecFirst[i].strCause, vecSecond[i].strCause);
        EXPECT_EQ(vecFirst[i].llCode, vecSecond[i].llCode);
        EXPECT_EQ(vecFirst[i].strSandbox, vecSecond[i].strSandbox);
        ASSERT_EQ(vecFirst[i].bHasRecord, vecSecond[i].bHasRecord);
        if (vecFirst[i].bHasRecord)
            TOV::Test::ExpectSameRecord(vecFirst[i].info, vecSecond[i].info);
    }

    // b replaced by another file of the same bytes: only b needs a child.
    const std::string strB = folder.strPlugins + "/b" TOV_MODULE_SUFFIX;
    std::filesystem::remove(strB);
    std::filesystem::copy_file(TOV::Test::Fixture(TOV_GOOD_FIXTURE), strB);
    const std::vector<TOV::tvsProbeResult> vecThird = folder.Probe(NoHelper());
    EXPECT_TRUE(vecThird[0].bRemembered);
    EXPECT_EQ(TOV::tvpNotStarted, vecThird[1].eVerdict);
    EXPECT_TRUE(vecThird[2].bRemembered);
    EXPECT_EQ(TOV::tvpLoaded, folder.Probe(TOV_PROBE_HELPER_PATH)[1].eVerdict);
    EXPECT_TRUE(folder.Probe(NoHelper())[1].bRemembered);

    // Other limits may give another verdict: checked again.
    TOV::Test::tvcTestProbe probe;
    probe.SetHelper(NoHelper());
    probe.SetStateFile(folder.strState);
    probe.SetMemoryLimit(std::int64_t(3) << 30);
    EXPECT_EQ(TOV::tvpNotStarted, probe.ProbeFolder(folder.strPlugins, "")[0].eVerdict);
    // Without a state file nothing is remembered.
    probe.SetMemoryLimit(TOV::tvcPluginProbe::kDefaultMemoryBytes);
    probe.SetStateFile("");
    EXPECT_EQ(TOV::tvpNotStarted, probe.ProbeFolder(folder.strPlugins, "")[0].eVerdict);
}

TEST(tvcProbeMemoryTest, ADamagedOrLinkedStateFileIsNeverBelieved)
{
    const tvsRememberedFolder folder;
    folder.Probe(TOV_PROBE_HELPER_PATH);
    std::string strGood;
    {
        std::ifstream in(folder.strState, std::ios::binary);
        strGood.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(strGood.empty());
    const struct {
        const char* pszName;
        std::string strContents;
    } aDamages[] = {
        {"cut off", strGood.substr(0, strGood.size() - 3)},
        {"another format", "tov-probe-results\t2\n" + strGood.substr(strGood.find('\n') + 1)},
        {"a verdict out of range", [&] {
             std::string str = strGood;
             const std::size_t uAt = str.find("\nresult\t") + 8;
             str.replace(uAt, 1, "77");
             return str;
         }()},
        {"garbage", "\x7f" "ELF not a state file\n"},
    };
    for (const auto& damage : aDamages) {
        SCOPED_TRACE(damage.pszName);
        std::ofstream(folder.strState, std::ios::binary | std::ios::trunc) << damage.strContents;
        TOV::Test::tvcTestProbe probe;
        probe.SetHelper(NoHelper());
        probe.SetStateFile(folder.strState);
        const std::vector<TOV::tvsProbeResult> vecResults = probe.ProbeFolder(folder.strPlugins, "");
        EXPECT_EQ(TOV::tvpNotStarted, vecResults[0].eVerdict);
        EXPECT_NE(probe.GetLastProblem().find("damaged"), std::string::npos) << probe.GetLastProblem();
    }

    // A link in the state file's place is refused and left as it is.
    const std::string strElsewhere = (folder.folder.Path() / "elsewhere").string();
    std::ofstream(strElsewhere, std::ios::binary) << strGood;
    std::filesystem::remove(folder.strState);
    std::filesystem::create_symlink(strElsewhere, folder.strState);
    TOV::Test::tvcTestProbe probe;
    probe.SetHelper(NoHelper());
    probe.SetStateFile(folder.strState);
    EXPECT_EQ(TOV::tvpNotStarted, probe.ProbeFolder(folder.strPlugins, "")[0].eVerdict);
    EXPECT_FALSE(probe.GetLastProblem().empty());
    EXPECT_TRUE(std::filesystem::is_symlink(folder.strState));
}
