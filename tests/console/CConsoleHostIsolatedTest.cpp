// ConsoleHost against plug-ins that crash or hang: check gives each its verdict in the usual
// table, list leaves out only them, and --skip-crashed names and skips what took the previous run
// or a probe's child down.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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
        ADD_FAILURE() << "cannot start " << TOV_CONSOLE_HOST << ": " << outcome.strErr;
    return outcome;
}

bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::size_t Lines(const fs::path& path)
{
    const std::string strText = ReadText(path);
    return static_cast<std::size_t>(std::count(strText.begin(), strText.end(), '\n'));
}

// The TSV rows of a check, by file name: verdict, source, name, reason, step, cause, code.
std::vector<std::string> CheckRow(const std::string& strTsv, const std::string& strName)
{
    std::istringstream lines(strTsv);
    for (std::string strLine; std::getline(lines, strLine);) {
        std::vector<std::string> vecFields;
        std::istringstream fields(strLine);
        for (std::string strField; std::getline(fields, strField, '\t');)
            vecFields.push_back(strField);
        vecFields.resize(10);
        if (fs::path(vecFields[0]).filename() == strName)
            return {vecFields[1], vecFields[2], vecFields[4], vecFields[5],
                    vecFields[7], vecFields[8], vecFields[9]};
    }
    return {};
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

TEST(ConsoleHostIsolatedTest, CheckGivesTheCrashItsVerdictAndGoesOn)
{
    tvcCrashFolder folder;
    const tvsProgramOutcome tsv =
        RunConsoleHost({"--dir", folder.Plugins().string(), "check", "--format=tsv"});
    EXPECT_EQ(0, tsv.iExit) << tsv.strErr;
    EXPECT_TRUE(Contains(tsv.strOut, "file\tverdict\tsource\tindex\tname\treason\tkey\tstep\tcause\tcode\n"))
        << tsv.strOut;
    const std::vector<std::vector<std::string>> vecExpected{
        {"notes.so", "refused", "", "", "not an ELF file", "", "", ""},
        {"plCrash.so", "crashed", "probe", "fxConstructorCrashes", "crashed with SIGSEGV while loading",
         "loading", "SIGSEGV", "11"},
        {"plFlip.so", "loaded", "probe", "plFlip", "", "", "", ""},
        {"plUpcase.so", "loaded", "probe", "plUpcase", "", "", "", ""},
    };
    for (const std::vector<std::string>& vecRow : vecExpected)
        EXPECT_EQ(std::vector<std::string>(vecRow.begin() + 1, vecRow.end()), CheckRow(tsv.strOut, vecRow[0]))
            << tsv.strOut;
    // --isolated is what check does anyway.
    EXPECT_EQ(
        tsv.strOut,
        RunConsoleHost({"--dir", folder.Plugins().string(), "check", "--isolated", "--format=tsv"}).strOut);

    // Only the crashing file: nothing loads, which check reports as such.
    const tvsProgramOutcome alone = RunConsoleHost({"check", folder.Crasher().string()});
    EXPECT_EQ(4, alone.iExit);
    EXPECT_TRUE(Contains(alone.strOut, "crashed")) << alone.strOut;
}

TEST(ConsoleHostIsolatedTest, AHangIsCutOffAtTheTimeout)
{
    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"check", "--timeout", "300", TOV_HANGING_FIXTURE},
          std::vector<std::string>{"check", "--isolated", "--timeout", "300", TOV_HANGING_FIXTURE}}) {
        const tvsProgramOutcome outcome = RunConsoleHost(vecArgs);
        EXPECT_EQ(4, outcome.iExit);
        EXPECT_TRUE(Contains(outcome.strOut, "hung")) << outcome.strOut;
        EXPECT_TRUE(Contains(outcome.strOut, "no answer within 300 ms in tovInitialize; killed"))
            << outcome.strOut;
    }
}

// A module without a note is probed for its record in a child: one that crashes or hangs there
// gets its line among the files not listed, the rest of the folder is listed, and the exit code
// says that something was left out.
TEST(ConsoleHostIsolatedTest, ANoteLessModuleThatCrashesOrHangsCostsOnlyItsOwnLine)
{
    const struct {
        const char* pszFixture;
        const char* pszLine;
    } aCases[] = {
        {TOV_NOTELESS_CRASHES, "  plNoNote.so: crashed with SIGSEGV in tovInitialize\n"},
        {TOV_NOTELESS_HANGS, "  plNoNote.so: hung: no answer within 300 ms in tovInitialize; killed\n"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszFixture);
        tvcCrashFolder folder;
        fs::remove(folder.Crasher());
        fs::copy_file(c.pszFixture, folder.Plugins() / "plNoNote.so");
        const tvsProgramOutcome list =
            RunConsoleHost({"--dir", folder.Plugins().string(), "--timeout", "300", "list"});
        EXPECT_EQ(6, list.iExit) << list.strErr;
        EXPECT_TRUE(Contains(list.strOut, "plFlip.so")) << list.strOut;
        EXPECT_TRUE(Contains(list.strOut, "plUpcase.so")) << list.strOut;
        EXPECT_FALSE(Contains(list.strOut, "plNoNote.so")) << list.strOut;
        EXPECT_TRUE(Contains(list.strErr, "ConsoleHost: 2 files not listed (check shows every file):\n"))
            << list.strErr;
        EXPECT_TRUE(Contains(list.strErr, c.pszLine)) << list.strErr;
        // show finds a name elsewhere; one it does not find may be the module's.
        EXPECT_EQ(
            0,
            RunConsoleHost({"--dir", folder.Plugins().string(), "--timeout", "300", "show", "plFlip"}).iExit);
        const tvsProgramOutcome unknown =
            RunConsoleHost({"--dir", folder.Plugins().string(), "--timeout", "300", "show", "plNope"});
        EXPECT_EQ(6, unknown.iExit);
        EXPECT_TRUE(Contains(unknown.strErr, "1 file could not be described; the name may be there:\n" +
                                                 std::string(c.pszLine)))
            << unknown.strErr;
    }
}

// A crash in a probe's child is remembered: the next command skips the file without a child.
TEST(ConsoleHostIsolatedTest, SkipCrashedRemembersAProbesCrash)
{
    tvcCrashFolder folder;
    fs::copy_file(TOV_CRASH_REMEMBERED, folder.Plugins() / "plNoNote.so");
    const fs::path pathMark = fs::path(TOV_MARK_DIR) / "fxCrashRemembered"; // a line each time it starts
    fs::create_directories(pathMark.parent_path());
    fs::remove(pathMark);
    const std::string strNoNote = (folder.Plugins() / "plNoNote.so").string();
    auto run = [&](std::vector<std::string> vecArgs) {
        vecArgs.insert(vecArgs.begin(), {"--dir", folder.Plugins().string(), "--state-file", folder.State()});
        return RunConsoleHost(vecArgs);
    };

    const tvsProgramOutcome first = run({"list"});
    EXPECT_EQ(6, first.iExit) << first.strErr;
    EXPECT_TRUE(Contains(first.strErr, "  plNoNote.so: crashed with SIGSEGV in tovInitialize\n"))
        << first.strErr;
    EXPECT_EQ(1u, Lines(pathMark));
    EXPECT_TRUE(Contains(ReadText(folder.State()), strNoNote)) << ReadText(folder.State());

    // Every command that would probe it skips it now, with the journal's reason.
    const std::string strSkipped = "plNoNote.so: crashed the last scan; skipped until the file changes";
    const struct {
        std::vector<std::string> vecArgs;
        int iExit;
        std::string strPart; // of standard output, or error when it starts with "E:"
    } aCases[] = {
        {{"list"}, 6, "E:  " + strSkipped + "\n"},
        {{"check", "--format=tsv"}, 0, strNoNote + "\trefused\tjournal\t\t\tcrashed the last scan"},
        {{"show", strNoNote}, 3, "E:cannot use " + strNoNote + ": crashed the last scan"},
        {{"show", "plNope"}, 6, "E:  " + strSkipped + "\n"},
        {{"run", "AbC", "plNope"}, 3, "E:  " + strSkipped + "\n"},
        {{"show", "plFlip"}, 0, "Name:             plFlip\n"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.vecArgs[0] + " " + c.vecArgs.back());
        const tvsProgramOutcome outcome = run(c.vecArgs);
        EXPECT_EQ(c.iExit, outcome.iExit) << outcome.strErr;
        if (c.strPart.compare(0, 2, "E:") == 0) {
            EXPECT_TRUE(Contains(outcome.strErr, c.strPart.substr(2))) << outcome.strErr;
        } else {
            EXPECT_TRUE(Contains(outcome.strOut, c.strPart)) << outcome.strOut;
        }
    }
    EXPECT_EQ(1u, Lines(pathMark)) << "no child started it again";
}

// The runs share one folder and one state file, so their order matters: the crash is recorded,
// then skipped, then the file is replaced. The first exit code, 128 + 11 = 139, is the usual
// spelling of a death by signal 11.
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
        {"--timeout", "100", "watch"},
        {"check", "--load", "--timeout", "100"},
        {"check", "--isolated", "--load"},
        {"check", "--isolated", "--timeout", "0"},
        {"check", "--isolated", "--timeout", "soon"},
        {"--state-file=", "list"},
    };
    for (const std::vector<std::string>& vecArgs : vecCases) {
        const tvsProgramOutcome outcome = RunConsoleHost(vecArgs);
        EXPECT_EQ(2, outcome.iExit) << vecArgs[0] << " " << vecArgs[1];
        EXPECT_TRUE(Contains(outcome.strErr, "Try 'ConsoleHost --help'.")) << outcome.strErr;
    }
}
