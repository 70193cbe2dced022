// One file, one answer: each fixture stops at one stage of the way in (refused before loading,
// refused by the loader, no plug-in, declined, threw in tovInitialize, loaded), and every path
// that looks at a file must name that stage and give the same reason for it.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvcPluginProbe.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvcPluginWatcher.h>
#include <tov/tvcScanJournal.h>
#include <tov/tvsPluginDescription.h>

#include "tovScratchFolder.h"
#include "tovTestProgram.h"
#include "tovTestSupport.h"

namespace fs = std::filesystem;
using TOV::Test::tvcScratchFolder;

namespace {

// What one path made of the file: its verdict in its own words, and its reason.
struct tvsAnswer {
    std::string strVerdict;
    std::string strReason;
};

// How the fixture's copy is spoilt before the paths see it.
enum eSetup {
    kAsBuilt,
    kTruncated,     // its first 200 bytes only: the program headers end past its end
    kWorldWritable, // the file writable by everyone
    kOpenFolder     // in a folder writable by everyone, not sticky
};

struct tvsGateCase {
    const char* pszName;
    const char* pszFixture;
    eSetup eSpoilt;
    const char* pszLoaded;    // the verdict of the paths that load it (scan, LoadPlugin, journal, probe)
    const char* pszDescribed; // DescribePlugin's verdict
    const char* pszWatched;   // the watcher's outcome
    const char* pszReason;    // a part of the one reason; "" for none at all
    bool bCodeRuns;           // whether any code of the file may run before LoadPlugin (which loads
                              // a library that is no plug-in, asked for it by name)
};

const tvsGateCase kCases[] = {
    {"Good", "fxGateGood", kAsBuilt, "loaded", "described", "loaded", "", true},
    {"Declines", "fxGateDeclines", kAsBuilt, "declined", "described", "declined",
     "tovInitialize answered false", true},
    {"ThrowsInInitialize", "fxGateThrows", kAsBuilt, "failed", "described", "declined",
     "tovInitialize threw std::runtime_error: the fixture throws on purpose", true},
    {"NoBuildNote", "fxGateNoNote", kAsBuilt, "loaded", "unchecked", "loaded", "no build note", true},
    {"IncompatibleNote", "fxGateIncompatible", kAsBuilt, "refused", "refused", "refused", "_GLIBCXX_DEBUG",
     false},
    {"Damaged", "fxGateGood", kTruncated, "refused", "refused", "refused", "truncated", false},
#ifdef TOV_TEST_PLACE_RULE
    {"WorldWritable", "fxGateGood", kWorldWritable, "refused", "refused", "refused",
     "any local user may replace it", false},
    {"InWorldWritableFolder", "fxGateGood", kOpenFolder, "refused", "refused", "refused",
     "is writable by everyone and not sticky", false},
#endif
    {"MissingDependency", "fxGateNeedsDependency", kAsBuilt, "refused", "described", "refused",
     "libfxGateDependency", false},
    {"NoInitialize", "fxGateNoInit", kAsBuilt, "not a plug-in", "not a plug-in", "refused",
     "exports no tovInitialize", false},
};

std::string FixturePath(const std::string& strName)
{
    return std::string(TOV_FIXTURE_DIR) + "/" + strName + TOV_MODULE_SUFFIX;
}

// The field named strColumn of the first row of ConsoleHost's TSV output strTsv (its header
// line names the columns, in any case).
std::string TsvField(const std::string& strTsv, const std::string& strColumn)
{
    auto fields = [](const std::string& strLine) {
        std::vector<std::string> vecFields(1);
        for (const char c : strLine) {
            if (c == '\t')
                vecFields.emplace_back();
            else
                vecFields.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return vecFields;
    };
    const std::size_t uHeaderEnd = strTsv.find('\n');
    if (uHeaderEnd == std::string::npos)
        return "(no header)";
    const std::vector<std::string> vecHeader = fields(strTsv.substr(0, uHeaderEnd));
    const std::size_t uRowEnd = strTsv.find('\n', uHeaderEnd + 1);
    // The row keeps its case: only the header is compared without it.
    std::vector<std::string> vecRow(1);
    for (const char c : strTsv.substr(uHeaderEnd + 1, uRowEnd - uHeaderEnd - 1)) {
        if (c == '\t')
            vecRow.emplace_back();
        else
            vecRow.back() += c;
    }
    for (std::size_t i = 0; i < vecHeader.size() && i < vecRow.size(); ++i) {
        if (vecHeader[i] == strColumn)
            return vecRow[i];
    }
    return "(no " + strColumn + ")";
}

// The one note of a call that considered one file.
tvsAnswer FromReport(const std::vector<TOV::tvsPluginNote>& vecNotes)
{
    if (vecNotes.size() != 1)
        return {"notes: " + std::to_string(vecNotes.size()), ""};
    return {TOV::VerdictText(vecNotes[0].eVerdict), vecNotes[0].strReason};
}

class tvcGateTest : public ::testing::TestWithParam<tvsGateCase> {
public:
    void SetUp() override
    {
        const tvsGateCase& row = GetParam();
        ASSERT_FALSE(m_Scratch.Path().empty());
        m_pathMarks = m_Scratch.File("marks");
        fs::create_directories(m_pathMarks);
        TOV::Test::SetEnvironment("TOV_TEST_MARKS", m_pathMarks.string());
        m_pathFolder = m_Scratch.File("plugins");
        fs::create_directories(m_pathFolder);
        if (row.eSpoilt == kOpenFolder)
            fs::permissions(m_pathFolder, fs::perms::all);
        m_strFile = (m_pathFolder / (std::string(row.pszFixture) + TOV_MODULE_SUFFIX)).string();
        fs::copy_file(FixturePath(row.pszFixture), m_strFile);
        if (row.eSpoilt == kTruncated)
            fs::resize_file(m_strFile, 200);
        if (row.eSpoilt == kWorldWritable)
            fs::permissions(m_strFile, fs::perms::others_write | fs::perms::group_write,
                            fs::perm_options::add);
    }
    void TearDown() override
    {
        TOV::Test::SetEnvironment("TOV_TEST_MARKS", "");
        std::error_code error;
        fs::permissions(m_pathFolder, fs::perms::owner_all, error);
    }

    tvsAnswer LoadPlugin()
    {
        TOV::tvcPluginServer server;
        server.LoadPlugin(m_strFile, nullptr);
        return FromReport(server.GetLastReport());
    }
    tvsAnswer LoadAllPlugins()
    {
        TOV::tvcPluginServer server;
        server.LoadAllPlugins(m_pathFolder.string(), "", nullptr);
        return FromReport(server.GetLastReport());
    }
    tvsAnswer JournalScan()
    {
        TOV::tvcPluginServer server;
        TOV::tvcScanJournal journal(m_Scratch.File("state/crashed-plugins").string());
        journal.LoadAllPlugins(server, m_pathFolder.string(), "", nullptr);
        return FromReport(journal.GetLastReport());
    }
    tvsAnswer Describe()
    {
        const TOV::tvsPluginDescription described = TOV::DescribePlugin(m_strFile);
        return {TOV::DescriptionText(described.eVerdict), described.strReason};
    }
    tvsAnswer Probe()
    {
        TOV::tvcPluginProbe probe;
        probe.SetHelper(TOV_PROBE_HELPER_PATH);
        const TOV::tvsProbeResult result = probe.ProbeFile(m_strFile);
        return {TOV::ProbeVerdictText(result.eVerdict), result.strReason};
    }
    tvsAnswer Watch()
    {
        TOV::tvcPluginServer server;
        TOV::tvcPluginWatcher watcher(server);
        if (!watcher.Start(m_pathFolder.string(), "", TOV::tvqQueued))
            return {"not started", watcher.GetLastReason()};
        const std::vector<TOV::tvsWatchNote> vecNotes = watcher.GetLastChanges();
        watcher.Stop();
        if (vecNotes.size() != 1)
            return {"notes: " + std::to_string(vecNotes.size()), ""};
        return {TOV::WatchOutcomeText(vecNotes[0].eOutcome), vecNotes[0].strReason};
    }

    // ConsoleHost, as a user runs it on the folder or the file.
    TOV::Test::tvsProgramOutcome Console(std::vector<std::string> vecArgs) const
    {
        vecArgs.insert(vecArgs.begin(), {"--dir", m_pathFolder.string()});
        return TOV::Test::RunProgram(TOV_CONSOLE_HOST, vecArgs);
    }
    tvsAnswer ConsoleCheck(const char* pszIsolated)
    {
        std::vector<std::string> vecArgs = {"check", "--format=tsv", m_strFile};
        if (*pszIsolated != '\0')
            vecArgs.insert(vecArgs.begin() + 1, pszIsolated);
        const TOV::Test::tvsProgramOutcome outcome = Console(vecArgs);
        return {TsvField(outcome.strOut, "verdict"), TsvField(outcome.strOut, "reason")};
    }
#ifdef TOV_TEST_INTERRUPTER
    tvsAnswer ConsoleWatch()
    {
        // The folder's files are loaded at the start; an interrupt ends it.
        const TOV::Test::tvsProgramOutcome outcome =
            TOV::Test::RunProgram(TOV_TEST_INTERRUPTER, {"-s", "INT", "1", TOV_CONSOLE_HOST, "--dir",
                                                         m_pathFolder.string(), "watch", "--format=tsv"});
        return {TsvField(outcome.strOut, "outcome"), TsvField(outcome.strOut, "reason")};
    }
#endif

    tvcScratchFolder m_Scratch{"tovGate"};
    fs::path m_pathMarks;
    fs::path m_pathFolder;
    std::string m_strFile;
};

TEST_P(tvcGateTest, EveryPathNamesTheSameStageAndReason)
{
    const tvsGateCase& row = GetParam();
    const tvsAnswer scanned = LoadAllPlugins();
    EXPECT_EQ(row.pszLoaded, scanned.strVerdict) << scanned.strReason;
    if (*row.pszReason == '\0') {
        EXPECT_EQ("", scanned.strReason);
    } else {
        EXPECT_NE(std::string::npos, scanned.strReason.find(row.pszReason)) << scanned.strReason;
    }

    // Every other path that gets as far as the scan says the same, word for word. LoadPlugin
    // comes last: asked for a file by name, it loads even a library that is no plug-in.
    const struct {
        const char* pszPath;
        tvsAnswer (tvcGateTest::*pfnAsk)();
        const char* pszExpected;
    } paths[] = {
        {"journal", &tvcGateTest::JournalScan, row.pszLoaded},
        {"probe", &tvcGateTest::Probe, row.pszLoaded},
        {"watcher", &tvcGateTest::Watch, row.pszWatched},
        {"LoadPlugin", &tvcGateTest::LoadPlugin, row.pszLoaded},
    };
    for (const auto& path : paths) {
        const tvsAnswer answer = (this->*path.pfnAsk)();
        EXPECT_EQ(path.pszExpected, answer.strVerdict) << path.pszPath << ": " << answer.strReason;
        EXPECT_EQ(scanned.strReason, answer.strReason) << path.pszPath;
        if (!row.bCodeRuns && path.pszPath != std::string("LoadPlugin")) {
            EXPECT_FALSE(fs::exists(m_pathMarks / row.pszFixture))
                << path.pszPath << " ran the module's code";
        }
    }
    // A description stops before loading: where it stops with a verdict, its reason is the same.
    const tvsAnswer described = Describe();
    EXPECT_EQ(row.pszDescribed, described.strVerdict) << described.strReason;
    if (described.strVerdict != "described") {
        EXPECT_EQ(scanned.strReason, described.strReason);
    }
}

// ConsoleHost says what the library says: check (in a child) as a scan, watch as the watcher; list,
// show and run, where they cannot use the file, give the same reason.
TEST_P(tvcGateTest, ConsoleHostNamesTheSameStageAndReason)
{
    const tvsGateCase& row = GetParam();
    const tvsAnswer scanned = LoadAllPlugins();
    struct tvsPath {
        const char* pszPath;
        tvsAnswer answer;
        const char* pszExpected;
    };
    std::vector<tvsPath> answers = {
        {"check", ConsoleCheck(""), row.pszLoaded},
        {"check --isolated", ConsoleCheck("--isolated"), row.pszLoaded},
    };
#ifdef TOV_TEST_INTERRUPTER
    answers.push_back({"watch", ConsoleWatch(), row.pszWatched});
#endif
    for (const auto& path : answers) {
        EXPECT_EQ(path.pszExpected, path.answer.strVerdict) << path.pszPath << ": " << path.answer.strReason;
        EXPECT_EQ(scanned.strReason, path.answer.strReason) << path.pszPath;
    }
    if (!row.bCodeRuns) {
        EXPECT_FALSE(fs::exists(m_pathMarks / row.pszFixture)) << "ConsoleHost ran the module's code";
    }
    // What cannot be used is named with the reason wherever it is met.
    const bool bUsable =
        std::string(row.pszLoaded) != "refused" && std::string(row.pszLoaded) != "not a plug-in";
    const bool bDescribable =
        std::string(row.pszDescribed) != "refused" && std::string(row.pszDescribed) != "not a plug-in";
    const TOV::Test::tvsProgramOutcome listed = Console({"list", "--format=tsv"});
    const TOV::Test::tvsProgramOutcome shown = Console({"show", m_strFile});
    const TOV::Test::tvsProgramOutcome run = Console({"run", "AbC", m_strFile});
    EXPECT_EQ(bDescribable, listed.strOut.find(fs::path(m_strFile).filename().string()) != std::string::npos)
        << listed.strErr;
    EXPECT_EQ(bDescribable ? 0 : 3, shown.iExit) << shown.strErr;
    // run refuses a plug-in whose tovInitialize declined or threw, as it refuses what it cannot load.
    const bool bRuns = bUsable && std::string(row.pszLoaded) != "declined" &&
                       std::string(row.pszLoaded) != "failed";
    EXPECT_EQ(bRuns ? 0 : 3, run.iExit) << run.strErr;
    // A refusal is said by every command; what only loading tells (a decline, a throw, a missing
    // library) by run, which loads the file.
    if (scanned.strVerdict != "loaded") {
        for (const auto* pOutcome : {&listed, &shown, &run}) {
            if (!bDescribable || pOutcome == &run) {
                EXPECT_NE(std::string::npos, pOutcome->strErr.find(scanned.strReason)) << pOutcome->strErr;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, tvcGateTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<tvsGateCase>& info) {
                             return info.param.pszName;
                         });

} // namespace
