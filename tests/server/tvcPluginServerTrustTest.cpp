// Loading only from places nobody else can change, and only the file that was inspected: modes
// of files and folders, strict mode, and a writer that swaps a file in and back while loading.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginServer.h>

#include "tovScratchServerTest.h"
#include "tovTestChild.h"

using namespace TOV;
namespace fs = std::filesystem;

namespace {

class tvcPluginServerTrustTest : public tovScratchServerTest {
protected:
    // A copy of strSource as strName in the folder strFolder, both with the modes given.
    std::string Place(const std::string& strSource, const std::string& strFolder, mode_t folderMode,
                      const std::string& strName, mode_t fileMode)
    {
        const fs::path folder = m_root / strFolder;
        fs::create_directories(folder);
        const fs::path file = folder / strName;
        fs::copy_file(strSource, file, fs::copy_options::overwrite_existing);
        // chmod, not the modes at creation, which the umask would change.
        EXPECT_EQ(chmod(file.c_str(), fileMode), 0);
        EXPECT_EQ(chmod(folder.c_str(), folderMode), 0);
        return file.string();
    }
};

bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

struct tvsPlaceCase {
    const char* pszLabel;
    mode_t folderMode;
    mode_t fileMode;
    bool bStrict;
    const char* pszRefusal; // part of the reason, or null when the file loads
};

const tvsPlaceCase g_aPlaceCases[] = {
    {"ordinary", 0755, 0755, false, nullptr},
    {"ordinary, strict", 0755, 0644, true, nullptr},
    {"world-writable file", 0755, 0666, false, "the file is writable by everyone"},
    {"world-writable folder", 0777, 0755, false, "is writable by everyone and not sticky"},
    {"sticky world-writable folder", 01777, 0755, false, nullptr},
    {"group-writable file", 0755, 0775, false, nullptr},
    {"group-writable folder", 0775, 0755, false, nullptr},
    {"group-writable file, strict", 0755, 0775, true, "strict mode: the file is owned by user"},
    {"group-writable folder, strict", 0775, 0755, true, "strict mode: its folder"},
    {"sticky world-writable folder, strict", 01777, 0755, true, "strict mode: its folder"},
};

TEST_F(tvcPluginServerTrustTest, RefusesFilesOthersCouldReplace)
{
    int nRow = 0;
    for (const tvsPlaceCase& placeCase : g_aPlaceCases) {
        SCOPED_TRACE(placeCase.pszLabel);
        const std::string strFile = Place(FXA_PATH, "row" + std::to_string(nRow++), placeCase.folderMode,
                                          "fxA.so", placeCase.fileMode);
        tvcPluginServer server;
        server.SetStrictPlugins(placeCase.bStrict);
        EXPECT_EQ(server.IsStrictPlugins(), placeCase.bStrict);
        const std::int32_t lResult = server.LoadPlugin(strFile, nullptr);
        if (placeCase.pszRefusal == nullptr) {
            EXPECT_EQ(lResult, tvrReady) << server.GetLastReason();
        } else {
            EXPECT_EQ(lResult, tvrRefused);
            EXPECT_EQ(server.GetLoadedPlugins(), 0);
            EXPECT_TRUE(Contains(server.GetLastReason(), placeCase.pszRefusal)) << server.GetLastReason();
        }
        // A scan applies the same rule.
        tvcPluginServer scanner;
        scanner.SetStrictPlugins(placeCase.bStrict);
        EXPECT_EQ(
            scanner.LoadAllPlugins((m_root / ("row" + std::to_string(nRow - 1))).string(), "*.so", nullptr),
            placeCase.pszRefusal == nullptr ? 1 : 0);
        if (placeCase.pszRefusal != nullptr) {
            EXPECT_TRUE(Contains(scanner.GetLastReason(), placeCase.pszRefusal)) << scanner.GetLastReason();
        }
    }
    EXPECT_EQ(tovTestJournal::Count("fxA", "initialize"), 2 * 5);
}

// A link to the file elsewhere: the folder the file really lies in counts too.
TEST_F(tvcPluginServerTrustTest, FollowsALinkToTheFolderTheFileLiesIn)
{
    const std::string strFile = Place(FXA_PATH, "open", 0777, "fxA.so", 0755);
    fs::create_directories(m_root / "safe");
    fs::create_symlink(strFile, m_root / "safe" / "fxA.so");
    tvcPluginServer server;
    EXPECT_EQ(server.LoadPlugin((m_root / "safe" / "fxA.so").string(), nullptr), tvrRefused);
    EXPECT_TRUE(Contains(server.GetLastReason(), "/open is writable by everyone")) << server.GetLastReason();
}

// A scan of links into several folders judges each file by the folder it really lies in, and
// a link whose target is itself a link: the verdict a scan keeps for one folder is never
// another's. The names sort so that the folders alternate.
TEST_F(tvcPluginServerTrustTest, AScanOfLinksJudgesEachFileByItsOwnFolder)
{
    const std::string strSafe = Place(FXA_PATH, "safe", 0755, "fxA.so", 0755);
    const std::string strOpen = Place(FXC_PATH, "open", 0777, "fxC.so", 0755);
    const fs::path links = m_root / "links";
    fs::create_directories(links);
    fs::create_symlink(strSafe, links / "a1.so");
    fs::create_symlink(strOpen, links / "a2.so");
    fs::create_symlink(links / "a1.so", links / "a3.so"); // a link to a link into safe
    fs::create_symlink(strOpen, links / "a4.so");
    fs::create_symlink(strSafe, links / "a5.so");
    tvcPluginServer server;
    EXPECT_EQ(server.LoadAllPlugins(links.string(), "*.so", nullptr), 3);
    const std::vector<tvsPluginNote> vecNotes = server.GetLastReport();
    ASSERT_EQ(vecNotes.size(), 5u);
    for (std::size_t i = 0; i < vecNotes.size(); ++i) {
        const bool bOpen = i == 1 || i == 3;
        EXPECT_EQ(vecNotes[i].eVerdict, bOpen ? tvvRefused : tvvLoaded) << vecNotes[i].strFile;
        if (bOpen) {
            EXPECT_TRUE(Contains(vecNotes[i].strReason, "/open is writable by everyone")) << vecNotes[i].strReason;
        }
    }
}

// Every folder on the way from the root counts: whoever may change one of them may put another
// folder in the plug-in folder's place. Here the folder above the plug-in's folder.
struct tvsWayCase {
    const char* pszLabel;
    mode_t aboveMode;
    bool bStrict;
    bool bRefused;
};

const tvsWayCase g_aWayCases[] = {
    {"world-writable", 0777, false, true},
    {"world-writable, strict", 0777, true, true},
    {"sticky world-writable", 01777, false, false},
    {"sticky world-writable, strict", 01777, true, false}, // this user's: only it may rename
    {"group-writable", 0775, false, false},
    {"group-writable, strict", 0775, true, true},
};

TEST_F(tvcPluginServerTrustTest, RefusesAPlaceBelowAFolderOthersCouldChange)
{
    int nRow = 0;
    for (const tvsWayCase& wayCase : g_aWayCases) {
        SCOPED_TRACE(wayCase.pszLabel);
        const std::string strAbove = "way" + std::to_string(nRow++);
        const std::string strFile = Place(FXA_PATH, strAbove + "/plugins", 0755, "fxA.so", 0755);
        ASSERT_EQ(chmod((m_root / strAbove).c_str(), wayCase.aboveMode), 0);
        const std::string strNamed = (m_root / strAbove).string() + ", a folder on its way";
        tvcPluginServer server;
        server.SetStrictPlugins(wayCase.bStrict);
        EXPECT_EQ(server.LoadPlugin(strFile, nullptr), wayCase.bRefused ? tvrRefused : tvrReady)
            << server.GetLastReason();
        EXPECT_EQ(Contains(server.GetLastReason(), strNamed), wayCase.bRefused) << server.GetLastReason();
        tvcPluginServer scanner;
        scanner.SetStrictPlugins(wayCase.bStrict);
        EXPECT_EQ(scanner.LoadAllPlugins((m_root / strAbove / "plugins").string(), "*.so", nullptr),
                  wayCase.bRefused ? 0 : 1);
        EXPECT_EQ(Contains(scanner.GetLastReason(), strNamed), wayCase.bRefused) << scanner.GetLastReason();
    }
}

// A link on the way is followed: the folder it leads to counts, not the link's own folder.
TEST_F(tvcPluginServerTrustTest, ALinkOnTheWayLeadsToTheFolderThatCounts)
{
    Place(FXA_PATH, "open/plugins", 0755, "fxA.so", 0755);
    ASSERT_EQ(chmod((m_root / "open").c_str(), 0777), 0);
    fs::create_directories(m_root / "safe");
    fs::create_directory_symlink(m_root / "open", m_root / "safe" / "link");
    const fs::path pathFolder = m_root / "safe" / "link" / "plugins";
    tvcPluginServer server;
    EXPECT_EQ(server.LoadPlugin((pathFolder / "fxA.so").string(), nullptr), tvrRefused);
    EXPECT_TRUE(Contains(server.GetLastReason(), "/open, a folder on its way")) << server.GetLastReason();
    EXPECT_EQ(server.LoadAllPlugins(pathFolder.string(), "*.so", nullptr), 0);
    EXPECT_TRUE(Contains(server.GetLastReason(), "/open, a folder on its way")) << server.GetLastReason();
}

// In strict mode a folder on the way must be root's or this user's, sticky or not.
TEST_F(tvcPluginServerTrustTest, StrictModeRefusesAWayThroughAnotherUsersFolder)
{
    const std::string strFile = Place(FXA_PATH, "theirs/plugins", 0755, "fxA.so", 0755);
    const fs::path pathTheirs = m_root / "theirs";
    if (geteuid() != 0 || chown(pathTheirs.c_str(), 4242, 4242) != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    for (const mode_t mode : {0755, 01777}) {
        ASSERT_EQ(chmod(pathTheirs.c_str(), mode), 0);
        tvcPluginServer server;
        EXPECT_EQ(server.LoadPlugin(strFile, nullptr), tvrReady) << server.GetLastReason();
        server.SetStrictPlugins(true);
        EXPECT_EQ(server.LoadPlugin(strFile, nullptr), tvrRefused);
        EXPECT_TRUE(Contains(server.GetLastReason(),
                             pathTheirs.string() + ", a folder on its way, is owned by user 4242"))
            << server.GetLastReason();
    }
}

// A second user of this machine for the length of a test, made with useradd (which only root
// may run) and removed again; none when the machine does not allow it.
class tvcOtherUser {
public:
    tvcOtherUser()
    {
        if (geteuid() != 0 || std::system("command -v useradd >/dev/null 2>&1") != 0)
            return;
        m_strName = "tovother" + std::to_string(getpid());
        const std::string strAdd =
            "useradd --system --no-create-home --shell /usr/sbin/nologin " + m_strName + " >/dev/null 2>&1";
        const passwd* pUser = std::system(strAdd.c_str()) == 0 ? getpwnam(m_strName.c_str()) : nullptr;
        if (pUser == nullptr) {
            m_strName.clear();
            return;
        }
        m_uid = pUser->pw_uid;
        m_gid = pUser->pw_gid;
    }
    ~tvcOtherUser()
    {
        if (!m_strName.empty())
            std::system(("userdel " + m_strName + " >/dev/null 2>&1").c_str());
    }
    bool Exists() const { return !m_strName.empty(); }
    // Runs fn as this user in a child; its answer, 0 when all went well.
    int Run(const std::function<int()>& fn) const
    {
        return TOV::Test::RunInChild([&] {
                   CHILD_CHECK(setgroups(0, nullptr) == 0 && setgid(m_gid) == 0 && setuid(m_uid) == 0);
                   return fn();
               })
            .iExit;
    }

private:
    std::string m_strName;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Two users of one machine: in a folder everyone may write to (not sticky), the other user puts
// their own folder in the plug-in folder's place (default mode), or a link to a folder of root's
// (strict mode, which asks the folder to be root's). A host running as root loads neither.
TEST_F(tvcPluginServerTrustTest, AnotherUserCannotPutAFolderInThePluginFoldersPlace)
{
    const tvcOtherUser other;
    if (!other.Exists())
        GTEST_SKIP() << "a second user needs root and useradd";
    ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
    const std::string strFile = Place(FXA_PATH, "shared/plugins", 0755, "fxA.so", 0755);
    ASSERT_EQ(chmod((m_root / "shared").c_str(), 0777), 0);
    Place(FXB_PATH, "roots", 0755, "fxA.so", 0755);
    const fs::path pathPlugins = m_root / "shared" / "plugins";
    const std::string strNamed = (m_root / "shared").string() + ", a folder on its way";
    const std::vector<unsigned char> theirs = TOV::Test::ReadBytes(FXB_PATH);

    // Their own folder, with their own module under the plug-in's name.
    ASSERT_EQ(other.Run([&] {
        CHILD_CHECK(rename(pathPlugins.c_str(), (m_root / "shared" / "gone").c_str()) == 0);
        CHILD_CHECK(mkdir(pathPlugins.c_str(), 0755) == 0);
        CHILD_CHECK(TOV::Test::WriteBytes(strFile, theirs) && chmod(strFile.c_str(), 0755) == 0);
        return 0;
    }),
              0);
    tvcPluginServer server;
    EXPECT_EQ(server.LoadPlugin(strFile, nullptr), tvrRefused);
    EXPECT_TRUE(Contains(server.GetLastReason(), strNamed)) << server.GetLastReason();
    EXPECT_EQ(server.LoadAllPlugins(pathPlugins.string(), "*.so", nullptr), 0);
    EXPECT_TRUE(Contains(server.GetLastReason(), strNamed)) << server.GetLastReason();

    // A link to a folder of root's, where every folder on the way is root's.
    ASSERT_EQ(other.Run([&] {
        CHILD_CHECK(rename(pathPlugins.c_str(), (m_root / "shared" / "mine").c_str()) == 0);
        CHILD_CHECK(symlink((m_root / "roots").c_str(), pathPlugins.c_str()) == 0);
        return 0;
    }),
              0);
    server.SetStrictPlugins(true);
    EXPECT_EQ(server.LoadPlugin(strFile, nullptr), tvrRefused);
    EXPECT_TRUE(Contains(server.GetLastReason(), strNamed)) << server.GetLastReason();
    EXPECT_EQ(server.LoadAllPlugins(pathPlugins.string(), "*.so", nullptr), 0);
    EXPECT_TRUE(Contains(server.GetLastReason(), strNamed)) << server.GetLastReason();
    EXPECT_EQ(tovTestJournal::Count("fxB", "initialize"), 0);
}

// Another owner than root or this process's user: only root can make such a file here.
TEST_F(tvcPluginServerTrustTest, StrictModeRefusesAFileOfAnotherOwner)
{
    const std::string strFile = Place(FXA_PATH, "other", 0755, "fxA.so", 0755);
    if (geteuid() != 0 || chown(strFile.c_str(), 4242, 4242) != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    tvcPluginServer server;
    EXPECT_EQ(server.LoadPlugin(strFile, nullptr), tvrReady) << server.GetLastReason();
    server.SetStrictPlugins(true);
    EXPECT_EQ(server.LoadPlugin(strFile, nullptr), tvrRefused);
    EXPECT_TRUE(Contains(server.GetLastReason(), "owned by user 4242")) << server.GetLastReason();
}

TEST_F(tvcPluginServerTrustTest, TheEnvironmentMakesEveryServerStrict)
{
    const std::string strFile = Place(FXA_PATH, "group", 0755, "fxA.so", 0775);
    setenv("TOV_STRICT_PLUGINS", "1", 1);
    tvcPluginServer server;
    const bool bStrict = server.IsStrictPlugins();
    const std::int32_t lResult = server.LoadPlugin(strFile, nullptr);
    unsetenv("TOV_STRICT_PLUGINS");
    EXPECT_TRUE(bStrict);
    EXPECT_EQ(lResult, tvrRefused);
    EXPECT_FALSE(server.IsStrictPlugins());
    EXPECT_EQ(server.LoadPlugin(strFile, nullptr), tvrReady);
}

// One file under three names is one module: the check of what the loader mapped accepts each
// name, every load is initialised and shut down, and the module goes with the last of them.
TEST_F(tvcPluginServerTrustTest, OneFileUnderThreeNamesIsOneModule)
{
    const std::string strFile = Place(FXA_PATH, "names", 0755, "fxA.so", 0755);
    const std::string strHard = (m_root / "names" / "hard.so").string();
    const std::string strSoft = (m_root / "names" / "soft.so").string();
    ASSERT_EQ(link(strFile.c_str(), strHard.c_str()), 0);
    fs::create_symlink(strFile, strSoft);
    tvcPluginServer server;
    for (const std::string& strName : {strFile, strHard, strSoft})
        EXPECT_EQ(server.LoadPlugin(strName, nullptr), tvrReady) << strName << ": " << server.GetLastReason();
    EXPECT_EQ(tovTestJournal::Count("fxA", "initialize"), 3);
    EXPECT_TRUE(server.UnloadPlugin(0, nullptr));
    EXPECT_TRUE(server.UnloadPlugin(0, nullptr));
    EXPECT_TRUE(IsMapped(strFile));
    EXPECT_TRUE(server.UnloadPlugin(0, nullptr));
    EXPECT_EQ(tovTestJournal::Count("fxA", "shutdown"), 3);
    EXPECT_FALSE(IsMapped(strFile));
}

// A writer swaps a file that the checks refuse (fxB, writable by everyone) in under the
// plug-in's name and the good one (fxA) back, as fast as it can, while one thread scans the
// folder and another loads the file by name. Whatever the timing, only fxA is ever recorded
// and called; a load that got fxB is refused. TOV_SWAP_SECONDS sets the length (3 unless given).
TEST_F(tvcPluginServerTrustTest, AFileSwappedInAndBackIsNeverRecorded)
{
    const std::string strGood = Place(FXA_PATH, "swap", 0755, "good.keep", 0755);
    const std::string strBad = Place(FXB_PATH, "swap", 0755, "bad.keep", 0666);
    const std::string strFolder = (m_root / "swap").string();
    const std::string strTarget = strFolder + "/p.so";
    const std::string strStaging = strFolder + "/p.tmp";
    ASSERT_EQ(link(strGood.c_str(), strTarget.c_str()), 0);
    const char* pszSeconds = std::getenv("TOV_SWAP_SECONDS");
    const auto duration = std::chrono::seconds(pszSeconds != nullptr ? std::atoi(pszSeconds) : 3);

    std::atomic<bool> bStop{false};
    std::atomic<long> lSwaps{0};
    std::thread writer([&] {
        while (!bStop) {
            for (const std::string* pSource : {&strBad, &strGood}) {
                unlink(strStaging.c_str());
                if (link(pSource->c_str(), strStaging.c_str()) == 0 &&
                    rename(strStaging.c_str(), strTarget.c_str()) == 0)
                    ++lSwaps;
            }
        }
    });
    struct tvsTally {
        long lRecorded = 0;
        long lWrong = 0;
        long lRefusedAfterLoading = 0;
    };
    // One round of a loader: records what it got and unloads it again.
    const auto check = [](tvcPluginServer& server, tvsTally& tally) {
        server.GetAllPluginInfos();
        for (std::int32_t i = 0; i < server.GetLoadedPlugins(); ++i) {
            ++tally.lRecorded;
            if (server.GetSafedPluginInfo(i).GetName() != "fxA")
                ++tally.lWrong;
        }
        for (const tvsPluginNote& note : server.GetLastReport())
            tally.lRefusedAfterLoading += Contains(note.strReason, "mapped another file") ? 1 : 0;
        server.UnloadAllPlugins(nullptr);
    };
    const auto until = std::chrono::steady_clock::now() + duration;
    tvsTally scans;
    tvsTally loads;
    std::thread scanner([&] {
        tvcPluginServer server;
        while (std::chrono::steady_clock::now() < until) {
            server.LoadAllPlugins(strFolder, "p.so", nullptr);
            for (const tvsPluginNote& note : server.GetLastReport())
                scans.lRefusedAfterLoading += Contains(note.strReason, "mapped another file") ? 1 : 0;
            check(server, scans);
        }
    });
    std::thread loader([&] {
        tvcPluginServer server;
        while (std::chrono::steady_clock::now() < until) {
            server.LoadPlugin(strTarget, nullptr);
            for (const tvsPluginNote& note : server.GetLastReport())
                loads.lRefusedAfterLoading += Contains(note.strReason, "mapped another file") ? 1 : 0;
            check(server, loads);
        }
    });
    scanner.join();
    loader.join();
    bStop = true;
    writer.join();

    std::printf("%ld swaps; scans recorded %ld, refused %ld after loading; loads recorded %ld, refused %ld "
                "after loading\n",
                lSwaps.load(), scans.lRecorded, scans.lRefusedAfterLoading, loads.lRecorded,
                loads.lRefusedAfterLoading);
    EXPECT_EQ(scans.lWrong, 0);
    EXPECT_EQ(loads.lWrong, 0);
    EXPECT_GT(scans.lRecorded + loads.lRecorded, 0);
    EXPECT_EQ(tovTestJournal::Count("fxB", "initialize"), 0);
    EXPECT_EQ(tovTestJournal::Count("fxB", "getinfo"), 0);
}

} // namespace
