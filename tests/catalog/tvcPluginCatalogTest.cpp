// The plug-in catalog: a folder of anything described with no module code run in the host,
// queries in a stable order, each entry loaded once on first use from any number of threads,
// changed files never loaded unchecked, the watch loading nothing that was not acquired, and
// indices that follow the server's unloads.
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginCatalog.h>
#include <tov/tvcPluginServer.h>
#include <tov/tveSignaturePolicy.h>
#include <tov/tvsPluginDescription.h>
#include <tov/tvsProbeResult.h>

#include "tovScratchFolder.h"
#include "tovTestSupport.h"

using namespace TOV;
namespace fs = std::filesystem;

namespace {

// Runs a plug-in catalog over a scratch folder of copied modules and checks what it records,
// offers, loads and reports. A test places files under names it picks, has the catalog describe
// the folder, then queries entries or acquires them into the server the catalog was built on. The
// server's count of loaded plug-ins and the mark files, named after a module and a process id,
// show what was loaded and where its code ran. The watch tests then change files in the folder and
// wait for the entries to follow.
const std::string kSuffix = g_szModuleSuffix;
#ifdef _WIN32
// The loader of Windows catches a fault of a module's start-up code and refuses the module.
constexpr tveCatalogVerdict kCrashedInLoader = tvkRefused;
#else
constexpr tveCatalogVerdict kCrashedInLoader = tvkBroken;
#endif

// The id ends the name of a mark file, which is how a module run in the host is told from one run
// in a probe's child.
int ThisProcess()
{
#ifdef _WIN32
    return _getpid();
#else
    return getpid();
#endif
}

std::string Fixture(const std::string& strName)
{
    return (fs::u8path(TOV_FIXTURE_DIR) / (strName + kSuffix)).string();
}

// Shared ground of the tests: one scratch folder with the modules in "plugins" and the marks
// beside it in "marks", so that a mark is never a candidate of the scan. Each test gets a new
// server and catalog, so indices start at 0.
class tvcPluginCatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes GoogleTest skip the test's body, so no test works on paths
        // built from an empty scratch folder.
        ASSERT_FALSE(m_Scratch.Path().empty());
        fs::create_directories(m_Scratch.Path() / "marks");
        fs::create_directories(m_Scratch.Path() / "plugins");
        m_marks = m_Scratch.Path() / "marks";
        m_folder = (m_Scratch.Path() / "plugins").string();
        TOV::Test::SetEnvironment("TOV_TEST_MARKS", m_marks.string());
        // The marks are files the modules write, which the probe's sandbox keeps its children
        // from doing.
        TOV::Test::SetEnvironment("TOV_PROBE_SANDBOX", "0");
        m_Catalog.Probe().SetHelper(TOV_PROBE_HELPER_PATH);
    }
    void TearDown() override
    {
        // The watch stops first, so that no change is applied while the plug-ins are unloaded. The
        // environment is reset last, so that code a module runs on unloading still finds the
        // settings it was loaded with.
        m_Catalog.StopWatching();
        m_Server.UnloadAllPlugins(nullptr);
        TOV::Test::SetEnvironment("TOV_TEST_MARKS", "");
        TOV::Test::SetEnvironment("TOV_PROBE_SANDBOX", "");
    }

    // The file of module strName in the catalog's folder.
    std::string InFolder(const std::string& strName) const
    {
        return (fs::u8path(m_folder) / (strName + kSuffix)).string();
    }
    // Puts fixture strFixture into the folder as strName, renamed into place.
    void Place(const std::string& strFixture, const std::string& strName)
    {
        // The copy is made outside the catalog's folder, so a watch cannot pick up a half-written
        // module. The part file lies in the same scratch folder, which lets the rename put the
        // whole file in place in one step, also over an older one of that name.
        const fs::path part = m_Scratch.Path() / (strName + ".part");
        fs::copy_file(fs::u8path(Fixture(strFixture)), part, fs::copy_options::overwrite_existing);
        fs::rename(part, fs::u8path(InFolder(strName)));
    }
    // The folder of the examples, the fixtures of every kind and files that are no module.
    void FillFolder()
    {
        for (const fs::directory_entry& file : fs::directory_iterator(fs::u8path(TOV_PLUGIN_DIR))) {
            if (file.path().extension().string() == kSuffix)
                fs::copy_file(file.path(), fs::u8path(m_folder) / file.path().filename());
        }
        for (const char* pszName : {"fxCatOne", "fxCatTwo", "fxCatTie", "fxCatNoNote", "fxCatCrashes",
                                    "fxCatDeclines", "fxCatNoInit"})
            Place(pszName, pszName);
        const std::vector<unsigned char> bytes = TOV::Test::ReadBytes(Fixture("fxCatOne"));
        // Guards the begin() + 300 below, which would run past the end of a shorter file. An
        // ASSERT returns without a value, so this helper has to be void.
        ASSERT_GT(bytes.size(), 300u);
        ASSERT_TRUE(TOV::Test::WriteBytes(InFolder("zzDamaged"), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 300)));
        ASSERT_TRUE(TOV::Test::WriteBytes(InFolder("zzText"), std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o', '\n'}));
    }
    // Whether module strName's code ran in this process (true) or in another one (bElsewhere).
    bool RanHere(const std::string& strName) const
    {
        return fs::exists(m_marks / (strName + "." + std::to_string(ThisProcess())));
    }
    // Looks for a mark that starts with the module's name and a dot but does not end in this
    // process's id. If this process is 100, "fxCatNoNote.101" counts and "fxCatNoNote.100" does
    // not. The dot keeps out modules whose longer name merely begins the same way.
    bool RanElsewhere(const std::string& strName) const
    {
        for (const fs::directory_entry& mark : fs::directory_iterator(m_marks)) {
            const std::string strMark = mark.path().filename().string();
            if (strMark.rfind(strName + ".", 0) == 0 && strMark != strName + "." + std::to_string(ThisProcess()))
                return true;
        }
        return false;
    }
    // A missing entry fails the test but does not stop it; the caller then goes on with a default
    // entry. A condition that is polled must therefore not ask for a file before it is in the
    // catalog, or the early miss counts as a failure.
    tvsCatalogEntry Entry(const std::string& strName) const
    {
        tvsCatalogEntry entry;
        EXPECT_TRUE(m_Catalog.GetEntry(InFolder(strName), entry)) << strName;
        return entry;
    }
    // Applies the watch's changes until bDone says the catalog is as expected, or 10 s.
    bool ApplyUntil(const std::function<bool()>& fnDone)
    {
        // The steady clock keeps the limit at 10 s even if the system time is set meanwhile.
        // Changes are applied before each check, so the condition sees the newest state.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            m_Catalog.ApplyChanges();
            if (fnDone())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<std::string> Names(const std::vector<tvsCatalogEntry>& vecEntries) const
    {
        std::vector<std::string> vecNames;
        for (const tvsCatalogEntry& entry : vecEntries)
            vecNames.push_back(entry.strName);
        return vecNames;
    }

    TOV::Test::tvcScratchFolder m_Scratch{"tovCatalog"};
    fs::path m_marks;
    std::string m_folder;
    tvcPluginServer m_Server;
    tvcPluginCatalog m_Catalog{m_Server};
};

TEST_F(tvcPluginCatalogTest, AFolderOfAnythingGetsVerdictsWithReasonsAndNoModuleCodeRunsInTheHost)
{
    FillFolder();
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 0);
    struct tvsCase {
        const char* pszName;
        tveCatalogVerdict eVerdict;
        bool bReason;
    };
    // bReason tells whether the entry must explain itself. The entries read from their note have
    // nothing to explain; the probed ones give a reason although they are usable. fxCatDeclines
    // counts as described, since describing does not ask it to initialize.
    const tvsCase aCases[] = {
        {"fxCatOne", tvkDescribed, false},     {"fxCatDeclines", tvkDescribed, false},
        {"fxCatNoNote", tvkProbed, true},      {"fxCatCrashes", kCrashedInLoader, true},
        {"fxCatNoInit", tvkNotPlugin, true},   {"zzDamaged", tvkRefused, true},
        {"zzText", tvkRefused, true},          {"plGreeterNoMacros", tvkProbed, true},
        {"plUpcase", tvkDescribed, false},
    };
    for (const tvsCase& c : aCases) {
        const tvsCatalogEntry entry = Entry(c.pszName);
        EXPECT_EQ(entry.eVerdict, c.eVerdict) << c.pszName << ": " << entry.strReason;
        EXPECT_EQ(!entry.strReason.empty(), c.bReason) << c.pszName << ": " << entry.strReason;
        EXPECT_EQ(entry.lIndex, -1) << c.pszName;
        EXPECT_TRUE(entry.strSigner.empty()) << c.pszName;
        // No module ran in the host, whatever its kind.
        EXPECT_FALSE(RanHere(c.pszName)) << c.pszName;
    }
    // The gate's reasons, word for word.
    EXPECT_EQ(Entry("zzDamaged").strReason, DescribePlugin(InFolder("zzDamaged")).strReason);
    // DescribePlugin is called on its own here, without the catalog, so the comparison shows that
    // the catalog passes the reason on unchanged.
    EXPECT_EQ(Entry("fxCatNoInit").strReason, DescribePlugin(InFolder("fxCatNoInit")).strReason);
    // The note-less modules were asked in a child; their record carries what only loading tells.
    EXPECT_TRUE(RanElsewhere("fxCatNoNote"));
    // The argument count and name below reached the catalog through the child, since RanHere
    // showed above that the module did not run in this process.
    const tvsCatalogEntry probed = Entry("fxCatNoNote");
    EXPECT_EQ(probed.strName, "fxCatNoNote");
    EXPECT_EQ(probed.Record.GetArgCount(tvfRun), 1);
    EXPECT_EQ(probed.Record.GetArgName(tvfRun, 0), "szText");
    const tvsCatalogEntry noted = Entry("fxCatTwo");
    EXPECT_EQ(noted.strName, "fxCatTwo");
    EXPECT_EQ(noted.strApi, "CatalogTestAPI");
    EXPECT_EQ(noted.strVendor, "Fixture vendor");
    // The outer parentheses keep the preprocessor from taking the commas inside the braces as
    // separators of the macro's arguments.
    EXPECT_EQ(noted.Version, (tvsPluginVersion{2, 1, 0}));
    // Every candidate of a scan, in its order.
    const std::vector<tvsPluginDescription> vecDescribed = DescribePlugins(m_folder, "");
    const std::vector<tvsCatalogEntry> vecEntries = m_Catalog.GetEntries();
    // An ASSERT, because the loop indexes both vectors by the size of the first.
    ASSERT_EQ(vecEntries.size(), vecDescribed.size());
    for (std::size_t i = 0; i < vecEntries.size(); ++i)
        EXPECT_EQ(vecEntries[i].strFile, vecDescribed[i].strFile);
}

TEST_F(tvcPluginCatalogTest, AFolderThatCannotBeEnteredGivesNoEntriesAndTheReason)
{
    EXPECT_FALSE(m_Catalog.Describe(m_folder + "/none", ""));
    EXPECT_TRUE(m_Catalog.GetEntries().empty());
    EXPECT_NE(m_Catalog.GetLastReason().find("cannot be entered"), std::string::npos);
    // With no folder described there is nothing to watch, so Watch has to follow a Describe that
    // succeeded.
    EXPECT_FALSE(m_Catalog.Watch(tvqQueued));
}

TEST_F(tvcPluginCatalogTest, QueriesByNameApiAndVersionInAStableOrder)
{
    FillFolder();
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    EXPECT_EQ(Names(m_Catalog.FindByName("fxCatOne")), std::vector<std::string>{"fxCatOne"});
    EXPECT_TRUE(m_Catalog.FindByName("nobody").empty());
    // The highest version first; one version in the order of the scan.
    const std::vector<std::string> vecAll{"fxCatTie", "fxCatTwo", "fxCatNoNote", "fxCatOne"};
    EXPECT_EQ(Names(m_Catalog.FindByApi("CatalogTestAPI")), vecAll);
    // The three ranges split the list of vecAll: fxCatNoNote lies between 1.5.0 and 2.0.0, the
    // next range holds the two highest and the last one fxCatOne.
    EXPECT_EQ(Names(m_Catalog.FindByVersion("CatalogTestAPI", {1, 5, 0}, {2, 0, 0})),
              std::vector<std::string>{"fxCatNoNote"});
    // The lower bound belongs to the range: fxCatTwo is version 2.1.0, as the first test checks,
    // and is found from 2.1.0 upwards.
    EXPECT_EQ(Names(m_Catalog.FindByVersion("CatalogTestAPI", {2, 1, 0}, tvsPluginVersion::Highest())),
              (std::vector<std::string>{"fxCatTie", "fxCatTwo"}));
    EXPECT_EQ(Names(m_Catalog.FindByVersion("CatalogTestAPI", tvsPluginVersion::Lowest(), {1, 0, 0})),
              std::vector<std::string>{"fxCatOne"});
    // What is no plug-in is never offered; a plug-in that declines is.
    EXPECT_EQ(Names(m_Catalog.FindByApi("OtherAPI")), std::vector<std::string>{"fxCatDeclines"});
    EXPECT_EQ(m_Catalog.FindByApi("TextExampleAPI").size(), 4u);
    // Described again, the same order.
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    // A second Describe of the same folder must neither double the entries nor reorder them.
    EXPECT_EQ(Names(m_Catalog.FindByApi("CatalogTestAPI")), vecAll);
}

TEST_F(tvcPluginCatalogTest, AcquireLoadsOnceFromManyThreadsAndLaterRequestsGetTheSameIndex)
{
    FillFolder();
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    const std::string strOne = InFolder("fxCatOne");
    const std::string strTwo = InFolder("fxCatTwo");
    constexpr int kThreads = 8;
    // The start values -2 and -3 differ from the -1 of a refused Acquire and from the results
    // expected below, so a slot that no thread wrote shows up.
    std::vector<std::int32_t> vecIndices(kThreads, -2);
    std::vector<std::int32_t> vecResults(kThreads, -3);
    std::atomic<int> ready{0};
    std::vector<std::thread> vecThreads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value, since the loop changes it while the thread runs. Each thread
        // writes its own element of the two vectors, which therefore need no lock.
        vecThreads.emplace_back([&, i] {
            ++ready;
            // The threads wait for each other here, so that the eight calls of Acquire start as
            // close together as possible and compete for the first load.
            while (ready < kThreads)
                std::this_thread::yield();
            vecIndices[i] = m_Catalog.Acquire(i % 2 == 0 ? strOne : strTwo, nullptr, &vecResults[i]);
        });
    }
    for (std::thread& thread : vecThreads)
        thread.join();
    // Eight requests for two files: a load per request would give 8 here.
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 2);
    for (int i = 0; i < kThreads; ++i) {
        // Even threads asked for fxCatOne and odd ones for fxCatTwo, so slots 2, 4 and 6 must
        // equal slot 0, and slots 3, 5 and 7 slot 1. Which file got index 0 depends on the race,
        // so the checks go by the returned indices.
        EXPECT_EQ(vecIndices[i], vecIndices[i % 2]) << i;
        EXPECT_EQ(vecResults[i], tvrReady) << i;
    }
    EXPECT_NE(vecIndices[0], vecIndices[1]);
    EXPECT_EQ(m_Server.GetPluginFile(vecIndices[0]), strOne);
    EXPECT_EQ(m_Server.GetPluginInfo(vecIndices[1]).GetName(), "fxCatTwo");
    // Only what was asked for runs here.
    EXPECT_TRUE(RanHere("fxCatOne"));
    // fxCatTie offers the same API as the two acquired modules, but sharing an API is no reason to
    // load it.
    EXPECT_FALSE(RanHere("fxCatTie"));
    EXPECT_FALSE(RanHere("fxCatNoNote"));
    // Once more: the same index, nothing loaded.
    std::int32_t lResult = -3;
    EXPECT_EQ(m_Catalog.Acquire(strTwo, nullptr, &lResult), vecIndices[1]);
    EXPECT_EQ(lResult, tvrReady);
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 2);
    EXPECT_EQ(Entry("fxCatTwo").lIndex, vecIndices[1]);
    EXPECT_EQ(m_Catalog.IndexOf(strTwo), vecIndices[1]);
}

TEST_F(tvcPluginCatalogTest, EntriesThatMustNotOrCannotLoadAreRefusedAndAFailedLoadIsNotTriedAgain)
{
    FillFolder();
    // The name may be empty, in which case the last part of this test, about a module the loader
    // refuses, is left out.
    std::string strUnresolved = TOV_UNRESOLVED_FIXTURE;
    if (!strUnresolved.empty())
        Place(strUnresolved, strUnresolved);
    // A folder whose name ends in the module suffix passes a check of the name alone, so it has to
    // be refused for not being a file.
    fs::create_directories(fs::u8path(InFolder("zzFolder")));
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    struct tvsCase {
        const char* pszName;
        std::int32_t lResult;
    };
    // fxCatCrashes gives tvrRefused on every platform, although its verdict in the catalog differs
    // between them. notThere was never placed, so it stands for a file the catalog has no entry
    // for.
    for (const tvsCase& c : {tvsCase{"fxCatNoInit", tvrNotPlugin}, tvsCase{"fxCatCrashes", tvrRefused},
                             tvsCase{"zzDamaged", tvrRefused}, tvsCase{"zzText", tvrRefused},
                             tvsCase{"zzFolder", tvrRefused}, tvsCase{"notThere", tvrRefused}}) {
        std::int32_t lResult = 5;
        EXPECT_EQ(m_Catalog.Acquire(InFolder(c.pszName), nullptr, &lResult), -1) << c.pszName;
        EXPECT_EQ(lResult, c.lResult) << c.pszName;
        // Twice: what is not a module stays refused for what it is, not for a change.
        EXPECT_EQ(m_Catalog.Acquire(InFolder(c.pszName), nullptr, &lResult), -1) << c.pszName;
        EXPECT_FALSE(m_Catalog.GetLastReason().empty()) << c.pszName;
        EXPECT_EQ(m_Catalog.GetLastReason().find("changed"), std::string::npos) << m_Catalog.GetLastReason();
        EXPECT_FALSE(RanHere(c.pszName)) << c.pszName;
    }
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 0);
    // A plug-in that declines is recorded, as LoadPlugin records it.
    std::int32_t lResult = 5;
    // Nothing was loaded before, so the declining plug-in takes index 0. It keeps that index and
    // its result when it is asked for again, instead of being loaded a second time.
    const std::int32_t lDeclined = m_Catalog.Acquire(InFolder("fxCatDeclines"), nullptr, &lResult);
    EXPECT_EQ(lDeclined, 0);
    EXPECT_EQ(lResult, tvrDeclined);
    EXPECT_EQ(m_Catalog.Acquire(InFolder("fxCatDeclines"), nullptr, &lResult), lDeclined);
    EXPECT_EQ(lResult, tvrDeclined);
    if (strUnresolved.empty())
        return;
    // The loader refuses it: the reason is kept, and the loader is not asked again.
    const std::string strFile = InFolder(strUnresolved);
    EXPECT_EQ(m_Catalog.Acquire(strFile, nullptr, &lResult), -1);
    EXPECT_EQ(lResult, tvrRefused);
    // The failed load changes the entry itself: its verdict becomes tvkFailed and the reason is
    // stored there, which is what the second Acquire answers from.
    const tvsCatalogEntry failed = Entry(strUnresolved);
    EXPECT_EQ(failed.eVerdict, tvkFailed);
    EXPECT_NE(failed.strReason.find("fxCatalogNobodyHasThis"), std::string::npos) << failed.strReason;
    m_Server.RunPlugin(-1, nullptr); // a call of the server's own empties its report
    EXPECT_EQ(m_Catalog.Acquire(strFile, nullptr, &lResult), -1);
    // The report was emptied just before. Had Acquire gone to the server's loader again, the new
    // refusal would have filled it.
    EXPECT_TRUE(m_Server.GetLastReport().empty());
    EXPECT_EQ(m_Catalog.GetLastReason(), failed.strReason);
    // Until its file changes: then it is described again, and acquired next time.
    Place("fxCatOne", strUnresolved);
    // The first Acquire after a change refuses and only renews the entry; the next one finds file
    // and entry in agreement and loads.
    EXPECT_EQ(m_Catalog.Acquire(strFile, nullptr, &lResult), -1);
    EXPECT_EQ(Entry(strUnresolved).eVerdict, tvkDescribed);
    EXPECT_GE(m_Catalog.Acquire(strFile, nullptr, &lResult), 0);
    EXPECT_EQ(lResult, tvrReady);
}

TEST_F(tvcPluginCatalogTest, AFileChangedSinceItWasDescribedIsDescribedAgainAndNeverLoadedUnchecked)
{
    Place("fxCatOne", "slot");
    Place("fxCatOne", "other");
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    ASSERT_EQ(Entry("slot").strName, "fxCatOne");
    struct tvsCase {
        const char* pszSwappedIn;
        tveCatalogVerdict eNow;
        const char* pszName;
    };
    // Swapped for another build, for a module without a note, and for damaged bytes.
    for (const tvsCase& c : {tvsCase{"fxCatTwo", tvkDescribed, "fxCatTwo"},
                             tvsCase{"fxCatNoNote", tvkProbed, "fxCatNoNote"},
                             tvsCase{nullptr, tvkRefused, ""}}) {
        // A null name stands for the damaged case, which writes the first 400 bytes of a module.
        // Writing straight into the file is possible here because "slot" is not loaded at this
        // point.
        if (c.pszSwappedIn != nullptr) {
            Place(c.pszSwappedIn, "slot");
        } else {
            const std::vector<unsigned char> bytes = TOV::Test::ReadBytes(Fixture("fxCatTie"));
            ASSERT_TRUE(TOV::Test::WriteBytes(InFolder("slot"), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 400)));
        }
        std::int32_t lResult = 5;
        // Each round goes the same way: the file no longer matches its entry, so Acquire returns
        // -1, describes the file again and leaves the new verdict for the next request. This is
        // why the entry is checked after the call.
        EXPECT_EQ(m_Catalog.Acquire(InFolder("slot"), nullptr, &lResult), -1);
        EXPECT_EQ(lResult, tvrRefused);
        EXPECT_NE(m_Catalog.GetLastReason().find("changed since the catalog described it"), std::string::npos);
        EXPECT_EQ(m_Server.GetLoadedPlugins(), 0);
        const tvsCatalogEntry entry = Entry("slot");
        EXPECT_EQ(entry.eVerdict, c.eNow) << entry.strReason;
        EXPECT_EQ(entry.strName, c.pszName);
    }
    EXPECT_FALSE(RanHere("fxCatTwo"));
    // fxCatNoNote was probed when it was swapped in, so its code did run, but in a child and not
    // here.
    EXPECT_FALSE(RanHere("fxCatNoNote"));
    // The entry as it is now: a damaged file stays refused, another build loads once asked again.
    EXPECT_EQ(m_Catalog.Acquire(InFolder("slot")), -1);
    Place("fxCatTwo", "slot");
    EXPECT_EQ(m_Catalog.Acquire(InFolder("slot")), -1);
    // Three calls in a row: -1 for the damaged file, -1 for the change to fxCatTwo, then 0, the
    // first index of a server that has loaded nothing so far.
    EXPECT_EQ(m_Catalog.Acquire(InFolder("slot")), 0);
    EXPECT_EQ(m_Server.GetPluginInfo(0).GetName(), "fxCatTwo");
    EXPECT_FALSE(RanHere("fxCatOne"));
}

TEST_F(tvcPluginCatalogTest, UnloadsMoveTheIndicesAndTheCatalogFollowsThem)
{
    // Four copies of one module share a plug-in name, so the catalog can tell them apart only by
    // their files.
    for (const char* pszName : {"a", "b", "c", "d"})
        Place("fxCatOne", pszName);
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    // A plug-in of the host's own below them.
    ASSERT_EQ(m_Server.LoadPlugin(Fixture("fxCatTie"), nullptr), tvrReady);
    // The host's own plug-in holds index 0, so a, b, c and d get 1, 2, 3 and 4.
    for (const char* pszName : {"a", "b", "c", "d"})
        ASSERT_GE(m_Catalog.Acquire(InFolder(pszName)), 1);
    EXPECT_EQ(m_Catalog.IndexOf(InFolder("d")), 4);
    // Through the catalog.
    EXPECT_TRUE(m_Catalog.Unload(InFolder("b")));
    // b is no longer acquired after the first call, so there is nothing left to unload and the
    // answer is false.
    EXPECT_FALSE(m_Catalog.Unload(InFolder("b")));
    EXPECT_EQ(Entry("b").lIndex, -1);
    // With index 2 gone, everything above it moves down by one: c from 3 to 2 and d from 4 to 3.
    EXPECT_EQ(Entry("c").lIndex, 2);
    EXPECT_EQ(Entry("d").lIndex, 3);
    // The host's own unloads, below and of one of them.
    ASSERT_TRUE(m_Server.UnloadPlugin(0, nullptr));
    // Unloading index 0 has already moved a to 0, c to 1 and d to 2, so index 1 is c by now.
    // Without it d moves on to 1.
    ASSERT_TRUE(m_Server.UnloadPlugin(1, nullptr)); // c
    EXPECT_EQ(m_Catalog.IndexOf(InFolder("a")), 0);
    EXPECT_EQ(m_Catalog.IndexOf(InFolder("c")), -1);
    EXPECT_EQ(m_Catalog.IndexOf(InFolder("d")), 1);
    EXPECT_EQ(m_Server.GetPluginFile(1), InFolder("d"));
    // What is no longer acquired loads again, last.
    EXPECT_EQ(m_Catalog.Acquire(InFolder("c")), 2);
    EXPECT_EQ(m_Catalog.Acquire(InFolder("b")), 3);
    m_Server.UnloadAllPlugins(nullptr);
    for (const char* pszName : {"a", "b", "c", "d"})
        EXPECT_EQ(m_Catalog.IndexOf(InFolder(pszName)), -1) << pszName;
    // After the server unloaded everything, the catalog must not hand out an old index; d loads
    // afresh and gets 0.
    EXPECT_EQ(m_Catalog.Acquire(InFolder("d")), 0);
}

TEST_F(tvcPluginCatalogTest, TheWatchUpdatesEntriesWithoutLoadingAndReplacesAcquiredPlugins)
{
    Place("fxCatOne", "first");
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    m_Catalog.SetSettleTime(30);
    // With tvqQueued the changes wait until ApplyUntil calls ApplyChanges, so entries and server
    // change on the test's own thread and the checks between the steps see a settled state.
    ASSERT_TRUE(m_Catalog.Watch(tvqQueued));
    // Added, changed and removed while nothing is acquired: described, never loaded.
    Place("fxCatTwo", "second");
    Place("fxCatNoNote", "third");
    // The size is tested first on purpose: with three entries "third" must be among them, so Entry
    // does not fail the test while the file is still on its way.
    ASSERT_TRUE(ApplyUntil([&] { return m_Catalog.GetEntries().size() == 3 && Entry("third").eVerdict == tvkProbed; }));
    EXPECT_EQ(Entry("second").strName, "fxCatTwo");
    Place("fxCatTie", "first");
    ASSERT_TRUE(ApplyUntil([&] { return Entry("first").strName == "fxCatTie"; }));
    fs::remove(fs::u8path(InFolder("third")));
    ASSERT_TRUE(ApplyUntil([&] { return m_Catalog.GetEntries().size() == 2; }));
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 0);
    for (const char* pszName : {"fxCatOne", "fxCatTwo", "fxCatTie", "fxCatNoNote"})
        EXPECT_FALSE(RanHere(pszName)) << pszName;
    // Acquired, then rebuilt: replaced by the new build, as the watcher replaces one.
    ASSERT_EQ(m_Catalog.Acquire(InFolder("second")), 0);
    EXPECT_EQ(m_Server.GetPluginInfo(0).GetName(), "fxCatTwo");
    Place("fxCatOne", "second");
    ASSERT_TRUE(ApplyUntil([&] { return Entry("second").strName == "fxCatOne"; }));
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 1);
    // The new build takes over index 0, so an index the host got from Acquire stays valid across
    // the replacement.
    EXPECT_EQ(Entry("second").lIndex, 0);
    EXPECT_EQ(m_Server.GetPluginInfo(0).GetName(), "fxCatOne");
    // The watch has renewed the entry along with the plug-in, so this request gets the index and
    // is not refused as changed.
    EXPECT_EQ(m_Catalog.Acquire(InFolder("second")), 0);
    EXPECT_FALSE(RanHere("fxCatTie"));
    // A damaged build keeps the old one loaded.
    const std::vector<unsigned char> bytes = TOV::Test::ReadBytes(Fixture("fxCatTie"));
    const fs::path part = m_Scratch.Path() / "damaged.part";
    ASSERT_TRUE(TOV::Test::WriteBytes(part.string(), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 400)));
    // Renamed into place rather than written over, since the file of this name belongs to a loaded
    // plug-in, and so that the watch meets the 400 bytes as one finished change.
    fs::rename(part, fs::u8path(InFolder("second")));
    ASSERT_TRUE(ApplyUntil([&] { return Entry("second").strReason.find("old build stays") != std::string::npos; }));
    EXPECT_EQ(m_Catalog.IndexOf(InFolder("second")), 0);
    // Removed: unloaded and gone from the catalog.
    fs::remove(fs::u8path(InFolder("second")));
    // One entry is left, "first", which was never acquired; that is why the server's count falls
    // to 0.
    ASSERT_TRUE(ApplyUntil([&] { return m_Catalog.GetEntries().size() == 1; }));
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 0);
    EXPECT_FALSE(RanHere("fxCatTie"));
}

TEST_F(tvcPluginCatalogTest, QueriesAndAcquiresGoOnWhileTheWatchAppliesChangesOnItsOwnThread)
{
    Place("fxCatOne", "first");
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    m_Catalog.SetSettleTime(10);
    std::atomic<int> changes{0};
    // The callback uses the local counter by reference from another thread, so the counter is
    // atomic and the watch has to be stopped before the test returns.
    m_Catalog.SetChangeCallback([&](const tvsWatchNote& note) {
        // On the watch's thread with the server's lock held: the catalog has taken it in.
        tvsCatalogEntry entry;
        // GetEntry is called from inside the callback, so the catalog must allow it there without
        // blocking itself. Added files are not acquired, hence tvoNotLoaded.
        if (note.eOutcome == tvoNotLoaded && note.eEvent != tvwRemoved && m_Catalog.GetEntry(note.strFile, entry))
            ++changes;
    });
    ASSERT_TRUE(m_Catalog.Watch(tvqOwnThread));
    std::atomic<bool> stop{false};
    std::atomic<int> acquired{0};
    std::thread asking([&] {
        while (!stop) {
            for (const tvsCatalogEntry& entry : m_Catalog.FindByApi("CatalogTestAPI")) {
                // "first" is the one file acquired in this test, so its index has to stay 0
                // however many files are added meanwhile.
                if (entry.strFile == InFolder("first") && m_Catalog.Acquire(entry.strFile) == 0)
                    ++acquired;
            }
        }
    });
    // Adds added0 to added4: numbers 0, 2 and 4 are fxCatTwo, 1 and 3 are fxCatTie. With "first"
    // that makes the 6 entries waited for.
    for (int i = 0; i < 5; ++i)
        Place(i % 2 == 0 ? "fxCatTwo" : "fxCatTie", "added" + std::to_string(i));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_Catalog.GetEntries().size() < 6 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    // No ASSERT may stand between the start of this thread and the join: it would return early,
    // and destroying a thread that is still joinable ends the process.
    asking.join();
    m_Catalog.StopWatching();
    EXPECT_EQ(m_Catalog.GetEntries().size(), 6u);
    // At least 5 and not exactly 5, since one added file may be reported more than once.
    EXPECT_GE(changes.load(), 5);
    EXPECT_GT(acquired.load(), 0);
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 1);
    EXPECT_FALSE(RanHere("fxCatTwo"));
    EXPECT_FALSE(RanHere("fxCatTie"));
}

TEST_F(tvcPluginCatalogTest, AProbeFilterKeepsFilesOutOfTheChildrenAndTheCallbackHearsTheRest)
{
    Place("fxCatNoNote", "kept");
    Place("fxCatNoNote", "probed");
    std::vector<std::string> vecHeard;
    // Returning false keeps a file from being probed, and strReason then becomes the entry's
    // reason. It is set for both files, but counts only for "kept".
    m_Catalog.SetProbeFilter([&](const std::string& strFile, std::string& strReason) {
        strReason = "crashed the last scan";
        return strFile != InFolder("kept");
    });
    m_Catalog.SetProbeCallback([&](const tvsProbeResult& result) { vecHeard.push_back(result.strFile); });
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    EXPECT_EQ(Entry("kept").eVerdict, tvkRefused);
    EXPECT_EQ(Entry("kept").strReason, "crashed the last scan");
    EXPECT_EQ(Entry("probed").eVerdict, tvkProbed);
    // The callback hears results of probes, so a file the filter held back does not reach it.
    EXPECT_EQ(vecHeard, std::vector<std::string>{InFolder("probed")});
    EXPECT_EQ(m_Catalog.Acquire(InFolder("kept")), -1);
    EXPECT_EQ(m_Server.GetLoadedPlugins(), 0);
}

TEST_F(tvcPluginCatalogTest, TheServersSignaturePolicyDecidesAndSignedEntriesNameTheirSigner)
{
#ifndef TOV_TEST_SIGNATURES
    // GTEST_SKIP returns from the test, so in such a build the lines below are compiled but not
    // run.
    GTEST_SKIP() << "this build checks no signatures";
#endif
    Place("fxCatSigned", "signed");
    Place("fxCatOne", "unsigned");
    std::string strWhy;
    ASSERT_TRUE(m_Server.SetTrustedKeys({(fs::u8path(TOV_KEY_DIR) / "maker.pem").string()}, &strWhy)) << strWhy;
    // Keys and policy are set before Describe, because the verdicts checked below are already
    // formed there: the unsigned module is refused before anyone tries to acquire it.
    m_Server.SetSignaturePolicy(tvgRequire);
    ASSERT_TRUE(m_Catalog.Describe(m_folder, ""));
    const tvsCatalogEntry signedEntry = Entry("signed");
    EXPECT_EQ(signedEntry.eVerdict, tvkDescribed) << signedEntry.strReason;
    EXPECT_NE(signedEntry.strSigner.find("maker"), std::string::npos) << signedEntry.strSigner;
    const tvsCatalogEntry unsignedEntry = Entry("unsigned");
    EXPECT_EQ(unsignedEntry.eVerdict, tvkRefused);
    EXPECT_TRUE(unsignedEntry.strSigner.empty());
    EXPECT_EQ(m_Catalog.Acquire(InFolder("unsigned")), -1);
    // The refused request before it took no index, so the signed module gets 0.
    EXPECT_EQ(m_Catalog.Acquire(InFolder("signed")), 0);
    EXPECT_FALSE(RanHere("fxCatOne"));
}

} // namespace
