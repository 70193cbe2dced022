// The scan that remembers: a host that dies loading a plug-in (a forked child here) leaves the
// file in the state file; the next scan names it, skips it and loads the rest, until a new
// build takes its place. Processes sharing one state file keep each other's entries.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcScanJournal.h>

#include "tovLetCrashesThrough.h"
#include "tovProbeTestSupport.h"

namespace fs = std::filesystem;
using TOV::Test::Fixture;
using TOV::Test::tvcScratchFolder;

namespace {

// The current directory, put back at the end: a scan changes it.
class tvcKeepDirectory {
public:
    tvcKeepDirectory() : m_path(fs::current_path()) {}
    ~tvcKeepDirectory()
    {
        std::error_code error;
        fs::current_path(m_path, error);
    }
    tvcKeepDirectory(const tvcKeepDirectory&) = delete;
    tvcKeepDirectory& operator=(const tvcKeepDirectory&) = delete;

private:
    fs::path m_path;
};

// Runs a guarded scan of strFolder in a forked child, as a host's start would; its wait status.
int ScanInChild(const std::string& strStateFile, const std::string& strFolder)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        TOV::Test::LetThisChildCrash();
        TOV::tvcPluginServer server;
        TOV::tvcScanJournal journal(strStateFile);
        journal.LoadAllPlugins(server, strFolder, "", nullptr);
        std::_Exit(0);
    }
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    return iStatus;
}

std::string NoteOf(const TOV::tvcScanJournal& journal, const std::string& strFile)
{
    for (const TOV::tvsPluginNote& note : journal.GetLastReport()) {
        if (fs::path(note.strFile).filename() == fs::path(strFile).filename())
            return std::string(TOV::VerdictText(note.eVerdict)) + ": " + note.strReason;
    }
    return "(no note)";
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct tvsCrasher {
    const char* pszFixture;
    int iSignal;
};

} // namespace

TEST(tvcScanJournalTest, AHostDiesOnceThenTheFileIsSkippedUntilANewBuildReplacesIt)
{
    for (const tvsCrasher& crasher :
         {tvsCrasher{"fxConstructorCrashes", SIGSEGV}, tvsCrasher{"fxInitAborts", SIGABRT},
          tvsCrasher{"fxGetInfoCrashes", SIGSEGV}}) {
        SCOPED_TRACE(crasher.pszFixture);
        tvcKeepDirectory keep;
        const tvcScratchFolder folder("tovScanJournalTest");
        const std::string strState = (folder.Path() / "state" / "crashed-plugins").string();
        const fs::path pathPlugins = folder.Path() / "plugins";
        fs::create_directory(pathPlugins);
        fs::copy_file(Fixture("fxWellBehaved"), pathPlugins / "a.so");
        const fs::path pathCrasher = pathPlugins / "b.so";
        fs::copy_file(Fixture(crasher.pszFixture), pathCrasher);
        fs::copy_file(std::string(TOV_PLUGIN_DIR) + "/plDowncase.so", pathPlugins / "c.so");

        const int iStatus = ScanInChild(strState, pathPlugins.string());
        ASSERT_TRUE(WIFSIGNALED(iStatus));
        EXPECT_EQ(crasher.iSignal, WTERMSIG(iStatus));

        // The next start names the file, skips it and loads the rest.
        for (int iRun = 0; iRun < 2; ++iRun) {
            TOV::tvcPluginServer server;
            TOV::tvcScanJournal journal(strState);
            EXPECT_EQ(2, journal.LoadAllPlugins(server, pathPlugins.string(), "", nullptr));
            EXPECT_EQ(std::string("refused: ") + TOV::tvcScanJournal::kCrashedReason,
                      NoteOf(journal, "b.so"));
            EXPECT_EQ("loaded: ", NoteOf(journal, "a.so"));
            EXPECT_EQ("loaded: ", NoteOf(journal, "c.so"));
            EXPECT_EQ(std::vector<std::string>{pathCrasher.string()}, journal.GetCrashedFiles());
            EXPECT_EQ("", journal.GetLastProblem());
            EXPECT_EQ(TOV::tvrRefused, journal.LoadPlugin(server, pathCrasher.string(), nullptr));
            EXPECT_EQ(2, server.GetLoadedPlugins());
        }

        // A good build in its place clears the entry.
        fs::remove(pathCrasher);
        fs::copy_file(Fixture("fxWellBehaved"), pathCrasher);
        TOV::tvcPluginServer server;
        TOV::tvcScanJournal journal(strState);
        EXPECT_EQ(3, journal.LoadAllPlugins(server, pathPlugins.string(), "", nullptr));
        EXPECT_EQ("loaded: ", NoteOf(journal, "b.so"));
        EXPECT_TRUE(journal.GetCrashedFiles().empty());
        EXPECT_EQ("tov-scan-journal\t1\n", ReadText(strState));
    }
}

TEST(tvcScanJournalTest, ARelativeStateFileIsTheOneNamedBeforeTheScanChangedDirectory)
{
    tvcKeepDirectory keep;
    tvcScratchFolder folder;
    fs::create_directory(folder.Path() / "plugins");
    fs::copy_file(Fixture("fxWellBehaved"), folder.Path() / "plugins" / "a.so");
    fs::current_path(folder.Path());
    TOV::tvcPluginServer server;
    TOV::tvcScanJournal journal("state/crashed-plugins");
    EXPECT_EQ((folder.Path() / "state" / "crashed-plugins").string(), journal.GetStateFile());
    EXPECT_EQ(1, journal.LoadAllPlugins(server, "plugins", "", nullptr));
    EXPECT_TRUE(fs::exists(folder.Path() / "state" / "crashed-plugins"));
    EXPECT_FALSE(fs::exists(folder.Path() / "plugins" / "state"));
}

TEST(tvcScanJournalTest, ProcessesSharingOneFileKeepEachOthersEntries)
{
    tvcKeepDirectory keep;
    const tvcScratchFolder folder("tovScanJournalTest");
    const std::string strState = (folder.Path() / "crashed-plugins").string();
    const fs::path pathCrashes = folder.Path() / "crashes";
    fs::create_directory(pathCrashes);
    fs::copy_file(Fixture("fxConstructorCrashes"), pathCrashes / "crasher.so");
    ASSERT_TRUE(WIFSIGNALED(ScanInChild(strState, pathCrashes.string())));

    // Four processes load and unload a good plug-in many times, each load writing and clearing
    // its entry in the shared file; the remembered crash survives all of that.
    const std::string strGood = Fixture("fxWellBehaved");
    std::vector<pid_t> vecChildren;
    for (int iChild = 0; iChild < 4; ++iChild) {
        const pid_t pid = fork();
        if (pid == 0) {
            TOV::tvcPluginServer server;
            TOV::tvcScanJournal journal(strState);
            bool bOk = true;
            for (int i = 0; i < 40 && bOk; ++i) {
                bOk = journal.LoadPlugin(server, strGood, nullptr) == TOV::tvrReady &&
                      journal.GetLastProblem().empty() && server.UnloadPlugin(0, nullptr);
            }
            std::_Exit(bOk ? 0 : 1);
        }
        vecChildren.push_back(pid);
    }
    for (const pid_t pid : vecChildren) {
        int iStatus = 0;
        waitpid(pid, &iStatus, 0);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    }
    TOV::tvcScanJournal journal(strState);
    EXPECT_EQ(std::vector<std::string>{(pathCrashes / "crasher.so").string()}, journal.GetCrashedFiles());
    const std::string strText = ReadText(strState);
    EXPECT_EQ(0, std::count(strText.begin(), strText.end(), '\n') - 2) << strText; // header and one entry
    EXPECT_TRUE(journal.Forget((pathCrashes / "crasher.so").string()));
    EXPECT_TRUE(journal.GetCrashedFiles().empty());
}

TEST(tvcScanJournalTest, ADamagedOrUnwritableStateFileCostsTheGuardNotTheLoad)
{
    tvcKeepDirectory keep;
    const tvcScratchFolder folder("tovScanJournalTest");
    const fs::path pathState = folder.Path() / "crashed-plugins";
    std::ofstream(pathState) << "tov-scan-journal\t1\ncrashed\tgarbage\nloading\t1\t2\n\xff\xfe\n";
    TOV::tvcPluginServer server;
    TOV::tvcScanJournal journal(pathState.string());
    EXPECT_EQ(TOV::tvrReady, journal.LoadPlugin(server, Fixture("fxWellBehaved"), nullptr));
    EXPECT_EQ("", journal.GetLastProblem());
    EXPECT_EQ("tov-scan-journal\t1\n", ReadText(pathState)); // the unreadable lines are gone

    // A state file below a plain file cannot be made: the plug-in loads all the same.
    TOV::tvcScanJournal broken((pathState / "below-a-file").string());
    EXPECT_EQ(TOV::tvrReady, broken.LoadPlugin(server, Fixture("fxWellBehaved"), nullptr));
    EXPECT_FALSE(broken.GetLastProblem().empty());
    EXPECT_EQ(2, server.GetLoadedPlugins());
}

// What another user could plant at the state file's or the lock file's name in a shared folder:
// a link is not followed (its target stays as it was), and neither a link, a FIFO nor a file
// that others may write is used. The journal says why; the plug-in loads all the same.
struct tvsPlanted {
    const char* pszLabel;
    const char* pszName; // beside the state file "crashed-plugins"
    enum { kLink, kDanglingLink, kFifo, kOpenFile, kForeignFile } eKind;
    const char* pszProblem;
};

const tvsPlanted g_aPlanted[] = {
    {"link at the lock", "crashed-plugins.lock", tvsPlanted::kLink, "is a symbolic link"},
    {"link at the state file", "crashed-plugins", tvsPlanted::kLink, "is a symbolic link"},
    {"dangling link at the lock", "crashed-plugins.lock", tvsPlanted::kDanglingLink, "is a symbolic link"},
    {"FIFO at the lock", "crashed-plugins.lock", tvsPlanted::kFifo, "is not a regular file"},
    {"FIFO at the state file", "crashed-plugins", tvsPlanted::kFifo, "is not a regular file"},
    {"open lock", "crashed-plugins.lock", tvsPlanted::kOpenFile, "is writable by its group or others"},
    {"open state file", "crashed-plugins", tvsPlanted::kOpenFile, "is writable by its group or others"},
    {"another user's lock", "crashed-plugins.lock", tvsPlanted::kForeignFile, "is owned by user 4242"},
    {"another user's state file", "crashed-plugins", tvsPlanted::kForeignFile, "is owned by user 4242"},
};

TEST(tvcScanJournalTest, WhatIsPlantedAtTheStateFilesIsNeitherFollowedNorUsed)
{
    for (const tvsPlanted& planted : g_aPlanted) {
        SCOPED_TRACE(planted.pszLabel);
        const tvcScratchFolder folder("tovScanJournalTest");
        const fs::path pathState = folder.Path() / "crashed-plugins";
        const fs::path pathPlanted = folder.Path() / planted.pszName;
        const fs::path pathTarget = folder.Path() / "precious";
        const std::string strPrecious = "tov-scan-journal\t1\nnot to be touched\n";
        if (planted.eKind != tvsPlanted::kDanglingLink)
            std::ofstream(pathTarget) << strPrecious;
        if (planted.eKind == tvsPlanted::kLink || planted.eKind == tvsPlanted::kDanglingLink) {
            fs::create_symlink(pathTarget, pathPlanted);
        } else if (planted.eKind == tvsPlanted::kFifo) {
            ASSERT_EQ(0, mkfifo(pathPlanted.c_str(), 0600));
        } else {
            std::ofstream(pathPlanted) << "tov-scan-journal\t1\n";
            if (planted.eKind == tvsPlanted::kOpenFile)
                fs::permissions(pathPlanted, fs::perms::all);
            else if (geteuid() != 0 || chown(pathPlanted.c_str(), 4242, 4242) != 0)
                continue; // only root can give a file to another user
        }
        const fs::file_status before = fs::symlink_status(pathPlanted);

        TOV::tvcPluginServer server;
        TOV::tvcScanJournal journal(pathState.string());
        EXPECT_EQ(TOV::tvrReady, journal.LoadPlugin(server, Fixture("fxWellBehaved"), nullptr));
        EXPECT_NE(std::string::npos, journal.GetLastProblem().find(planted.pszProblem))
            << journal.GetLastProblem();
        EXPECT_NE(std::string::npos, journal.GetLastProblem().find(pathPlanted.string()))
            << journal.GetLastProblem();
        EXPECT_FALSE(journal.MarkCrashed(Fixture("fxWellBehaved")));
        if (planted.eKind == tvsPlanted::kDanglingLink)
            EXPECT_FALSE(fs::exists(pathTarget)); // not made through the link
        else
            EXPECT_EQ(strPrecious, ReadText(pathTarget));
        EXPECT_EQ(before.type(), fs::symlink_status(pathPlanted).type());
        EXPECT_EQ(before.permissions(), fs::symlink_status(pathPlanted).permissions());
        if (pathPlanted != pathState) {
            EXPECT_FALSE(fs::exists(pathState)); // nothing written without the lock
        }
    }
}

// The state folder is made through no link another user could have put on its way: a link in
// a folder everyone may write to is not followed, and nothing is made where it leads; one in a
// folder of this user's alone is the user's own setup and is followed.
TEST(tvcScanJournalTest, TheStateFolderIsNotMadeThroughALinkOthersCouldPlant)
{
    for (const bool bTargetExists : {false, true}) {
        SCOPED_TRACE(bTargetExists ? "link to a folder" : "dangling link");
        const tvcScratchFolder folder("tovScanJournalTest");
        const fs::path pathShared = folder.Path() / "shared";
        const fs::path pathTarget = folder.Path() / "elsewhere";
        fs::create_directory(pathShared);
        fs::permissions(pathShared, fs::perms::all);
        if (bTargetExists)
            fs::create_directory(pathTarget);
        fs::create_directory_symlink(pathTarget, pathShared / "state");

        TOV::tvcPluginServer server;
        TOV::tvcScanJournal journal((pathShared / "state" / "tov" / "crashed-plugins").string());
        EXPECT_EQ(TOV::tvrReady, journal.LoadPlugin(server, Fixture("fxWellBehaved"), nullptr));
        EXPECT_NE(std::string::npos, journal.GetLastProblem().find((pathShared / "state").string() +
                                                                   " is a symbolic link that another user"))
            << journal.GetLastProblem();
        EXPECT_FALSE(journal.MarkCrashed(Fixture("fxWellBehaved")));
        EXPECT_EQ(bTargetExists, fs::exists(pathTarget));
        EXPECT_FALSE(fs::exists(pathTarget / "tov"));
    }
    const tvcScratchFolder folder("tovScanJournalTest");
    fs::create_directory(folder.Path() / "elsewhere");
    fs::create_directory_symlink(folder.Path() / "elsewhere", folder.Path() / "state");
    TOV::tvcPluginServer server;
    TOV::tvcScanJournal journal((folder.Path() / "state" / "tov" / "crashed-plugins").string());
    EXPECT_EQ(TOV::tvrReady, journal.LoadPlugin(server, Fixture("fxWellBehaved"), nullptr));
    EXPECT_TRUE(journal.GetLastProblem().empty()) << journal.GetLastProblem();
    EXPECT_TRUE(fs::is_directory(folder.Path() / "elsewhere" / "tov"));
}

TEST(tvcScanJournalTest, TheDefaultStateFileFollowsTheXdgRules)
{
    const char* pszSavedState = std::getenv("XDG_STATE_HOME");
    const std::string strSavedState = pszSavedState != nullptr ? pszSavedState : "";
    const std::string strHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
    EXPECT_EQ("/var/tmp/state/tov/crashed-plugins", TOV::tvcScanJournal::DefaultStateFile());
    setenv("XDG_STATE_HOME", "relative/state", 1); // invalid by the rules: ignored
    if (!strHome.empty()) {
        EXPECT_EQ(strHome + "/.local/state/tov/crashed-plugins", TOV::tvcScanJournal::DefaultStateFile());
    }
    EXPECT_EQ(TOV::tvcScanJournal::DefaultStateFile(), TOV::tvcScanJournal().GetStateFile());
    if (pszSavedState != nullptr)
        setenv("XDG_STATE_HOME", strSavedState.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}
