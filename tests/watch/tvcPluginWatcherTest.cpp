// The folder watcher: builds renamed or written into a watched folder replace the loaded ones,
// only complete files load, failed builds leave the old one with the reason LoadPlugin gives,
// and the set always ends right.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginServer.h>
#include <tov/tvcPluginWatcher.h>
#include <tov/tvcThreadLock.h>

#include "tovScratchFolder.h"
#include "tovTestJournal.h"
#include "tovTestSupport.h"

using namespace TOV;
namespace fs = std::filesystem;

namespace {

// Settle time in milliseconds that SetUp gives the watcher, and the unit for the pauses in the
// tests: chunks are written 3 * 60 = 180 ms apart, and a test that wants to see that nothing more
// happens waits 4 * 60 = 240 ms. Raising it stretches those pauses along with it.
constexpr int kSettleMs = 60;
// One shared file name, so that a second build put into the folder under it is a change of the
// first and not another plug-in.
const std::string kModule = std::string("fxWatched") + g_szModuleSuffix;

// Reads the whole file in binary mode, because text mode would alter line ends and the end of file
// mark on Windows. A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::string& strPath)
{
    std::ifstream in(fs::u8path(strPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own scratch folder, server and watcher. A test puts builds into the folder,
// the watcher applies them to m_Server, and the change callback collects the notes that
// WaitForNotes and Notes hand back to the test. Settings that differ from those of SetUp are made
// before Start.
class tvcPluginWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare exact numbers of initialize and shutdown entries, so entries of an
        // earlier test in the same process must be gone.
        tovTestJournal::Reset();
        // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
        ASSERT_FALSE(m_Scratch.Path().empty());
        m_root = m_Scratch.Path();
        // The watched folder lies one level below the scratch root. Builds can be prepared in the
        // root without the watcher being told of them, and moving them in stays a plain rename
        // within one file system.
        fs::create_directories(m_root / "folder");
        m_folder = (m_root / "folder").string();
        m_Watcher.SetSettleTime(kSettleMs);
        // With tvqOwnThread the notes do not come on the test's thread, so the list is guarded by
        // the mutex, and each note wakes a test that waits in WaitForNotes.
        m_Watcher.SetChangeCallback([this](const tvsWatchNote& note) {
            std::lock_guard<std::mutex> guard(m_NotesMutex);
            m_vecNotes.push_back(note);
            m_NotesChanged.notify_all();
        });
    }
    void TearDown() override
    {
        // The watcher stops first, so that it does not load a build into the server while or after
        // the plug-ins are unloaded.
        m_Watcher.Stop();
        m_Server.UnloadAllPlugins(nullptr);
    }

    // Builds the path as the same text the watcher uses in its notes, in FileOf and in IndexOf,
    // since the tests compare these as strings.
    std::string InFolder(const std::string& strName) const { return (fs::path(m_folder) / strName).string(); }
    // Writes a build beside the folder and renames it into place, as a build tool that renames does.
    void RenameIn(const std::string& strBuild, const std::string& strName)
    {
        // The copy grows under another name outside the watched folder, so the folder gets the
        // finished file in one step. The rename also replaces a file that already has the name,
        // which is how the tests deliver a second build.
        const fs::path temp = m_root / (strName + ".part");
        fs::copy_file(fs::u8path(strBuild), temp, fs::copy_options::overwrite_existing);
        fs::rename(temp, fs::u8path(InFolder(strName)));
    }
    // Rewrites the file in place (truncated, then written), as cp onto it does.
    void WriteInPlace(const std::string& strBuild, const std::string& strName)
    {
        // The new content is read before the target is opened, because opening it with trunc
        // empties it at once. That keeps the time with a partial file short. The stream closes at
        // the end of the function, which completes the write. A target that does not exist yet is
        // created.
        const std::string strBytes = ReadBytes(strBuild);
        std::ofstream out(fs::u8path(InFolder(strName)), std::ios::binary | std::ios::trunc);
        out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    }
    // Waits until at least n notes arrived (10 s at most); the notes so far.
    std::vector<tvsWatchNote> WaitForNotes(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(m_NotesMutex);
        // The condition is checked under the mutex before the first wait, so notes that came
        // earlier count too. After a timeout the list is returned as it is, possibly shorter than
        // n, so callers assert its size before they index into it. It may also be longer than n.
        m_NotesChanged.wait_for(guard, std::chrono::seconds(10), [&] { return m_vecNotes.size() >= n; });
        return m_vecNotes;
    }
    std::vector<tvsWatchNote> Notes()
    {
        std::lock_guard<std::mutex> guard(m_NotesMutex);
        return m_vecNotes;
    }
    std::string NameOf(std::int32_t lIndex) { return m_Server.GetPluginInfo(lIndex).GetName(); }
    bool Runs(std::int32_t lIndex) { return m_Server.RunPlugin(lIndex, nullptr); }

    const TOV::Test::tvcScratchFolder m_Scratch{"tov-rebuild-test"}; // outlives the watcher and server
    fs::path m_root;
    std::string m_folder;
    tvcPluginServer m_Server;
    tvcPluginWatcher m_Watcher{m_Server};
    // These three are declared after the watcher and so are destroyed before it. The change
    // callback uses them, which is another reason why TearDown has to stop the watcher.
    std::mutex m_NotesMutex;
    std::condition_variable m_NotesChanged;
    std::vector<tvsWatchNote> m_vecNotes;
};

// How a new build reaches the folder.
enum eArrival { kRenamed, kWrittenInPlace };

class tvcPluginWatcherArrivalTest : public tvcPluginWatcherTest,
                                    public ::testing::WithParamInterface<eArrival> {};

// Follows one file through load, replacement and unload. The first build is there before Start and
// gives note 0, the second arrives while the first is loaded and gives note 1.
TEST_P(tvcPluginWatcherArrivalTest, NewBuildReplacesOldOneWhichShutsDownOnceAndLeaves)
{
    RenameIn(FXBUILDONE_PATH, kModule);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    std::vector<tvsWatchNote> notes = WaitForNotes(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].eEvent, tvwAdded);
    EXPECT_EQ(notes[0].eOutcome, tvoLoaded);
    EXPECT_EQ(notes[0].lIndex, 0);
    EXPECT_EQ(NameOf(0), "fxBuildOne");
    // Kept now because index 0 stands for the new build after the reload, and the old copy's path
    // is needed to check that it has left the process.
    const std::string strOldCopy = m_Server.GetPluginFile(0);
    EXPECT_NE(strOldCopy, InFolder(kModule)) << "loaded from a private copy";
    ASSERT_TRUE(TOV::Test::IsModuleLoaded(strOldCopy));

    if (GetParam() == kRenamed)
        RenameIn(FXBUILDTWO_PATH, kModule);
    else
        WriteInPlace(FXBUILDTWO_PATH, kModule);
    // The old build still runs while its file is replaced: its code is the private copy's.
    EXPECT_TRUE(Runs(0));

    notes = WaitForNotes(2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].strFile, InFolder(kModule));
    EXPECT_EQ(notes[1].eEvent, tvwChanged);
    EXPECT_EQ(notes[1].eOutcome, tvoLoaded) << notes[1].strReason;
    // Both indexes are 0: the old build leaves an empty set behind, and the new one is then added
    // at its end, which is 0 again.
    EXPECT_EQ(notes[1].lRemovedIndex, 0);
    EXPECT_EQ(notes[1].lIndex, 0);
    ASSERT_EQ(m_Server.GetLoadedPlugins(), 1);
    EXPECT_EQ(NameOf(0), "fxBuildTwo");
    EXPECT_TRUE(Runs(0));
    // The old build must shut down exactly once: 0 would mean it was dropped without a shutdown, 2
    // that both the reload and the unload called it.
    EXPECT_EQ(tovTestJournal::Count("fxBuildOne", "shutdown"), 1);
    EXPECT_EQ(tovTestJournal::Count("fxBuildTwo", "initialize"), 1);
    EXPECT_FALSE(TOV::Test::IsModuleLoaded(strOldCopy));
    // The watcher's two lookups go by the watched file's path, although the server itself names
    // the private copy.
    EXPECT_EQ(m_Watcher.IndexOf(InFolder(kModule)), 0);
    EXPECT_EQ(m_Watcher.FileOf(0), InFolder(kModule));
}

// The last argument names the runs, so a failure reads as Renamed or WrittenInPlace and not as a
// number.
INSTANTIATE_TEST_SUITE_P(Arrivals, tvcPluginWatcherArrivalTest, ::testing::Values(kRenamed, kWrittenInPlace),
                         [](const ::testing::TestParamInfo<eArrival>& info) {
                             return info.param == kRenamed ? "Renamed" : "WrittenInPlace";
                         });

// A build renamed into the folder was complete before it got its name: it is loaded at once,
// however long the settle time (here far longer than the wait for the note).
TEST_F(tvcPluginWatcherTest, ABuildRenamedInIsAppliedWithoutTheSettleTime)
{
#ifdef TOV_TEST_MOVE_IN_TOLD_AS_NEW
    GTEST_SKIP() << "the system tells a file moved in from another folder as a new file: it settles";
#endif
    // One hour, against the 10 s that WaitForNotes allows. If the watcher let the renamed file
    // settle, the list would come back empty and the size check below would fail.
    m_Watcher.SetSettleTime(3600 * 1000);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    RenameIn(FXBUILDONE_PATH, kModule);
    const std::vector<tvsWatchNote> notes = WaitForNotes(1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].eEvent, tvwAdded);
    EXPECT_EQ(notes[0].eOutcome, tvoLoaded) << notes[0].strReason;
    EXPECT_EQ(NameOf(0), "fxBuildOne");
}

// The file stays open over several pauses, each longer than the settle time. A watcher that went
// by quiet time alone would try to load a part of it.
TEST_F(tvcPluginWatcherTest, FileWrittenSlowlyInChunksLoadsOnceAndComplete)
{
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    const std::string strBytes = ReadBytes(FXBUILDONE_PATH);
    {
        std::ofstream out(fs::u8path(InFolder(kModule)), std::ios::binary);
        // Rounding up gives at most four chunks and a step that is never 0. For 1000 bytes the
        // chunk is 251, and the writes are 251, 251, 251 and 247 bytes; the std::min below cuts
        // the last one to what is left.
        const std::size_t chunk = strBytes.size() / 4 + 1;
        for (std::size_t at = 0; at < strBytes.size(); at += chunk) {
            out.write(strBytes.data() + at,
                      static_cast<std::streamsize>(std::min(chunk, strBytes.size() - at)));
            // Without the flush a chunk could stay in the stream's buffer until the close, and the
            // watcher would see no slow writing at all.
            out.flush();
            // Longer than the settle time: only the close says the file is complete.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * kSettleMs));
        }
    }
    const std::vector<tvsWatchNote> notes = WaitForNotes(1);
    // A second load would come after the first note, so the test gives it 240 ms and then takes a
    // fresh list with Notes() for the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * kSettleMs));
    ASSERT_EQ(Notes().size(), 1u) << "loaded once";
    EXPECT_EQ(notes[0].eOutcome, tvoLoaded) << notes[0].strReason;
    EXPECT_EQ(tovTestJournal::Count("fxBuildOne", "initialize"), 1);
    EXPECT_EQ(NameOf(0), "fxBuildOne");
}

TEST_F(tvcPluginWatcherTest, ThousandRapidChangesEndWithTheLastBuildAndFewReloads)
{
    // Hard links work only within one file system, so both builds are first copied into the
    // scratch root, where the links and the watched folder are too.
    const std::string aBuilds[2] = {(m_root / "one").string(), (m_root / "two").string()};
    fs::copy_file(FXBUILDONE_PATH, aBuilds[0]);
    fs::copy_file(FXBUILDTWO_PATH, aBuilds[1]);
    fs::copy_file(aBuilds[0], InFolder(kModule));
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    ASSERT_EQ(WaitForNotes(1).size(), 1u);
    const fs::path temp = m_root / "next";
    for (int i = 1; i <= 1000; ++i) {
        // A link costs far less than a copy, so the renames follow each other quickly. The builds
        // must alternate: on POSIX systems, renaming a link onto another link to the same file
        // does nothing and leaves the old name, and the next create_hard_link would then fail
        // because "next" still exists. For the same reason the file put there before Start is a
        // copy and not a link.
        fs::create_hard_link(aBuilds[i % 2], temp);
        fs::rename(temp, InFolder(kModule));
    }
    // 1000 is even: the last one renamed in is build one again, so wait for the notes to stop.
    std::size_t nSeen = 0;
    // Ends once two counts taken 240 ms apart agree, or after 100 rounds, about 24 s. With 3 notes
    // at first and 5 after the pause it goes round again; with 5 and then 5 it stops. The test for
    // 0 lets the first round run.
    for (int i = 0; i < 100 && (nSeen == 0 || Notes().size() != nSeen); ++i) {
        nSeen = Notes().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * kSettleMs));
    }
    const std::vector<tvsWatchNote> notes = Notes();
    // The note of the load at Start plus at most 20 reloads for the 1000 renames.
    EXPECT_LE(notes.size(), 21u) << "every rename must not reload";
    ASSERT_EQ(m_Server.GetLoadedPlugins(), 1);
    EXPECT_EQ(NameOf(0), "fxBuildOne");
    const int nInits =
        tovTestJournal::Count("fxBuildOne", "initialize") + tovTestJournal::Count("fxBuildTwo", "initialize");
    const int nShutdowns =
        tovTestJournal::Count("fxBuildOne", "shutdown") + tovTestJournal::Count("fxBuildTwo", "shutdown");
    // However many reloads there were, every build but the one still loaded must have been shut
    // down, for example 5 initializes and 4 shutdowns. A build left behind or shut down twice
    // breaks the sum.
    EXPECT_EQ(nInits, nShutdowns + 1);
}

TEST_F(tvcPluginWatcherTest, RemovedFileIsShutDownAndUnloaded)
{
    RenameIn(FXBUILDONE_PATH, "a" + std::string(g_szModuleSuffix));
    RenameIn(FXBUILDTWO_PATH, "b" + std::string(g_szModuleSuffix));
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    ASSERT_EQ(WaitForNotes(2).size(), 2u);
    // Asked before the removal, since index 0 belongs to the other plug-in afterwards.
    const std::string strCopy = m_Server.GetPluginFile(0);
    fs::remove(InFolder("a" + std::string(g_szModuleSuffix)));
    const std::vector<tvsWatchNote> notes = WaitForNotes(3);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[2].eEvent, tvwRemoved);
    EXPECT_EQ(notes[2].eOutcome, tvoUnloaded);
    EXPECT_EQ(notes[2].lRemovedIndex, 0);
    // No build takes the place of a removed file, so there is no new index.
    EXPECT_EQ(notes[2].lIndex, -1);
    EXPECT_EQ(tovTestJournal::Count("fxBuildOne", "shutdown"), 1);
    ASSERT_EQ(m_Server.GetLoadedPlugins(), 1);
    EXPECT_EQ(NameOf(0), "fxBuildTwo");
    EXPECT_FALSE(TOV::Test::IsModuleLoaded(strCopy));
    // Build b moved from index 1 to 0 in the server, and the watcher's own table must have moved
    // with it.
    EXPECT_EQ(m_Watcher.IndexOf(InFolder("b" + std::string(g_szModuleSuffix))), 0);
}

// A new build that must not replace the old one, and what the reason must mention.
struct tvsBadBuild {
    const char* pszName;
    std::string strFile; // empty: a text file
    // A piece of text that the reason has to contain; the rest of the wording is left open.
    const char* pszReasonPart;
};

// Named in test lists and failures by its name, not by its bytes.
void PrintTo(const tvsBadBuild& build, std::ostream* pStream)
{
    *pStream << build.pszName;
}

class tvcPluginWatcherBadBuildTest : public tvcPluginWatcherTest,
                                     public ::testing::WithParamInterface<tvsBadBuild> {};

// The old build must go on as if nothing had come, and the file must still be watched: a good
// build under the same name has to replace it afterwards.
TEST_P(tvcPluginWatcherBadBuildTest, KeepsTheOldBuildWithTheReason)
{
    RenameIn(FXBUILDONE_PATH, kModule);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    ASSERT_EQ(WaitForNotes(1).size(), 1u);
    if (GetParam().strFile.empty()) {
        // The stream is a temporary that closes at the end of this statement, so the text is
        // complete on disk before the rename on the next line.
        std::ofstream(m_root / "text") << "a damaged build\n";
        fs::rename(m_root / "text", InFolder(kModule));
    } else {
        RenameIn(GetParam().strFile, kModule);
    }
    const std::vector<tvsWatchNote> notes = WaitForNotes(2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].eEvent, tvwChanged);
    EXPECT_EQ(notes[1].eOutcome, tvoKeptOld);
    EXPECT_NE(notes[1].strReason.find(GetParam().pszReasonPart), std::string::npos) << notes[1].strReason;
    EXPECT_EQ(notes[1].strReason.find("tov-watch-"), std::string::npos)
        << "names the watched file, not the copy";
    // With tvoKeptOld nothing was removed, hence -1, and lIndex gives the place of the old build
    // that stays.
    EXPECT_EQ(notes[1].lRemovedIndex, -1);
    EXPECT_EQ(notes[1].lIndex, 0);
    ASSERT_EQ(m_Server.GetLoadedPlugins(), 1);
    EXPECT_EQ(NameOf(0), "fxBuildOne");
    EXPECT_TRUE(Runs(0));
    // A watcher that shut the old build down first and loaded it again after the failure would
    // also end with fxBuildOne at index 0; this count tells the two apart.
    EXPECT_EQ(tovTestJournal::Count("fxBuildOne", "shutdown"), 0);
    // Two notes have been collected by now, but GetLastChanges holds just those of the last round
    // of changes.
    EXPECT_EQ(m_Watcher.GetLastChanges().size(), 1u);

    // Fixed: the next good build replaces it.
    RenameIn(FXBUILDTWO_PATH, kModule);
    ASSERT_EQ(WaitForNotes(3).size(), 3u);
    EXPECT_EQ(Notes()[2].eOutcome, tvoLoaded);
    EXPECT_EQ(NameOf(0), "fxBuildTwo");
}

std::vector<tvsBadBuild> BadBuilds()
{
    std::vector<tvsBadBuild> builds = {{"Damaged", "", "refused"},
                                       {"Declines", FXBUILDDECLINES_PATH, "declined"},
                                       {"Incompatible", FXBUILDOLDABI_PATH, "the old string ABI"}};
#ifdef FXBUILDUNRESOLVED_PATH
    // Present only where the build provides this fixture. The expected text is the readable form
    // of the symbol with its parameter, so a reason with the mangled name would fail.
    builds.push_back(
        {"MissingSymbol", FXBUILDUNRESOLVED_PATH, "undefined symbol: tovFixture::MissingSymbol(int)"});
#endif
    return builds;
}

INSTANTIATE_TEST_SUITE_P(Builds, tvcPluginWatcherBadBuildTest, ::testing::ValuesIn(BadBuilds()),
                         [](const ::testing::TestParamInfo<tvsBadBuild>& info) {
                             return info.param.pszName;
                         });

#ifndef _WIN32
// Names that are no file to load, as links put them into the watched folder: a link to a FIFO,
// a device, a folder, to nothing and to itself. At the start and when they arrive later the
// watcher refuses each with the reason a scan of the folder gives it.
TEST_F(tvcPluginWatcherTest, NamesThatAreNoFileGetTheReasonsAScanGives)
{
    // The FIFO has no writer, so code that simply opened it for reading would block. It lies in
    // the root, and the watched folder gets only a link to it.
    ASSERT_EQ(mkfifo((m_root / "fifo").c_str(), 0600), 0);
    fs::create_directory(m_root / "dir");
    // Makes the five links under a prefix, so that the same set can be planted twice in one
    // folder. A symbolic link needs no existing target: "nothing" is never created, and the loop
    // link points to its own path.
    const auto plant = [&](const std::string& strPrefix) {
        const std::pair<const char*, fs::path> aLinks[] = {{"fifo.so", m_root / "fifo"},
                                                           {"device.so", "/dev/null"},
                                                           {"folder.so", m_root / "dir"},
                                                           {"dangling.so", m_root / "nothing"},
                                                           {"loop.so", InFolder(strPrefix + "loop.so")}};
        for (const auto& link : aLinks)
            fs::create_symlink(link.second, InFolder(strPrefix + link.first));
    };
    // Scans with a server of its own, so that m_Server stays as the watcher left it. The reasons
    // are keyed by path, which makes the comparison independent of the order of the files.
    const auto reasonsOfAScan = [&] {
        tvcPluginServer server;
        EXPECT_EQ(server.LoadAllPlugins(m_folder, "", nullptr), 0);
        std::map<std::string, std::string> mapReasons;
        for (const tvsPluginNote& note : server.GetLastReport()) {
            EXPECT_EQ(note.eVerdict, tvvRefused) << note.strFile;
            mapReasons[note.strFile] = note.strReason;
        }
        return mapReasons;
    };
    // Brings the watcher's notes into the same form as the scan's. Several notes for one file
    // would fall together in the map, so the late ones are also counted before they are compared.
    const auto reasonsOf = [](const std::vector<tvsWatchNote>& notes) {
        std::map<std::string, std::string> mapReasons;
        for (const tvsWatchNote& note : notes) {
            EXPECT_EQ(note.eOutcome, tvoRefused) << note.strFile;
            mapReasons[note.strFile] = note.strReason;
        }
        return mapReasons;
    };

    plant("early-");
    const std::map<std::string, std::string> mapEarly = reasonsOfAScan();
    // Makes sure that the scan saw all five links; two empty maps would be equal as well.
    ASSERT_EQ(mapEarly.size(), 5u);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    // The files found at the start are dealt with when Start returns, so their notes can be read
    // without waiting.
    EXPECT_EQ(reasonsOf(m_Watcher.GetLastChanges()), mapEarly);

    plant("late-");
    const std::map<std::string, std::string> mapAll = reasonsOfAScan();
    ASSERT_EQ(mapAll.size(), 10u);
    const auto lateNotes = [&] {
        std::vector<tvsWatchNote> vecLate;
        for (const tvsWatchNote& note : Notes()) {
            // rfind with position 0 looks only at the beginning of the name, so this is a test for
            // the prefix.
            if (fs::path(note.strFile).filename().string().rfind("late-", 0) == 0)
                vecLate.push_back(note);
        }
        return vecLate;
    };
    // Polls every 30 ms for up to 6 s, because the early links have notes too and WaitForNotes
    // would count them.
    for (int i = 0; i < 200 && lateNotes().size() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * kSettleMs)); // nothing more comes
    const std::vector<tvsWatchNote> vecLate = lateNotes();
    EXPECT_EQ(vecLate.size(), 5u);
    std::map<std::string, std::string> mapSeen = reasonsOf(vecLate);
    // The scan of the folder covers both sets, so the five early reasons are added to the five
    // late ones. The prefixes keep the keys apart, and the sum must be the same ten entries.
    mapSeen.insert(mapEarly.begin(), mapEarly.end());
    EXPECT_EQ(mapSeen, mapAll);
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 0);
}
#endif

// A file that must not load as a working plug-in, as a test puts it into the folder.
struct tvsUnfitFile {
    const char* pszName;
    std::string strBuild; // empty: a text file
    // Set for a build that is good in itself, so that its permissions are the one thing wrong with
    // it.
    bool bWritableByAll;
};

void PrintTo(const tvsUnfitFile& file, std::ostream* pStream)
{
    *pStream << file.pszName;
}

// The file, and whether the watcher loads it from a private copy.
class tvcPluginWatcherSameReasonTest : public tvcPluginWatcherTest,
                                       public ::testing::WithParamInterface<std::tuple<tvsUnfitFile, bool>> {
};

// The watcher says of a file what LoadPlugin says of it, though it loads through a copy and as a
// scan does (a library that is no plug-in is never loaded there).
TEST_P(tvcPluginWatcherSameReasonTest, WatcherGivesTheReasonLoadPluginGives)
{
    const tvsUnfitFile& unfit = std::get<0>(GetParam());
    m_Watcher.SetPrivateCopies(std::get<1>(GetParam()));
    if (unfit.strBuild.empty())
        std::ofstream(fs::u8path(InFolder(kModule))) << "a damaged build\n";
    else
        fs::copy_file(fs::u8path(unfit.strBuild), fs::u8path(InFolder(kModule)));
    if (unfit.bWritableByAll)
        fs::permissions(fs::u8path(InFolder(kModule)), fs::perms::others_write, fs::perm_options::add);
    tvsPluginNote loaded;
    {
        // LoadPlugin's answer is taken first, by a separate server that unloads again before the
        // watcher starts. The note is copied out because the server ends with this block.
        tvcPluginServer server;
        server.LoadPlugin(InFolder(kModule), nullptr);
        const std::vector<tvsPluginNote> report = server.GetLastReport();
        ASSERT_EQ(report.size(), 1u);
        loaded = report[0];
        server.UnloadAllPlugins(nullptr);
    }
    ASSERT_NE(loaded.eVerdict, tvvLoaded);
    ASSERT_FALSE(loaded.strReason.empty());
    // A plug-in that was loaded but declined or failed in its initialization stays in the server's
    // list, so GetLoadedPlugins counts 1 for it. A file refused before that leaves no entry and
    // counts 0. The watcher reports tvoDeclined for both recorded verdicts.
    const bool bRecorded = loaded.eVerdict == tvvDeclined || loaded.eVerdict == tvvFailed;

    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    const std::vector<tvsWatchNote> notes = m_Watcher.GetLastChanges();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].strReason, loaded.strReason);
    EXPECT_EQ(notes[0].eOutcome, bRecorded ? tvoDeclined : tvoRefused);
    EXPECT_EQ(m_Server.GetLoadedPlugins(), bRecorded ? 1 : 0)
        << "a library that is no plug-in is never loaded";
}

std::vector<tvsUnfitFile> UnfitFiles()
{
    std::vector<tvsUnfitFile> files = {{"Damaged", "", false},
                                       {"NoInitialize", FXBUILDNOINIT_PATH, false},
                                       {"Declines", FXBUILDDECLINES_PATH, false},
                                       {"ThrowsInInitialize", FXBUILDTHROWSININIT_PATH, false},
                                       {"Incompatible", FXBUILDOLDABI_PATH, false}};
#ifdef FXBUILDUNRESOLVED_PATH
    files.push_back({"MissingSymbol", FXBUILDUNRESOLVED_PATH, false});
#endif
#ifndef _WIN32
    // Left out on Windows, where std::filesystem knows no separate write permission for others.
    files.push_back({"WritableByAll", FXBUILDONE_PATH, true});
#endif
    return files;
}

// Combine runs every file once from a private copy and once in place, so the five files that are
// always there give ten runs, with names such as Damaged_Copied and Damaged_InPlace.
INSTANTIATE_TEST_SUITE_P(Files, tvcPluginWatcherSameReasonTest,
                         ::testing::Combine(::testing::ValuesIn(UnfitFiles()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<tvsUnfitFile, bool>>& info) {
                             return std::string(std::get<0>(info.param).pszName) +
                                    (std::get<1>(info.param) ? "_Copied" : "_InPlace");
                         });

// The counterpart of tvoKeptOld: with SetKeepOldBuild(false) the old build goes although the new
// one is refused, and a single note tells both, with lRemovedIndex 0 and lIndex -1.
TEST_F(tvcPluginWatcherTest, WithoutKeepingTheOldBuildARefusedOneLeavesNothing)
{
    m_Watcher.SetKeepOldBuild(false);
    RenameIn(FXBUILDONE_PATH, kModule);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    ASSERT_EQ(WaitForNotes(1).size(), 1u);
    std::ofstream(m_root / "text") << "a damaged build\n";
    fs::rename(m_root / "text", InFolder(kModule));
    const std::vector<tvsWatchNote> notes = WaitForNotes(2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].eOutcome, tvoRefused);
    EXPECT_EQ(notes[1].lRemovedIndex, 0);
    EXPECT_EQ(notes[1].lIndex, -1);
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 0);
    EXPECT_EQ(tovTestJournal::Count("fxBuildOne", "shutdown"), 1);
}

TEST_F(tvcPluginWatcherTest, LostNotificationsEndWithTheFolderSet)
{
    // Far fewer than the 30 renames and 10 removals that follow in quick succession, so the
    // watcher cannot count on having every notification queued and must still end with what the
    // folder holds.
    m_Watcher.SetQueueLimit(4);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    // Adding 10 keeps every number at two digits: the names run from m10 to m39.
    auto name = [](int i) { return "m" + std::to_string(10 + i) + g_szModuleSuffix; };
    // Thirty files of their own, made first and renamed in as fast as can be. Not links to one
    // file: on Windows the gate holds the file it judges open against renaming, and every name
    // of one file is that file, so a rename of the next name failed while the watcher judged
    // the one before (more often the more the machine was loaded).
    for (int i = 0; i < 30; ++i)
        fs::copy_file(FXBUILDONE_PATH, m_root / name(i));
    for (int i = 0; i < 30; ++i)
        fs::rename(m_root / name(i), InFolder(name(i)));
    // All thirty must be loaded before any is removed. A file that came and went before the
    // watcher looked might give no note, and the count of 40 would not be reached.
    WaitForNotes(30);
    // Removes i = 0, 3, ... 27, ten files. That makes 30 + 10 = 40 notes and leaves 20 plug-ins,
    // those whose i is not a multiple of 3.
    for (int i = 0; i < 30; i += 3)
        fs::remove(InFolder(name(i)));
    WaitForNotes(40);
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * kSettleMs));
    EXPECT_EQ(Notes().size(), 40u);
    ASSERT_EQ(m_Server.GetLoadedPlugins(), 20);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(m_Watcher.IndexOf(InFolder(name(i))) >= 0, i % 3 != 0) << name(i);
}

TEST_F(tvcPluginWatcherTest, QueuedChangesWaitForTheHostsThread)
{
    // Atomic because the ready callback may run on another thread than the loop that polls the
    // counter.
    std::atomic<int> nReady{0};
    std::thread::id changedOn;
    m_Watcher.SetReadyCallback([&] { ++nReady; });
    // Replaces the collecting callback of SetUp, so Notes() stays empty in this test and the notes
    // are taken from ApplyChanges. A default thread id equals that of no running thread, so the
    // comparison below also fails if the callback was not called.
    m_Watcher.SetChangeCallback([&](const tvsWatchNote&) { changedOn = std::this_thread::get_id(); });
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqQueued)) << m_Watcher.GetLastReason();
    RenameIn(FXBUILDONE_PATH, kModule);
    for (int i = 0; i < 500 && nReady == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(nReady.load(), 0);
    EXPECT_TRUE(m_Watcher.HasReadyChanges());
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 0) << "nothing applied before the host asks";
    const std::vector<tvsWatchNote> notes = m_Watcher.ApplyChanges();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].eOutcome, tvoLoaded);
    EXPECT_EQ(changedOn, std::this_thread::get_id());
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 1);
    EXPECT_FALSE(m_Watcher.HasReadyChanges());
    // The change was handed out once; asking again must not apply it a second time.
    EXPECT_TRUE(m_Watcher.ApplyChanges().empty());
}

// A host that holds the server's lock applies its changes while another thread waits inside
// ApplyChanges for that lock: neither waits for the other.
TEST_F(tvcPluginWatcherTest, QueuedChangesApplyUnderTheHostsLockWhileAnotherThreadWaitsToApply)
{
    const std::string strSuffix = g_szModuleSuffix;
    // Polls for up to 5 s until HasReadyChanges has the wanted value and says whether it got
    // there. The test uses it in both directions: true when a change has arrived, false when the
    // other thread has taken it.
    auto readyChanges = [this](bool bWanted) {
        for (int i = 0; i < 500 && m_Watcher.HasReadyChanges() != bWanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_Watcher.HasReadyChanges() == bWanted;
    };
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqQueued)) << m_Watcher.GetLastReason();
    std::atomic<bool> bDone{false};
    // Two threads that wait for each other can be neither joined nor stopped from outside, so
    // after about 20 s the process is aborted with a message instead of hanging the test run.
    std::thread watchdog([&] {
        for (int i = 0; i < 2000 && !bDone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!bDone) {
            std::fprintf(stderr, "the host and the other applying thread wait for each other\n");
            std::abort();
        }
    });
    std::vector<tvsWatchNote> hostNotes;
    std::thread other;
    {
        // The block sets how long the host holds the server. The lock must be gone before
        // other.join(), since the other thread needs it to finish its change.
        tvcThreadLock lock(&m_Server, true);
        RenameIn(FXBUILDONE_PATH, "a" + strSuffix);
        // The checks in this block are EXPECT and not ASSERT: an early return would destroy
        // threads that are still joinable, and that ends the process with std::terminate.
        EXPECT_TRUE(readyChanges(true));
        other = std::thread([this] { m_Watcher.ApplyChanges(); });
        EXPECT_TRUE(readyChanges(false)) << "the other thread took the change and waits for the server";
        RenameIn(FXBUILDTWO_PATH, "b" + strSuffix);
        EXPECT_TRUE(readyChanges(true));
        hostNotes = m_Watcher.ApplyChanges();
    }
    other.join();
    bDone = true;
    watchdog.join();
    ASSERT_EQ(hostNotes.size(), 1u);
    // Change a was already taken by the other thread, so the host gets b alone. Both are in the
    // server once the other thread has been joined.
    EXPECT_EQ(hostNotes[0].strFile, InFolder("b" + strSuffix));
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 2);
}

TEST_F(tvcPluginWatcherTest, ReloadMovesTheNewBuildLastAndTheOthersDown)
{
    const std::string strSuffix = g_szModuleSuffix;
    for (const char* pszName : {"a", "b", "c"})
        RenameIn(FXBUILDONE_PATH, pszName + strSuffix);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    ASSERT_EQ(WaitForNotes(3).size(), 3u);
    EXPECT_EQ(m_Watcher.FileOf(0), InFolder("a" + strSuffix));
    // Starting from a, b, c at 0, 1, 2, the old a leaves, b and c move down to 0 and 1, and the
    // new build is added at 2. An index kept from before a reload may therefore mean another
    // plug-in afterwards.
    RenameIn(FXBUILDTWO_PATH, "a" + strSuffix);
    const std::vector<tvsWatchNote> notes = WaitForNotes(4);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[3].lRemovedIndex, 0);
    EXPECT_EQ(notes[3].lIndex, 2);
    EXPECT_EQ(NameOf(2), "fxBuildTwo");
    EXPECT_EQ(m_Watcher.FileOf(0), InFolder("b" + strSuffix));
    EXPECT_EQ(m_Watcher.FileOf(1), InFolder("c" + strSuffix));
    EXPECT_EQ(m_Watcher.FileOf(2), InFolder("a" + strSuffix));
}

TEST_F(tvcPluginWatcherTest, StopsCleanlyWithChangesPendingAndWhileTheHostHoldsTheServer)
{
    m_Watcher.SetSettleTime(20000);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    // Written in place, it waits for the settle time (a rename would be due at once).
    WriteInPlace(FXBUILDONE_PATH, kModule);
    // Time for the notification to arrive, and far less than the 20 s settle time, so Stop meets a
    // change that is known but not yet due.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_Watcher.Stop();
    EXPECT_FALSE(m_Watcher.IsRunning());
    EXPECT_TRUE(Notes().empty());
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 0);

    // A change due while the host holds the server's lock waits for it, and Stop does not.
    tvcPluginWatcher second(m_Server);
    second.SetSettleTime(0);
    ASSERT_TRUE(second.Start(m_folder, "", tvqOwnThread));
    // The file written above is still in the folder, so the second watcher loads it during Start.
    ASSERT_EQ(m_Server.GetLoadedPlugins(), 1);
    {
        tvcThreadLock lock(&m_Server, true);
        RenameIn(FXBUILDTWO_PATH, kModule);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Called with the server's lock held. If Stop waited for the pending change to be applied,
        // and that change for the lock, this line would never return.
        second.Stop();
    }
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 1);
    // Build two lies in the folder by now, but its change was given up with the stop, so the first
    // build stays loaded.
    EXPECT_EQ(NameOf(0), "fxBuildOne");
}

TEST_F(tvcPluginWatcherTest, WithoutPrivateCopiesRenamedBuildsReplaceAndInPlaceWritesAreRefused)
{
#ifdef TOV_TEST_LOADED_FILES_LOCKED
    GTEST_SKIP()
        << "the system keeps a loaded module's file from being replaced: without copies no build lands";
#endif
    m_Watcher.SetPrivateCopies(false);
    RenameIn(FXBUILDONE_PATH, kModule);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    ASSERT_EQ(WaitForNotes(1).size(), 1u);
    EXPECT_EQ(m_Server.GetPluginFile(0), InFolder(kModule));
    // The rename gives the name to a new file and leaves the content of the old one alone, so the
    // module loaded from it keeps its code until it is unloaded.
    RenameIn(FXBUILDTWO_PATH, kModule);
    std::vector<tvsWatchNote> notes = WaitForNotes(2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].eOutcome, tvoLoaded) << notes[1].strReason;
    EXPECT_EQ(NameOf(0), "fxBuildTwo");
    EXPECT_EQ(tovTestJournal::Count("fxBuildOne", "shutdown"), 1);

    // The same bytes written over the loaded file without truncating it: the only in-place
    // write that leaves a loaded module intact (a truncation discards even its relocated pages).
    {
        const std::string strBytes = ReadBytes(FXBUILDTWO_PATH);
        // Opening with in and out together keeps the content and needs an existing file; out alone
        // would truncate it. The bytes have the same length as the file, so its size does not
        // change either.
        std::fstream out(fs::u8path(InFolder(kModule)), std::ios::binary | std::ios::in | std::ios::out);
        out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    }
    notes = WaitForNotes(3);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[2].eOutcome, tvoKeptOld);
    // The reason must point to the way that works without private copies, which is renaming the
    // build into place.
    EXPECT_NE(notes[2].strReason.find("rename"), std::string::npos) << notes[2].strReason;
    EXPECT_EQ(tovTestJournal::Count("fxBuildTwo", "shutdown"), 0);
}

TEST_F(tvcPluginWatcherTest, AWatchedFolderThatIsRemovedUnloadsItsPluginsAndEndsTheWatch)
{
    RenameIn(FXBUILDONE_PATH, kModule);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    ASSERT_EQ(WaitForNotes(1).size(), 1u);
    fs::remove_all(m_folder);
    const std::vector<tvsWatchNote> notes = WaitForNotes(2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].eOutcome, tvoUnloaded);
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 0);
#ifdef TOV_TEST_FOLDER_REMOVAL_UNTOLD
    return; // the folder's handle keeps its removal pending, and the system says nothing of it
#endif
    // The note about the plug-in can come before the watch itself has ended, so the end is polled
    // for separately, for up to 5 s.
    for (int i = 0; i < 500 && m_Watcher.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(m_Watcher.IsRunning());
    EXPECT_NE(m_Watcher.GetLastReason().find("removed"), std::string::npos) << m_Watcher.GetLastReason();
}

TEST_F(tvcPluginWatcherTest, WithoutPrivateCopiesAnIncompatibleBuildKeepsTheOldOne)
{
#ifdef TOV_TEST_LOADED_FILES_LOCKED
    GTEST_SKIP()
        << "the system keeps a loaded module's file from being replaced: without copies no build lands";
#endif
    m_Watcher.SetPrivateCopies(false);
    RenameIn(FXBUILDONE_PATH, kModule);
    ASSERT_TRUE(m_Watcher.Start(m_folder, "", tvqOwnThread)) << m_Watcher.GetLastReason();
    ASSERT_EQ(WaitForNotes(1).size(), 1u);
    RenameIn(FXBUILDOLDABI_PATH, kModule);
    const std::vector<tvsWatchNote> notes = WaitForNotes(2);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].eOutcome, tvoKeptOld) << notes[1].strReason;
    EXPECT_NE(notes[1].strReason.find("the old string ABI"), std::string::npos) << notes[1].strReason;
    EXPECT_EQ(NameOf(0), "fxBuildOne");
    EXPECT_EQ(tovTestJournal::Count("fxBuildOne", "shutdown"), 0);
    // The file has to be judged before any of its code runs and before the old build is shut down.
    // The two counts of 0 check both.
    EXPECT_EQ(tovTestJournal::Count("fxBuildOldAbi", "initialize"), 0);
}

TEST_F(tvcPluginWatcherTest, StartRefusesAFolderThatIsNotThere)
{
    EXPECT_FALSE(m_Watcher.Start((m_root / "missing").string(), "", tvqOwnThread));
    // "missing" is the name of the folder here, so this checks that the reason names the folder
    // that was asked for.
    EXPECT_NE(m_Watcher.GetLastReason().find("missing"), std::string::npos) << m_Watcher.GetLastReason();
    EXPECT_FALSE(m_Watcher.IsRunning());
}

} // namespace
