// ConsoleHost against plug-ins that crash or hang: check --isolated gives each its verdict in
// the usual table, and --skip-crashed names and skips what took the previous run down.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovLetCrashesThrough.h"
#include "tovScratchFolder.h"
#include "tovTestProgram.h"

namespace fs = std::filesystem;

namespace {

using TOV::Test::tvsProgramOutcome;

tvsProgramOutcome RunConsoleHost(const std::vector<std::string>& vecArgs)
{
    TOV::Test::LetCrashesThrough(); // ConsoleHost itself dies of a plug-in's crash here
    const tvsProgramOutcome outcome = TOV::Test::RunProgram(TOV_CONSOLE_HOST, vecArgs);
    if (outcome.iExit == -1)
        ADD_FAILURE() << "cannot start " << TOV_CONSOLE_HOST;
    return outcome;
}

bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// A plug-in folder with two examples, one module that crashes while it loads and a text file.
class tvcCrashFolder {
public:
    tvcCrashFolder()
    {
        m_Scratch.Copy(std::string(TOV_PLUGIN_DIR) + "/plFlip.so", "plugins/plFlip.so");
        m_Scratch.Copy(std::string(TOV_PLUGIN_DIR) + "/plUpcase.so", "plugins/plUpcase.so");
        m_Scratch.Copy(TOV_CRASHING_FIXTURE, "plugins/plCrash.so");
        m_Scratch.Write("plugins/notes.so", "text\n");
    }

    fs::path Plugins() const { return m_Scratch.File("plugins"); }
    fs::path Crasher() const { return Plugins() / "plCrash.so"; }
    std::string State() const { return m_Scratch.File("state/crashed-plugins").string(); }

private:
    const TOV::Test::tvcScratchFolder m_Scratch{"tovConsoleIsolated"};
};

} // namespace

TEST(ConsoleHostIsolatedTest, CheckIsolatedGivesTheCrashItsVerdictAndGoesOn)
{
    tvcCrashFolder folder;
    const tvsProgramOutcome table =
        RunConsoleHost({"--dir", folder.Plugins().string(), "check", "--isolated"});
    EXPECT_EQ(0, table.iExit) << table.strErr;
    EXPECT_EQ("File         Verdict  Name      Reason\n"
              "notes.so     refused            not an ELF file\n"
              "plCrash.so   crashed            crashed with SIGSEGV while loading\n"
              "plFlip.so    loaded   plFlip\n"
              "plUpcase.so  loaded   plUpcase\n",
              table.strOut);

    const tvsProgramOutcome tsv =
        RunConsoleHost({"--dir", folder.Plugins().string(), "check", "--isolated", "--format=tsv"});
    EXPECT_TRUE(Contains(tsv.strOut, "file\tverdict\tindex\tname\treason\tstep\tcause\tcode\n"))
        << tsv.strOut;
    EXPECT_TRUE(
        Contains(tsv.strOut,
                 "/plCrash.so\tcrashed\tnull\t\tcrashed with SIGSEGV while loading\tloading\tSIGSEGV\t11\n"))
        << tsv.strOut;

    // Only the crashing file: nothing loads, which check reports as such.
    const tvsProgramOutcome alone = RunConsoleHost({"check", "--isolated", folder.Crasher().string()});
    EXPECT_EQ(4, alone.iExit);
    EXPECT_TRUE(Contains(alone.strOut, "crashed")) << alone.strOut;
}

TEST(ConsoleHostIsolatedTest, AHangIsCutOffAtTheTimeout)
{
    const tvsProgramOutcome outcome =
        RunConsoleHost({"check", "--isolated", "--timeout", "300", TOV_HANGING_FIXTURE});
    EXPECT_EQ(4, outcome.iExit);
    EXPECT_TRUE(Contains(outcome.strOut, "hung")) << outcome.strOut;
    EXPECT_TRUE(Contains(outcome.strOut, "no answer within 300 ms in tovInitialize; killed"))
        << outcome.strOut;
}

TEST(ConsoleHostIsolatedTest, SkipCrashedNamesWhatTookTheLastRunDownAndLoadsTheRest)
{
    tvcCrashFolder folder;
    // list reads build notes unless told to load: --load makes it load every module.
    const std::vector<std::string> vecList{
        "--dir", folder.Plugins().string(), "--state-file", folder.State(), "--load", "list"};
    // The first run dies with the module.
    EXPECT_EQ(128 + 11, RunConsoleHost(vecList).iExit);

    const tvsProgramOutcome second = RunConsoleHost(vecList);
    EXPECT_EQ(0, second.iExit) << second.strErr;
    EXPECT_TRUE(Contains(second.strErr, folder.Crasher().string() +
                                            ": crashed the last scan; skipped until the file changes"))
        << second.strErr;
    EXPECT_TRUE(Contains(second.strOut, "plFlip.so")) << second.strOut;
    EXPECT_TRUE(Contains(second.strOut, "plUpcase.so")) << second.strOut;
    EXPECT_FALSE(Contains(second.strOut, "plCrash.so")) << second.strOut;

    // run refuses the file when it is named, and runs the others.
    const tvsProgramOutcome named = RunConsoleHost({"--dir", folder.Plugins().string(), "--state-file",
                                                    folder.State(), "run", "AbC", folder.Crasher().string()});
    EXPECT_EQ(3, named.iExit) << named.strErr;
    EXPECT_TRUE(Contains(named.strErr, "crashed the last scan")) << named.strErr;
    const tvsProgramOutcome run = RunConsoleHost(
        {"--dir", folder.Plugins().string(), "--state-file", folder.State(), "run", "AbC", "plFlip"});
    EXPECT_EQ(0, run.iExit) << run.strErr;
    EXPECT_EQ("CbA\n", run.strOut);

    // A good build in its place is loaded again.
    fs::remove(folder.Crasher());
    fs::copy_file(std::string(TOV_PLUGIN_DIR) + "/plDowncase.so", folder.Crasher());
    const tvsProgramOutcome third = RunConsoleHost(vecList);
    EXPECT_EQ(0, third.iExit) << third.strErr;
    EXPECT_FALSE(Contains(third.strErr, "crashed the last scan")) << third.strErr;
    EXPECT_TRUE(Contains(third.strOut, "plCrash.so")) << third.strOut;
}

TEST(ConsoleHostIsolatedTest, OptionsThatDoNotFitTheCommandAreUsageErrors)
{
    const std::vector<std::vector<std::string>> vecCases{
        {"list", "--isolated"},
        {"check", "--timeout", "100"},
        {"check", "--isolated", "--timeout", "0"},
        {"check", "--isolated", "--timeout", "soon"},
        {"check", "--isolated", "--skip-crashed"},
        {"--state-file=", "list"},
    };
    for (const std::vector<std::string>& vecArgs : vecCases) {
        const tvsProgramOutcome outcome = RunConsoleHost(vecArgs);
        EXPECT_EQ(2, outcome.iExit) << vecArgs[0] << " " << vecArgs[1];
        EXPECT_TRUE(Contains(outcome.strErr, "Try 'ConsoleHost --help'.")) << outcome.strErr;
    }
}
