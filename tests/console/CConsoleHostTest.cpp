// ConsoleHost as a user or a script drives it: its results, messages and exit codes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <tov/tvsProbeResult.h>

#include "tovScratchFolder.h"
#ifndef _WIN32
#include "tovLetCrashesThrough.h"
#endif
#include "tovTestProgram.h"

namespace {

using tvsOutcome = TOV::Test::tvsProgramOutcome;

// Runs ConsoleHost with these arguments, its standard output and error each into a file.
tvsOutcome RunConsoleHost(const std::vector<std::string>& vecArgs)
{
    tvsOutcome outcome = TOV::Test::RunProgram(TOV_CONSOLE_HOST, vecArgs);
    if (outcome.iExit == -1)
        ADD_FAILURE() << "cannot start " << TOV_CONSOLE_HOST << ": " << outcome.strErr;
    return outcome;
}

using TOV::Test::tvcScratchFolder;

bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// One row of the command table: a complete command line and what a single run of it must produce.
struct tvsCommandCase {
    // It also becomes the last part of the test's name, so it has to be unique in the table and
    // consist of letters, digits and underscores.
    const char* pszLabel;
    std::vector<std::string> vecArgs;
    int iExit;
    const char* pszOut; // the whole standard output, or null when not checked
    // Each part must occur somewhere in standard error, in whatever order. An empty list leaves
    // standard error unchecked, so a row with {} does not claim that nothing was printed there.
    std::vector<std::string> vecErrParts;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const tvsCommandCase& row, std::ostream* pStream)
{
    *pStream << row.pszLabel;
}

// These strings must stay above g_aCommandCases: objects in one source file are initialised from
// top to bottom, and the table's rows copy and join them while it is being built.
const std::string g_strPlugins = TOV_PLUGIN_DIR;
const std::string g_strFixtures = TOV_FIXTURE_DIR;
const std::string kSuffix = TOV_MODULE_SUFFIX;

// A path as ConsoleHost takes it: absolute, normalised, in the platform's own separators. The
// JSON and the TSV carry it so.
std::string Absolute(const std::string& strPath)
{
    return std::filesystem::absolute(std::filesystem::u8path(strPath)).lexically_normal().u8string();
}

// The same path as ConsoleHost prints it in a table or a message, for the plain names of these
// tests: each backslash doubled, as every printed name is escaped.
std::string Shown(const std::string& strPath)
{
    std::string strShown;
    for (const char c : Absolute(strPath))
        strShown += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return strShown;
}

const tvsCommandCase g_aCommandCases[] = {
    {"ChainDowncaseThenFlip", {"--dir", g_strPlugins, "run", "AbC", "plDowncase", "plFlip"}, 0, "cba\n", {}},
    {"ChainInGivenOrder", {"--dir", g_strPlugins, "run", "AbC", "plFlip", "plUpcase"}, 0, "CBA\n", {}},
    {"ChainDefaultFolder", {"run", "Hello", "plUpcase", "plFlip", "plFlipSlow"}, 0, "HELLO\n", {}},
    {"DirInOneArgument", {"--dir=" + g_strPlugins, "run", "x", "plUpcase"}, 0, "X\n", {}},
    {"TextMayStartWithDash", {"--dir", g_strPlugins, "run", "-ab", "plUpcase"}, 0, "-AB\n", {}},
    {"EmptyText", {"--dir", g_strPlugins, "run", "", "plFlip"}, 0, "\n", {}},
    // A greeter writes no result, and what it prints goes to standard error.
    {"GreeterEmptiesTheText",
     {"--dir", g_strPlugins, "run", "AbC", "plGreeter", "plUpcase"},
     0,
     "\n",
     {"Greeter: Hi there! Here we could initialize something!\n",
      "Greeter: Hi, this is the plugin's run function!\n",
      "Greeter: Bye, bye world, this is the shutdown function.\n"}},
    {"RunFailureStillPrintsResult",
     {"--dir", TOV_FIXTURE_DIR, "run", "AbC", "fxRunRefuses"},
     1,
     "\n",
     {"fxRunRefuses reported failure"}},
    // The whole buffer is the result when a plug-in leaves no terminator, and no byte beyond it.
    {"UnterminatedResultEndsWithTheBuffer",
     {"--dir", TOV_FIXTURE_DIR, "run", "AbC", "fxFillsBuffer"},
     0,
     "####\n",
     {}},
    // A plug-in that throws fails its step with the reason; the chain goes on.
    {"ThrowingPluginFailsItsStep",
     {"--dir", g_strFixtures, "run", "AbC", "fxRunThrows", "fxFillsBuffer"},
     1,
     "#\n",
     {"fxRunThrows failed: tovRun threw std::runtime_error: the fixture always throws"}},
    // Files name plug-ins too, with or without a folder for the names.
    {"RunByFileAndName",
     {"--dir", g_strPlugins, "run", "AbC", g_strPlugins + "/plFlip" + kSuffix, "plUpcase"},
     0,
     "CBA\n",
     {}},
    {"RunByFileNeedsNoFolder",
     {"--dir", "/nonexistent", "run", "AbC", g_strFixtures + "/fxFillsBuffer" + kSuffix},
     0,
     "####\n",
     {}},
    {"MissingFileSaysWhy",
     {"show", "/nonexistent/plMissing" + kSuffix},
     3,
     "",
     {"cannot use " + Shown("/nonexistent/plMissing" + kSuffix) + ": "}},
    {"TextFileSaysWhy",
     {"show", TOV_CONSOLE_TEST_SOURCE},
     3,
     "",
     {"cannot use " + Shown(TOV_CONSOLE_TEST_SOURCE) + ": "}},
    // "--" ends the options, before the command and after it.
    {"DoubleDashBeforeCommand", {"--dir", g_strPlugins, "--", "run", "AbC", "plUpcase"}, 0, "ABC\n", {}},
    {"DoubleDashBeforeText", {"--dir", g_strPlugins, "run", "--", "-x", "plUpcase"}, 0, "-X\n", {}},
    {"DoubleDashTwiceIsText", {"--dir", g_strPlugins, "run", "--", "--", "plUpcase"}, 0, "--\n", {}},
    {"DoubleDashInShow", {"--dir", g_strPlugins, "show", "--", "plFlip"}, 0, nullptr, {}},
    {"Version", {"--version"}, 0, "ConsoleHost " TOV_VERSION " (libtov " TOV_VERSION ")\n", {}},
    {"UnknownFormat", {"list", "--format=xml"}, 2, "", {"unknown format 'xml'"}},
    {"FormatOnlyForListings",
     {"--format=json", "run", "x", "plFlip"},
     2,
     "",
     {"--format applies to list, check, show and watch"}},
    {"NoCopiesOnlyForWatch", {"--no-copies", "list"}, 2, "", {"--no-copies applies to watch"}},
    {"CheckMissingFolder",
     {"--dir", "/nonexistent/tov", "check"},
     4,
     nullptr,
     {"no plug-in of " + Shown("/nonexistent/tov") + " loads"}},
    {"Help", {"--help"}, 0, nullptr, {}},
    {"HelpWins", {"--dir", "/nonexistent", "-h", "list"}, 0, nullptr, {}},
    {"NoArguments", {}, 2, "", {"no command", "--help"}},
    {"UnknownCommand", {"frobnicate"}, 2, "", {"unknown command 'frobnicate'"}},
    {"UnknownOption", {"--verbose", "list"}, 2, "", {"unknown option '--verbose'"}},
    {"DirWithoutFolder", {"--dir"}, 2, "", {"--dir needs a folder"}},
    {"DirEmptyFolder", {"--dir=", "list"}, 2, "", {"--dir needs a folder"}},
    {"ListWithArgument", {"list", "plFlip"}, 2, "", {"list takes no arguments"}},
    {"ShowWithoutName", {"show"}, 2, "", {"show takes one plug-in name"}},
    {"RunWithoutName", {"run", "AbC"}, 2, "", {"at least one plug-in name"}},
    {"UnknownName",
     {"--dir", g_strPlugins, "run", "AbC", "plDowncase", "plNope"},
     3,
     "",
     {"no plug-in named 'plNope'", "Available plug-ins: ", "plDowncase", "plFlipSlow", "plArgList"}},
    {"UnknownNameInShow", {"--dir", g_strPlugins, "show", "plflip"}, 3, "", {"'plflip'", "plFlip"}},
    {"MissingFolder",
     {"--dir", "/nonexistent/tov/plugins", "list"},
     4,
     "",
     {"cannot open the plug-in folder"}},
    // Close names and commands are offered; a far one is not.
    {"CloseNameSuggested", {"--dir", g_strPlugins, "run", "AbC", "plflip"}, 3, "", {"Did you mean 'plFlip'?"}},
    {"CloseNamesSuggestedInShow",
     {"--dir", g_strPlugins, "show", "plFlipSlo"},
     3,
     "",
     {"Did you mean 'plFlipSlow'?\n"}},
    {"CloseCommandSuggested", {"lst"}, 2, "", {"unknown command 'lst'; did you mean 'list'?"}},
    // list's index names a plug-in: @2 is plFlip among the examples.
    {"RunByListIndex", {"--dir", g_strPlugins, "run", "AbC", "@2", "plUpcase"}, 0, "CBA\n", {}},
    {"RunByListIndexWithLoad", {"--dir", g_strPlugins, "--load", "run", "AbC", "@2"}, 0, "CbA\n", {}},
    {"ShowByListIndex", {"--dir", g_strPlugins, "show", "@99"}, 3, "", {"no plug-in under index 99", "0 to 6"}},
    // A plug-in whose tovInitialize threw is not run, unless asked; nothing of the chain runs.
    {"RunRefusesWhatThrewInInit",
     {"--dir", TOV_VERDICT_DIR, "run", "AbC", "fxInitThrows"},
     3,
     "",
     {"not running fxInitThrows: failed: tovInitialize threw std::runtime_error: the fixture will not start "
      "(--run-declined runs it anyway)"}},
    {"RunRefusesWhatThrewInInitWithLoad",
     {"--dir", TOV_VERDICT_DIR, "--pattern", "fxInit*", "--load", "run", "AbC", "fxInitThrows"},
     3,
     "",
     {"not running fxInitThrows: failed: tovInitialize threw"}},
    {"RunDeclinedWhenAsked", {"--dir", TOV_VERDICT_DIR, "--run-declined", "run", "AbC", "fxInitThrows"}, 0, "\n", {}},
    {"RunDeclinedOnlyForRun", {"--run-declined", "list"}, 2, "", {"--run-declined applies to run"}},
    // The pattern picks the files; one that matches nothing says so, and why it may not.
    {"PatternPicksTheFiles", {"--dir", g_strPlugins, "--pattern", "plF*", "show", "plUpcase"}, 3, "", {"Available plug-ins: plFlip, plFlipSlow\n"}},
    {"PatternMatchingNothing",
     {"--dir", g_strPlugins, "--pattern=[abc", "list"},
     4,
     "",
     {"no plug-in ([abc) found in ", "no file there matches the pattern '[abc' (only * and ? are wildcards"}},
    {"PatternWithAFolder", {"--pattern", "sub/*.so", "list"}, 2, "", {"names a folder; give the folder with --dir"}},
    {"WatchMissingFolderErrsAlone", {"--dir", "/nonexistent/tov", "watch"}, 4, "", {"cannot watch the folder"}},
};

// The fixture holds no state; it exists to give TEST_P its parameter type.
class CommandTest : public ::testing::TestWithParam<tvsCommandCase> {};

TEST_P(CommandTest, ExitCodeOutputAndMessages)
{
    const tvsCommandCase& row = GetParam();
    const tvsOutcome outcome = RunConsoleHost(row.vecArgs);
    // Standard error is attached to the failure, because a wrong exit code is mostly explained
    // there.
    EXPECT_EQ(outcome.iExit, row.iExit) << outcome.strErr;
    // Null and "" differ: null skips the comparison, as for the long help text, while "" demands
    // that nothing was written.
    if (row.pszOut != nullptr) {
        EXPECT_EQ(outcome.strOut, row.pszOut);
    }
    for (const std::string& strPart : row.vecErrParts)
        EXPECT_TRUE(Contains(outcome.strErr, strPart)) << "missing \"" << strPart << "\" in:\n"
                                                       << outcome.strErr;
}

INSTANTIATE_TEST_SUITE_P(ConsoleHost, CommandTest, ::testing::ValuesIn(g_aCommandCases),
                         [](const ::testing::TestParamInfo<tvsCommandCase>& info) {
                             // GoogleTest numbers the cases when no name function is given; with
                             // this one, a single case can be picked by its label, as in a filter
                             // for ChainInGivenOrder.
                             return info.param.pszLabel;
                         });

// The manual page describes what the help describes: every command and option of the help has
// its entry there, and every verdict of check its own.
TEST(ConsoleHostTest, ManualPageCoversTheHelp)
{
    const tvsOutcome help = RunConsoleHost({"--help"});
    std::ifstream file(TOV_CONSOLE_MAN_PAGE);
    const std::string strPage((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(strPage.empty()) << TOV_CONSOLE_MAN_PAGE;
    // groff writes a hyphen as "\-".
    auto inPage = [&](const std::string& strName) {
        std::string strRoff;
        for (const char c : strName)
            strRoff += c == '-' ? std::string("\\-") : std::string(1, c);
        return Contains(strPage, strRoff);
    };
    std::istringstream lines(help.strOut);
    std::string strLine;
    std::size_t nEntries = 0;
    while (std::getline(lines, strLine)) {
        if (strLine.size() < 3 || strLine.compare(0, 2, "  ") != 0 || strLine[2] == ' ')
            continue;
        // "  list [--format=F] ...", "  --dir FOLDER ...", "  -h, --help ...": the first word.
        std::string strEntry = strLine.substr(2, strLine.find_first_of(" ,=", 2) - 2);
        if (strEntry.empty() || std::isdigit(static_cast<unsigned char>(strEntry[0])) || strEntry == "echo" ||
            strEntry == "ConsoleHost")
            continue;
        ++nEntries;
        EXPECT_TRUE(inPage(".B " + strEntry) || inPage(".BI " + strEntry) || inPage(".BR " + strEntry))
            << strEntry << " is in the help and has no entry of its own in the manual page";
    }
    EXPECT_GE(nEntries, 15u) << help.strOut;
    // The help's words, its lines joined.
    std::string strHelpWords;
    for (const char c : help.strOut) {
        const bool bSpace = c == ' ' || c == '\n';
        if (!bSpace || (!strHelpWords.empty() && strHelpWords.back() != ' '))
            strHelpWords += bSpace ? ' ' : c;
    }
    for (int i = 0; i <= TOV::tvpNotStarted; ++i) {
        const std::string strVerdict = TOV::ProbeVerdictText(static_cast<TOV::tveProbeVerdict>(i));
        EXPECT_TRUE(inPage(".B " + strVerdict + "\n")) << "the manual page has no entry for " << strVerdict;
        EXPECT_TRUE(Contains(strHelpWords, strVerdict)) << "the help does not name " << strVerdict;
    }
}

TEST(ConsoleHostTest, HelpExplainsCommandsOptionsAndExitCodes)
{
    const tvsOutcome outcome = RunConsoleHost({"--help"});
    EXPECT_EQ(outcome.strErr, "");
    for (const char* pszPart :
         {"Usage: ConsoleHost [--dir FOLDER] COMMAND", "list [--format=F]", "check [--format=F]",
          "show [--format=F] PLUGIN", "run TEXT PLUGIN...", "--dir FOLDER", "--format=F", "--version",
          "Exit codes:", "  2  ", "  3  ", "  4  ", "  5  ", "  6  ", "--load", "--timeout MS",
          "Which commands run plug-in code"})
        EXPECT_TRUE(Contains(outcome.strOut, pszPart)) << pszPart;
    // The default folder is named as it resolves: beside the program's own folder.
    const std::string strResolved = std::filesystem::canonical(TOV_PLUGIN_DIR).string();
    EXPECT_TRUE(Contains(outcome.strOut, strResolved)) << strResolved << "\nin:\n" << outcome.strOut;
}

// One line of the listing: six columns without spaces, then the description.
struct tvsListedPlugin {
    // In listing order: index, name, version, UUID, file and source.
    std::string astrColumns[6];
    std::string strDescription;
};

// Splits the table at white space rather than at fixed offsets, so it does not depend on the
// column widths. That works only while the first six columns are neither empty nor contain a
// space; an empty one would shift the later values to the left.
std::vector<tvsListedPlugin> ParseListing(const std::string& strListing)
{
    std::vector<tvsListedPlugin> vecLines;
    std::istringstream lines(strListing);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        std::istringstream fields(strLine);
        tvsListedPlugin listed;
        for (std::string& strColumn : listed.astrColumns)
            fields >> strColumn;
        // std::ws drops the padding before the description, and getline then takes the rest of the
        // line with its inner spaces. A line that has already run out leaves the description
        // empty.
        std::getline(fields >> std::ws, listed.strDescription);
        vecLines.push_back(listed);
    }
    return vecLines;
}

TEST(ConsoleHostTest, ListShowsEveryExampleWithItsValues)
{
    const tvsOutcome outcome = RunConsoleHost({"--dir", g_strPlugins, "list"});
    ASSERT_EQ(outcome.iExit, 0) << outcome.strErr;
    const std::vector<tvsListedPlugin> vecLines = ParseListing(outcome.strOut);
    const char* const aaszExpected[][7] = {
        {"Index", "Name", "Version", "UUID", "File", "Source", "Description"},
        // In the order a scan loads the folder: ascending names.
        {"0", "plArgList", "1.0.1", "ConsoleExampleAPI", "plArgList" TOV_MODULE_SUFFIX, "note",
         "Argument infos!"},
        {"1", "plDowncase", "1.0.1", "TextExampleAPI", "plDowncase" TOV_MODULE_SUFFIX, "note",
         "Lowercases a string."},
        {"2", "plFlip", "1.0.1", "TextExampleAPI", "plFlip" TOV_MODULE_SUFFIX, "note",
         "Plugin for reversing a string."},
        {"3", "plFlipSlow", "1.0.1", "TextExampleAPI", "plFlipSlow" TOV_MODULE_SUFFIX, "note",
         "Plugin for slowly reversing a string."},
        {"4", "plGreeter", "1.0.1", "ConsoleExampleAPI", "plGreeter" TOV_MODULE_SUFFIX, "note",
         "Hello world, our first plugin!"},
        // The one example without a build note is probed for its record in a child process.
        {"5", "plGreeterNoMacros", "1.0.1", "ConsoleExampleAPINoMacros",
         "plGreeterNoMacros" TOV_MODULE_SUFFIX, "probe", "Hello world, our first plugin!"},
        {"6", "plUpcase", "1.0.1", "TextExampleAPI", "plUpcase" TOV_MODULE_SUFFIX, "note",
         "Uppercases a string."},
    };
    ASSERT_EQ(vecLines.size(), std::size(aaszExpected)) << outcome.strOut;
    for (std::size_t i = 0; i < vecLines.size(); ++i) {
        SCOPED_TRACE(aaszExpected[i][1]);
        for (std::size_t c = 0; c < 6; ++c)
            EXPECT_EQ(vecLines[i].astrColumns[c], aaszExpected[i][c]);
        EXPECT_EQ(vecLines[i].strDescription, aaszExpected[i][6]);
    }
    // The columns line up: every description starts where the heading's does.
    const std::size_t nDescriptionColumn = outcome.strOut.find("Description");
    std::istringstream lines(outcome.strOut);
    std::string strLine;
    while (std::getline(lines, strLine))
        EXPECT_EQ(strLine.find_first_not_of(' ', nDescriptionColumn - 2), nDescriptionColumn) << strLine;
    // No greeter ran in ConsoleHost (they print on its standard error when initialised): the
    // one without a note ran in a child, whose standard error is the null device.
    EXPECT_EQ(outcome.strErr, "");

    // --load asks every plug-in instead, as before build notes.
    const tvsOutcome loaded = RunConsoleHost({"--dir", g_strPlugins, "list", "--load"});
    ASSERT_EQ(loaded.iExit, 0) << loaded.strErr;
    const std::vector<tvsListedPlugin> vecLoaded = ParseListing(loaded.strOut);
    ASSERT_EQ(vecLoaded.size(), std::size(aaszExpected)) << loaded.strOut;
    for (std::size_t i = 1; i < vecLoaded.size(); ++i)
        EXPECT_EQ(vecLoaded[i].astrColumns[5], "loaded");
    EXPECT_TRUE(Contains(loaded.strErr, "Greeter: Hi there!")) << loaded.strErr;
}

// The greeters print on standard error when they are initialised: listing, checking and
// showing the examples, the one without a build note among them, runs none of them here.
TEST(ConsoleHostTest, DescribingCommandsRunNoPluginCodeInConsoleHost)
{
    const std::vector<std::string> vecCommands[] = {{"list"},
                                                    {"check"},
                                                    {"check", "--isolated"},
                                                    {"show", "plGreeter"},
                                                    {"show", "plGreeterNoMacros"},
                                                    {"show", "plArgList"},
                                                    {"show", g_strPlugins + "/plGreeterNoMacros" + kSuffix}};
    for (const std::vector<std::string>& vecCommand : vecCommands) {
        std::vector<std::string> vecArgs = {"--dir", g_strPlugins};
        vecArgs.insert(vecArgs.end(), vecCommand.begin(), vecCommand.end());
        SCOPED_TRACE(vecCommand.back());
        const tvsOutcome outcome = RunConsoleHost(vecArgs);
        EXPECT_EQ(outcome.iExit, 0) << outcome.strErr;
        EXPECT_EQ(outcome.strErr, "");
        EXPECT_FALSE(outcome.strOut.empty());
    }
}

// list tells what it left out; run loads the plug-ins it runs and no other.
TEST(ConsoleHostTest, ListSaysWhatItSkippedAndRunLoadsOnlyWhatItRuns)
{
    const tvcScratchFolder folder("tovConsoleHostTest");
    ASSERT_FALSE(folder.Path().empty());
    // The mix covers both kinds of module, with and without a note, and a talkative plug-in of
    // each kind, so standard error reveals which of them were started.
    for (const char* pszName : {"plFlip", "plGreeter", "plGreeterNoMacros", "plUpcase"})
        ASSERT_FALSE(folder.Copy(g_strPlugins + "/" + pszName + kSuffix, pszName + kSuffix).empty());
    ASSERT_FALSE(folder.Write("notes" TOV_MODULE_SUFFIX, "not a module\n").empty());

    const tvsOutcome list = RunConsoleHost({"--dir", folder.Path().string(), "list"});
    // A skipped file is reported but is no error as long as something could be listed.
    EXPECT_EQ(list.iExit, 0) << list.strErr;
    EXPECT_FALSE(Contains(list.strOut, "notes")) << list.strOut;
    // The table names files relative to the folder, on the messages as in the listing.
    EXPECT_TRUE(Contains(list.strErr, "ConsoleHost: 1 file not listed (check shows every file):\n"
                                      "  notes" TOV_MODULE_SUFFIX ": refused: "))
        << list.strErr;

    // plGreeter prints when it starts: running the others must not start it, nor the greeter
    // without a build note, whose name only loading would tell.
    const tvsOutcome run =
        RunConsoleHost({"--dir", folder.Path().string(), "run", "AbC", "plUpcase", "plFlip"});
    // plUpcase turns "AbC" into "ABC" and plFlip turns that into "CBA"; the other order would give
    // the same text, so the order of a chain is not what this run tests.
    EXPECT_EQ(run.iExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "CBA\n");
    EXPECT_FALSE(Contains(run.strErr, "Greeter")) << run.strErr;
    // A name no note carries is looked for among the modules without one.
    const tvsOutcome noNote =
        RunConsoleHost({"--dir", folder.Path().string(), "run", "AbC", "plGreeterNoMacros"});
    EXPECT_EQ(noNote.iExit, 0) << noNote.strErr;
    EXPECT_TRUE(Contains(noNote.strErr, "GreeterNoMacros: Hi there!")) << noNote.strErr;
    // plGreeter has a note with a different name, so the search can rule it out without loading
    // it.
    EXPECT_FALSE(Contains(noNote.strErr, "Greeter: Hi there!")) << noNote.strErr;
}

// Three sources of a record are compared: the loaded plug-in, the note of a plug-in found by name,
// and the note of a file given by path.
TEST(ConsoleHostTest, ShowPrintsTheRecordWithItsArgumentDescriptions)
{
    const tvsOutcome argList = RunConsoleHost({"--dir", g_strPlugins, "show", "--load", "plArgList"});
    ASSERT_EQ(argList.iExit, 0) << argList.strErr;
    // The line breaks inside the parts matter: they pin down that a value ends there and that the
    // argument rows directly follow their heading.
    for (const char* pszPart :
         {"Name:             plArgList\n", "Vendor:           Tarsel\n",
          "Description:      Argument infos!\n", "Info:             Simple test plugin! :-)\n",
          "Version:          1.0.1\n", "UUID:             ConsoleExampleAPI\n",
          "Homepage:         https://tarsel.example/tov\n", "E-mail:           tov@tarsel.example\n",
          "Public arguments: yes\n", "Record from:      the plug-in (loaded)\n",
          "Arguments of tovInitialize:\n  0  szFirstName  First name\n"
          "  1  szLastName  Last name\n",
          "Arguments of tovRun:\n  0  szTextToPrint  Some nice text to print\n",
          "Arguments of tovShutdown:\n  0  szShutdownText  That's the folks!\n"})
        EXPECT_TRUE(Contains(argList.strOut, pszPart)) << pszPart << "\nin:\n" << argList.strOut;

    const tvsOutcome flip = RunConsoleHost({"--dir", g_strPlugins, "show", "--load", "plFlip"});
    ASSERT_EQ(flip.iExit, 0) << flip.strErr;
    // plFlip describes no arguments, and each of the three functions must then say "none" instead
    // of leaving out its line.
    EXPECT_TRUE(Contains(flip.strOut, "Arguments of tovInitialize: none\nArguments of tovRun: none\n"
                                      "Arguments of tovShutdown: none\n"))
        << flip.strOut;

    // Without --load the record comes from the note, which carries no argument descriptions.
    const tvsOutcome noted = RunConsoleHost({"--dir", g_strPlugins, "show", "plArgList"});
    ASSERT_EQ(noted.iExit, 0) << noted.strErr;
    for (const char* pszPart :
         {"Index:            0\n", "Name:             plArgList\n", "Version:          1.0.1\n",
          "Record from:      its build note (none of its code ran)\n",
          "Arguments:        not in the build note; show --load asks the plug-in\n"})
        EXPECT_TRUE(Contains(noted.strOut, pszPart)) << pszPart << "\nin:\n" << noted.strOut;
    // A file named by its path is not numbered within a folder, so its index is shown as "-",
    // while the same command with a name gives a number.
    const tvsOutcome path = RunConsoleHost({"show", g_strPlugins + "/plFlip" + kSuffix});
    ASSERT_EQ(path.iExit, 0) << path.strErr;
    EXPECT_TRUE(Contains(path.strOut, "Index:            -\nName:             plFlip\n")) << path.strOut;
    EXPECT_EQ(path.strErr, "");
}

TEST(ConsoleHostTest, RelativeFolderIsResolvedAgainstTheCallersDirectory)
{
    // relative() measures from the test's current directory, which the program is expected to
    // resolve against as well. The two checks below make sure that the argument really is a
    // non-empty relative path; otherwise the run would prove nothing.
    const std::string strRelative = std::filesystem::relative(TOV_PLUGIN_DIR).string();
    ASSERT_FALSE(strRelative.empty());
    ASSERT_NE(strRelative[0], '/');
    const tvsOutcome outcome = RunConsoleHost({"--dir", strRelative, "run", "AbC", "plDowncase", "plFlip"});
    EXPECT_EQ(outcome.iExit, 0) << outcome.strErr;
    // "AbC" is lowercased to "abc" and then reversed, which shows that the plug-ins of that folder
    // really ran.
    EXPECT_EQ(outcome.strOut, "cba\n");
}

TEST(ConsoleHostTest, FolderWithoutModulesCountsAsEmpty)
{
    const tvcScratchFolder folder("tovConsoleHostTest");
    ASSERT_FALSE(folder.Path().empty());
    const tvsOutcome empty = RunConsoleHost({"--dir", folder.Path().string(), "list"});
    EXPECT_EQ(empty.iExit, 4);
    EXPECT_EQ(empty.strOut, "");
    EXPECT_TRUE(Contains(empty.strErr,
                         "no plug-in (*" TOV_MODULE_SUFFIX ") found in " + Shown(folder.Path().string())))
        << empty.strErr;

    // Files and folders that only look like modules by their names.
    std::FILE* pFake = std::fopen((folder.Path().string() + "/plFake" TOV_MODULE_SUFFIX).c_str(), "w");
    ASSERT_NE(pFake, nullptr);
    std::fputs("not a module\n", pFake);
    std::fclose(pFake);
    ASSERT_TRUE(std::filesystem::create_directory(folder.Path().string() + "/plDir" TOV_MODULE_SUFFIX));

    const tvsOutcome outcome = RunConsoleHost({"--dir", folder.Path().string(), "run", "x", "plFake"});
    EXPECT_EQ(outcome.iExit, 4);
    EXPECT_EQ(outcome.strOut, "");
    EXPECT_TRUE(Contains(outcome.strErr,
                         "no plug-in (*" TOV_MODULE_SUFFIX ") found in " + Shown(folder.Path().string())))
        << outcome.strErr;
}

// A JSON value as the tests need it: strict parsing of the whole grammar, objects keep their
// keys in order. An independent reader, so that the listing is checked against JSON itself
// rather than against the writer's own idea of it.
struct tvsJson {
    // The member has the same name as its enumeration and hides it, so code outside uses the
    // enumerators through tvsJson. The default kNull is relied upon: the reader assigns no kind
    // when it reads null.
    enum eKind { kNull, kBool, kNumber, kString, kArray, kObject } eKind = kNull;
    std::string strText; // a string's value, a number's or a boolean's spelling
    // Filled for an array only, as vecMembers is for an object only; for other kinds both stay
    // empty.
    std::vector<tvsJson> vecItems;
    std::vector<std::pair<std::string, tvsJson>> vecMembers;

    // A linear search that returns the first of several equal keys, and null when the key is
    // absent. The pointer leads into vecMembers, so it is valid only while this value lives and
    // gets no further members.
    const tvsJson* Find(const std::string& strKey) const
    {
        for (const auto& member : vecMembers) {
            if (member.first == strKey)
                return &member.second;
        }
        return nullptr;
    }
};

// A recursive descent parser: Value looks at the next character and hands over to String, to
// itself for nested values, or to the number code. The functions share m_nPos, which only moves
// forward, so there is no backtracking. The first false is passed up through every level and may
// leave the value partly filled. A reader is good for one document.
class tvcJsonReader {
public:
    // Only a reference is kept, so the text must outlive the reader. The tests create the reader
    // and call Read in one expression, while the text belongs to a named outcome.
    explicit tvcJsonReader(const std::string& strText) : m_strText(strText) {}

    // The document, or false when it is not exactly one JSON value with white space around.
    bool Read(tvsJson& value)
    {
        if (!Value(value))
            return false;
        // Without this last test a correct beginning would be enough: "[] x" parses as an empty
        // array, but m_nPos then stops at the x and the document is rejected.
        SkipSpace();
        return m_nPos == m_strText.size();
    }

private:
    void SkipSpace()
    {
        while (m_nPos < m_strText.size() && std::strchr(" \t\r\n", m_strText[m_nPos]) != nullptr)
            ++m_nPos;
    }
    // Skips white space first, so callers need not do so before punctuation. When the character
    // differs it is left in place, which lets a caller ask for ',' and then for ']'.
    bool Take(char c)
    {
        SkipSpace();
        if (m_nPos < m_strText.size() && m_strText[m_nPos] == c) {
            ++m_nPos;
            return true;
        }
        return false;
    }
    // Consumes the word only if it matches completely; a remainder shorter than the word compares
    // unequal. What follows is not looked at: in "nullx" the x is left over, and the caller fails
    // on it.
    bool Literal(const char* pszWord)
    {
        const std::size_t n = std::strlen(pszWord);
        if (m_strText.compare(m_nPos, n, pszWord) != 0)
            return false;
        m_nPos += n;
        return true;
    }
    // Reads from the opening quote to the closing one and appends the decoded text to str, so str
    // should be empty at the start.
    bool String(std::string& str)
    {
        if (!Take('"'))
            return false;
        while (m_nPos < m_strText.size()) {
            // The cast matters for the comparison with 0x20 below: where char is signed, the bytes
            // of a UTF-8 sequence would be negative and be taken for control characters.
            const unsigned char c = static_cast<unsigned char>(m_strText[m_nPos++]);
            if (c == '"')
                return true;
            // JSON demands that control characters in a string be escaped, so a raw line break or
            // tab from the writer makes the test fail here.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                str += static_cast<char>(c);
                continue;
            }
            if (m_nPos >= m_strText.size())
                return false;
            const char e = m_strText[m_nPos++];
            // The two strings belong together position by position: 'n' is at index 5 of the
            // first, and index 5 of the second is the line feed. An addition to one needs its
            // partner at the same place in the other.
            const char* pszFrom = "\"\\/bfnrt";
            const char* pszTo = "\"\\/\b\f\n\r\t";
            // strchr also finds the terminating zero, so a zero byte after the backslash would
            // count as a known escape without the second condition.
            if (const char* p = std::strchr(pszFrom, e); p != nullptr && e != '\0') {
                str += pszTo[p - pszFrom];
            } else if (e == 'u' && m_nPos + 4 <= m_strText.size() &&
                       m_strText.find_first_not_of("0123456789abcdefABCDEF", m_nPos) >= m_nPos + 4) {
                str += "\\u" + m_strText.substr(m_nPos, 4); // kept spelled out
                m_nPos += 4;
            } else {
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    // Parses one value and leaves m_nPos right behind it. The value passed in must be fresh,
    // because items and members are appended and the kind is not reset for null.
    bool Value(tvsJson& value)
    {
        SkipSpace();
        if (m_nPos >= m_strText.size())
            return false;
        // The character is only looked at here: String takes the opening quote itself, while the
        // array and object branches step over their bracket.
        const char c = m_strText[m_nPos];
        if (c == '"') {
            value.eKind = tvsJson::kString;
            return String(value.strText);
        }
        if (c == '[') {
            value.eKind = tvsJson::kArray;
            ++m_nPos;
            // The empty array needs its own test, because the loop below demands a value first.
            if (Take(']'))
                return true;
            // A comma must be followed by another value: in "[1,]" the comma is taken, Value then
            // meets ']', finds no digit and returns false.
            do {
                // The element is created first and parsed in place. The reference stays valid
                // during the recursion, which adds only to the element's own vectors.
                value.vecItems.emplace_back();
                if (!Value(value.vecItems.back()))
                    return false;
            } while (Take(','));
            return Take(']');
        }
        if (c == '{') {
            value.eKind = tvsJson::kObject;
            ++m_nPos;
            if (Take('}'))
                return true;
            do {
                std::pair<std::string, tvsJson> member;
                // The order of evaluation is the grammar: key, colon, value, stopping at the first
                // that fails. A key that is not a quoted string fails in String.
                if (!String(member.first) || !Take(':') || !Value(member.second))
                    return false;
                value.vecMembers.push_back(std::move(member));
            } while (Take(','));
            return Take('}');
        }
        // c still holds the first character of the word, so it tells which of the two literals
        // matched.
        if (Literal("true") || Literal("false")) {
            value.eKind = tvsJson::kBool;
            value.strText = c == 't' ? "true" : "false";
            return true;
        }
        // The kind is kNull already, and there is no text to keep.
        if (Literal("null"))
            return true;
        // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        const std::size_t nStart = m_nPos;
        // Steps over a run of digits and tells whether there was at least one, since the grammar
        // wants a digit after the sign, the point and the exponent.
        auto digits = [&]() {
            const std::size_t n = m_nPos;
            while (m_nPos < m_strText.size() && std::isdigit(static_cast<unsigned char>(m_strText[m_nPos])))
                ++m_nPos;
            return m_nPos > n;
        };
        if (m_strText[m_nPos] == '-')
            ++m_nPos;
        // A leading zero stands alone: of "01" only the 0 is taken, and the 1 is left for the
        // caller, which finds neither a comma, a bracket nor the end.
        if (m_nPos < m_strText.size() && m_strText[m_nPos] == '0')
            ++m_nPos;
        else if (!digits())
            return false;
        // The comma operator first steps over the point and then asks for digits, so "1." is
        // rejected while "1" skips the whole condition.
        if (m_nPos < m_strText.size() && m_strText[m_nPos] == '.' && (++m_nPos, !digits()))
            return false;
        if (m_nPos < m_strText.size() && (m_strText[m_nPos] == 'e' || m_strText[m_nPos] == 'E')) {
            ++m_nPos;
            if (m_nPos < m_strText.size() && (m_strText[m_nPos] == '+' || m_strText[m_nPos] == '-'))
                ++m_nPos;
            if (!digits())
                return false;
        }
        value.eKind = tvsJson::kNumber;
        // The spelling is kept instead of a converted number, so tests compare exactly what was
        // written: "1" and "1.0" are different here.
        value.strText = m_strText.substr(nStart, m_nPos - nStart);
        return true;
    }

    // A reference, not a copy.
    const std::string& m_strText;
    std::size_t m_nPos = 0;
};

// The rows of a TSV listing, the heading first, each split at its tabs and its values decoded.
std::vector<std::vector<std::string>> ParseTsv(const std::string& strText)
{
    // Lines are split first and escapes decoded afterwards. That is right only because a line
    // break or tab within a value has to arrive escaped; a raw one would show up as an extra row
    // or field, which the size checks of the tests catch.
    std::vector<std::vector<std::string>> vecRows;
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        // A row starts with one empty field and each tab opens another, so n tabs give n + 1
        // fields and empty values keep their place.
        std::vector<std::string> vecFields{""};
        for (std::size_t i = 0; i < strLine.size(); ++i) {
            const char c = strLine[i];
            if (c == '\t') {
                vecFields.emplace_back();
            } else if (c == '\\' && strLine.compare(i, 2, "\\x") == 0 && i + 3 < strLine.size()) {
                // Two hex digits make one byte: "\\x1b" becomes the byte 27. stoi throws if the
                // first of them is no hex digit.
                vecFields.back() += static_cast<char>(std::stoi(strLine.substr(i + 2, 2), nullptr, 16));
                // Three here and one from the loop step over the four characters of the escape.
                i += 3;
            } else if (c == '\\' && i + 1 < strLine.size()) {
                const char e = strLine[++i];
                // Any other escaped character stands for itself, which turns a doubled backslash
                // into a single one. Both are consumed together, so the second cannot begin an
                // escape of its own.
                vecFields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
            } else {
                vecFields.back() += c;
            }
        }
        vecRows.push_back(vecFields);
    }
    return vecRows;
}

// In ascending order, as a scan lists the folder: the tests below use the position in this array
// as the expected index.
const char* const g_apszExampleNames[] = {"plArgList", "plDowncase",        "plFlip",  "plFlipSlow",
                                          "plGreeter", "plGreeterNoMacros", "plUpcase"};

TEST(ConsoleHostTest, MachineReadableListsCarryEveryPluginWithItsFile)
{
    // The listings give full paths, so the expected ones are built from the absolute folder and
    // not from the setting as it is spelled.
    const std::filesystem::path pathFolder = std::filesystem::canonical(TOV_PLUGIN_DIR);

    const tvsOutcome json = RunConsoleHost({"--dir", g_strPlugins, "list", "--format=json"});
    ASSERT_EQ(json.iExit, 0) << json.strErr;
    tvsJson document;
    // The reader is gone after this line, but the document owns its strings and does not refer
    // back to it.
    ASSERT_TRUE(tvcJsonReader(json.strOut).Read(document)) << json.strOut;
    ASSERT_EQ(document.eKind, tvsJson::kArray);
    ASSERT_EQ(document.vecItems.size(), std::size(g_apszExampleNames));
    for (std::size_t i = 0; i < document.vecItems.size(); ++i) {
        const tvsJson& plugin = document.vecItems[i];
        SCOPED_TRACE(g_apszExampleNames[i]);
        ASSERT_EQ(plugin.eKind, tvsJson::kObject);
        const tvsJson* pName = plugin.Find("name");
        const tvsJson* pFile = plugin.Find("file");
        const tvsJson* pIndex = plugin.Find("index");
        const tvsJson* pPublic = plugin.Find("publicArgs");
        // Checked before the pointers are used, so a missing key fails this test with a message
        // instead of crashing the test program.
        ASSERT_TRUE(pName != nullptr && pFile != nullptr && pIndex != nullptr && pPublic != nullptr);
        EXPECT_EQ(pName->strText, g_apszExampleNames[i]);
        // Compared as paths rather than as strings, so that equivalent separators do not count as
        // a difference.
        EXPECT_EQ(std::filesystem::path(pFile->strText), pathFolder / (g_apszExampleNames[i] + kSuffix));
        // The kind is checked as well as the text, because a quoted "0" would have the same
        // strText as the number 0.
        EXPECT_EQ(pIndex->eKind, tvsJson::kNumber);
        EXPECT_EQ(pIndex->strText, std::to_string(i));
        EXPECT_EQ(pPublic->eKind, tvsJson::kBool);
        EXPECT_EQ(plugin.Find("version")->strText, "1.0.1");
    }

    // Here the format is a separate argument and precedes --dir; the JSON run above joins it with
    // '=' and puts it last. Both spellings and places must work.
    const tvsOutcome tsv = RunConsoleHost({"--format", "tsv", "--dir", g_strPlugins, "list"});
    ASSERT_EQ(tsv.iExit, 0) << tsv.strErr;
    const auto vecRows = ParseTsv(tsv.strOut);
    // One more than the plug-ins, for the heading.
    ASSERT_EQ(vecRows.size(), std::size(g_apszExampleNames) + 1) << tsv.strOut;
    const std::vector<std::string> vecHeading{"index", "name",   "version",    "uuid",
                                              "file",  "source", "description"};
    ASSERT_GE(vecRows[0].size(), vecHeading.size());
    // Only the first seven titles are fixed, in the order of the table; further columns may
    // follow. The size check above keeps begin() + 7 within the row.
    EXPECT_EQ(std::vector<std::string>(vecRows[0].begin(), vecRows[0].begin() + 7), vecHeading);
    for (std::size_t i = 1; i < vecRows.size(); ++i) {
        // Equal sizes show that no value brought an unescaped tab with it and that empty values
        // were not dropped.
        ASSERT_EQ(vecRows[i].size(), vecRows[0].size()) << tsv.strOut;
        EXPECT_EQ(vecRows[i][1], g_apszExampleNames[i - 1]);
        EXPECT_EQ(std::filesystem::path(vecRows[i][4]), pathFolder / (g_apszExampleNames[i - 1] + kSuffix));
    }
}

TEST(ConsoleHostTest, ShowWritesJsonAndTsvToo)
{
    // The option may come after the plug-in as well as before the command.
    const tvsOutcome json =
        RunConsoleHost({"--dir", g_strPlugins, "show", "--load", "plArgList", "--format=json"});
    ASSERT_EQ(json.iExit, 0) << json.strErr;
    tvsJson document;
    ASSERT_TRUE(tvcJsonReader(json.strOut).Read(document)) << json.strOut;
    ASSERT_EQ(document.eKind, tvsJson::kArray);
    // show writes an array too, with one element, so a script can read it in the same way as the
    // output of list.
    ASSERT_EQ(document.vecItems.size(), 1u);
    const tvsJson& plugin = document.vecItems[0];
    EXPECT_EQ(plugin.Find("name")->strText, "plArgList");
    EXPECT_EQ(plugin.Find("source")->strText, "loaded");
    // The argument descriptions are folded into a single string, so Find needs no nested lookup
    // here.
    EXPECT_TRUE(
        Contains(plugin.Find("arguments")->strText, "tovRun: 0 szTextToPrint (Some nice text to print)"))
        << json.strOut;

    const tvsOutcome tsv = RunConsoleHost({"--format=tsv", "--dir", g_strPlugins, "show", "plFlip"});
    ASSERT_EQ(tsv.iExit, 0) << tsv.strErr;
    const auto vecRows = ParseTsv(tsv.strOut);
    // The heading and the one plug-in.
    ASSERT_EQ(vecRows.size(), 2u) << tsv.strOut;
    EXPECT_EQ(vecRows[0].back(), "arguments");
    EXPECT_EQ(vecRows[1][1], "plFlip");
    // Without --load the record comes from the note, in contrast to the JSON run above, which
    // expects "loaded".
    EXPECT_EQ(vecRows[1][5], "note");
}

// Texts with tabs, line breaks, quotes, control characters and broken UTF-8 keep every
// listing well-formed: one line per row, valid JSON that reads back as the texts.
TEST(ConsoleHostTest, ListingsEscapeWhatTheirFormatCannotCarry)
{
    const tvsOutcome json = RunConsoleHost({"--dir", g_strFixtures, "list", "--format=json"});
    ASSERT_EQ(json.iExit, 0) << json.strErr;
    tvsJson document;
    ASSERT_TRUE(tvcJsonReader(json.strOut).Read(document)) << json.strOut;
    const tvsJson* pOdd = nullptr;
    for (const tvsJson& plugin : document.vecItems) {
        if (plugin.Find("name") != nullptr && plugin.Find("name")->strText == "fxOddTexts")
            pOdd = &plugin;
    }
    ASSERT_NE(pOdd, nullptr) << json.strOut;
    EXPECT_EQ(pOdd->Find("description")->strText, "tab\there \"quoted\" back\\slash\nnext line");
    EXPECT_EQ(pOdd->Find("vendor")->strText, "Gr\xC3\xBC\xC3\x9F"
                                             "e \xE2\x82\xAC\\u0001");
    // Bytes that are not UTF-8 (a stray byte, a cut sequence, an encoded surrogate) become U+FFFD.
    EXPECT_EQ(pOdd->Find("info")->strText, "bad \\ufffd\\ufffd bytes \\ufffd\\ufffd\\ufffd end");

    // The table keeps one line per row, and doubles a backslash as the TSV does.
    const std::string strEscaped = "tab\\there \"quoted\" back\\\\slash\\nnext line";
    const tvsOutcome tsv = RunConsoleHost({"--dir", g_strFixtures, "list", "--format=tsv"});
    const auto vecRows = ParseTsv(tsv.strOut);
    ASSERT_EQ(vecRows.size(), 5u) << tsv.strOut; // the heading and the four fixtures
    bool bFound = false;
    for (const auto& row : vecRows) {
        ASSERT_EQ(row.size(), vecRows[0].size()) << tsv.strOut;
        bFound =
            bFound || (row[1] == "fxOddTexts" && row[6] == "tab\there \"quoted\" back\\slash\nnext line");
    }
    EXPECT_TRUE(bFound) << tsv.strOut;

    const tvsOutcome table = RunConsoleHost({"--dir", g_strFixtures, "list"});
    EXPECT_EQ(ParseTsv(table.strOut).size(), 5u) << table.strOut;
    EXPECT_TRUE(Contains(table.strOut, strEscaped)) << table.strOut;
}

// The terminal columns of the UTF-8 text str before byte offset at, for the names of these
// tests: two for each character of the CJK block and for each emoji, one for any other.
std::size_t ColumnsBefore(const std::string& str, std::size_t at)
{
    std::size_t columns = 0;
    for (std::size_t i = 0; i < at;) {
        const auto c = static_cast<unsigned char>(str[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        columns += (c == 0xE4 || c == 0xF0) ? 2 : 1; // U+4000-4FFF, U+10000 on here
        i += length;
    }
    return columns;
}

// A plug-in that crashes ConsoleHost ends it as a signal does (on Windows with the same exit
// codes), never with one of ConsoleHost's own codes.
TEST(ConsoleHostTest, ACrashEndsWithTheSignalsCodeNotOneOfConsoleHostsOwn)
{
#ifndef _WIN32
    TOV::Test::LetCrashesThrough();
#endif
    const std::string strCrashes = TOV_CRASH_DIR;
    const struct {
        const char* pszFixture;
        int iExit;
        const char* pszSaid; // on Windows, on standard error
    } aCases[] = {{"fxRunFaults", 128 + 11, "crashed with exception 0xC0000005"},
                  {"fxRunAborts", 128 + 6, "aborted"}};
    for (const auto& row : aCases) {
        SCOPED_TRACE(row.pszFixture);
        const tvsOutcome outcome = RunConsoleHost({"--dir", strCrashes, "run", "AbC", row.pszFixture});
        EXPECT_EQ(outcome.iExit, row.iExit) << outcome.strErr;
#ifdef _WIN32
        EXPECT_TRUE(Contains(outcome.strErr, std::string("ConsoleHost: ") + row.pszSaid)) << outcome.strErr;
#endif
    }
}

// A folder and files named in Greek, Chinese and an emoji, beyond every ANSI code page: taken
// from the command line, listed by their names with the columns lined up in characters, and a
// full path shown as the system spells it (on Windows with one backslash between its parts).
TEST(ConsoleHostTest, NamesBeyondAsciiAreTakenShownAndLinedUp)
{
    namespace fs = std::filesystem;
    const tvcScratchFolder folder("tovConsoleHostTest");
    ASSERT_FALSE(folder.Path().empty());
    const fs::path pathDir =
        fs::u8path(folder.Path().string()) /
        fs::u8path(
            "pl dir \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80");
    ASSERT_TRUE(fs::create_directory(pathDir));
    const std::string strGreekFile = "\xCE\xB1\xCE\xB2\xCE\xB3" TOV_MODULE_SUFFIX; // three letters
    fs::copy_file(fs::u8path(g_strPlugins + "/plFlip" + kSuffix), pathDir / fs::u8path(strGreekFile));
    fs::copy_file(fs::u8path(g_strPlugins + "/plUpcase" + kSuffix), pathDir / ("x" TOV_MODULE_SUFFIX));
    // Two characters two columns wide each: a Chinese one and an emoji.
    const std::string strWideFile = "\xE4\xB8\xAD\xF0\x9F\x98\x80" TOV_MODULE_SUFFIX;
    fs::copy_file(fs::u8path(g_strPlugins + "/plDowncase" + kSuffix), pathDir / fs::u8path(strWideFile));
    const std::string strFolder = pathDir.u8string();

    const tvsOutcome list = RunConsoleHost({"--dir", strFolder, "list"});
    ASSERT_EQ(list.iExit, 0) << list.strErr;
    std::istringstream lines(list.strOut);
    std::vector<std::string> vecLines;
    for (std::string strLine; std::getline(lines, strLine);)
        vecLines.push_back(strLine);
    ASSERT_EQ(vecLines.size(), 4u) << list.strOut;
    // Names in byte order: x before the Greek letters before the Chinese one.
    EXPECT_TRUE(Contains(vecLines[1], "plUpcase") && Contains(vecLines[1], "x" TOV_MODULE_SUFFIX))
        << list.strOut;
    EXPECT_TRUE(Contains(vecLines[2], "plFlip") && Contains(vecLines[2], strGreekFile)) << list.strOut;
    EXPECT_TRUE(Contains(vecLines[3], "plDowncase") && Contains(vecLines[3], strWideFile)) << list.strOut;
    const std::size_t column = ColumnsBefore(vecLines[0], vecLines[0].find("Description"));
    EXPECT_EQ(ColumnsBefore(vecLines[1], vecLines[1].find("Uppercases")), column) << list.strOut;
    EXPECT_EQ(ColumnsBefore(vecLines[2], vecLines[2].find("Plugin for reversing")), column) << list.strOut;
    EXPECT_EQ(ColumnsBefore(vecLines[3], vecLines[3].find("Lowercases")), column) << list.strOut;
    // Each file by its name in the folder, not by its whole path.
    EXPECT_FALSE(Contains(list.strOut, "pl dir")) << list.strOut;
    const tvsOutcome checkFolder = RunConsoleHost({"--dir", strFolder, "check"});
    EXPECT_EQ(checkFolder.iExit, 0) << checkFolder.strErr;
    EXPECT_TRUE(Contains(checkFolder.strOut, strGreekFile + "  ")) << checkFolder.strOut;
    EXPECT_FALSE(Contains(checkFolder.strOut, "pl dir")) << checkFolder.strOut;

    // A file of the folder named by its path, read from its build note.
    const tvsOutcome show = RunConsoleHost({"--dir", strFolder, "show", (pathDir / fs::u8path(strGreekFile)).u8string()});
    EXPECT_EQ(show.iExit, 0) << show.strErr;
    EXPECT_TRUE(Contains(show.strOut, "plFlip")) << show.strOut;

    const tvsOutcome run =
        RunConsoleHost({"--dir", strFolder, "run", "\xCE\xA9x \xF0\x9F\x98\x80", "plUpcase"});
    EXPECT_EQ(run.iExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut, "\xCE\xA9X \xF0\x9F\x98\x80\n") << "the text's bytes, as UTF-8";

    const std::string strFile = (pathDir / ("x" TOV_MODULE_SUFFIX)).u8string();
    const tvsOutcome check = RunConsoleHost({"check", strFile});
    EXPECT_EQ(check.iExit, 0) << check.strErr;
    EXPECT_TRUE(Contains(check.strOut, "\n" + Shown(strFile) + "  ")) << check.strOut;
    EXPECT_TRUE(Contains(check.strOut, "  plUpcase  ")) << check.strOut;
}

// A file name that would forge a line, colour the terminal and break the encoding is printed
// escaped in the table and the TSV, and the TSV reads back as the name.
TEST(ConsoleHostTest, CheckPrintsAForgingFileNameEscaped)
{
    const tvcScratchFolder folder("tovConsoleHostTest");
    ASSERT_FALSE(folder.Path().empty());
    // The name contains what would look like a second row with the verdict "loaded", an escape
    // sequence for red text and a byte that cannot occur in UTF-8.
    const std::string strName = "junk\nplForged" TOV_MODULE_SUFFIX "  loaded\n\x1b[31m\xff" TOV_MODULE_SUFFIX;
    // Some file systems refuse control characters or invalid UTF-8 in names; the test is then
    // skipped, because it has nothing to check.
    if (folder.Write(strName, "not a module\n").empty())
        GTEST_SKIP() << "this file system holds no such name";
    // The same name as it must be printed, with \\n for the line breaks and \\x and two hex digits
    // for the other bytes.
    const std::string strShown =
        "junk\\nplForged" TOV_MODULE_SUFFIX "  loaded\\n\\x1b[31m\\xff" TOV_MODULE_SUFFIX;

    const tvsOutcome table = RunConsoleHost({"--dir", folder.Path().string(), "check"});
    EXPECT_TRUE(Contains(table.strOut, strShown + "  refused")) << table.strOut;
    // Two line breaks are the heading and a single row; an unescaped name would add two more.
    EXPECT_EQ(std::count(table.strOut.begin(), table.strOut.end(), '\n'), 2) << table.strOut;
    EXPECT_FALSE(Contains(table.strOut, "\x1b")) << table.strOut;

    const tvsOutcome tsv = RunConsoleHost({"--dir", folder.Path().string(), "check", "--format=tsv"});
    EXPECT_FALSE(Contains(tsv.strOut, "\x1b")) << tsv.strOut;
    const auto vecRows = ParseTsv(tsv.strOut);
    ASSERT_EQ(vecRows.size(), 2u) << tsv.strOut;
    // ParseTsv undoes the escapes, so this compares with the original bytes. filename() cuts off
    // the folder, which works because the name contains no separator.
    EXPECT_EQ(std::filesystem::path(vecRows[1][0]).filename().string(), strName);
    EXPECT_EQ(vecRows[1][1], "refused");
}

// A name holding the byte ESC and one holding the four characters of its escape print apart
// in the table and the TSV, and each TSV value reads back as its name.
TEST(ConsoleHostTest, ANameSpellingAnEscapePrintsApartFromTheByte)
{
    const tvcScratchFolder folder("tovConsoleHostTest");
    ASSERT_FALSE(folder.Path().empty());
    const std::string strByte = "f\x1b" TOV_MODULE_SUFFIX;
    const std::string strSpelled = "f\\x1b" TOV_MODULE_SUFFIX;
    if (folder.Write(strByte, "not a module\n").empty() || folder.Write(strSpelled, "not a module\n").empty())
        GTEST_SKIP() << "this file system holds no such names";

    const tvsOutcome table = RunConsoleHost({"--dir", folder.Path().string(), "check"});
    EXPECT_TRUE(Contains(table.strOut, "f\\x1b" TOV_MODULE_SUFFIX " ")) << table.strOut;
    EXPECT_TRUE(Contains(table.strOut, "f\\\\x1b" TOV_MODULE_SUFFIX " ")) << table.strOut;
    EXPECT_FALSE(Contains(table.strOut, "\x1b")) << table.strOut;

    const tvsOutcome tsv = RunConsoleHost({"--dir", folder.Path().string(), "check", "--format=tsv"});
    const auto vecRows = ParseTsv(tsv.strOut);
    ASSERT_EQ(vecRows.size(), 3u) << tsv.strOut;
    EXPECT_EQ(std::filesystem::path(vecRows[1][0]).filename().string(), strByte) << tsv.strOut;
    EXPECT_EQ(std::filesystem::path(vecRows[2][0]).filename().string(), strSpelled) << tsv.strOut;
}

TEST(ConsoleHostTest, CheckGivesEveryCandidateItsVerdictAndReason)
{
    const tvcScratchFolder folder("tovConsoleHostTest");
    ASSERT_FALSE(folder.Path().empty());
    ASSERT_FALSE(folder.Write("plBroken" TOV_MODULE_SUFFIX, "not a module\n").empty());
    ASSERT_FALSE(
        folder.Copy(g_strFixtures + "/fxRunRefuses" TOV_MODULE_SUFFIX, "fxRunRefuses" TOV_MODULE_SUFFIX)
            .empty());

    const tvsOutcome table = RunConsoleHost({"--dir", folder.Path().string(), "check"});
    EXPECT_EQ(table.iExit, 0) << table.strErr;
    EXPECT_TRUE(Contains(table.strOut, "fxRunRefuses" TOV_MODULE_SUFFIX "  loaded   probe")) << table.strOut;
    EXPECT_TRUE(Contains(table.strOut, "plBroken" TOV_MODULE_SUFFIX "      refused")) << table.strOut;

    const tvsOutcome json = RunConsoleHost({"--dir", folder.Path().string(), "check", "--format=json"});
    tvsJson document;
    ASSERT_TRUE(tvcJsonReader(json.strOut).Read(document)) << json.strOut;
    ASSERT_EQ(document.vecItems.size(), 2u) << json.strOut;
    const tvsJson& loaded = document.vecItems[0];
    const tvsJson& broken = document.vecItems[1];
    EXPECT_EQ(loaded.Find("file")->strText,
              Absolute(folder.Path().string() + "/fxRunRefuses" TOV_MODULE_SUFFIX));
    EXPECT_EQ(loaded.Find("verdict")->strText, "loaded");
    EXPECT_EQ(loaded.Find("source")->strText, "probe");
    EXPECT_EQ(loaded.Find("name")->strText, "fxRunRefuses");
    // list's numbering: the one plug-in list would list is its 0.
    ASSERT_EQ(loaded.Find("index")->eKind, tvsJson::kNumber);
    EXPECT_EQ(loaded.Find("index")->strText, "0");
    EXPECT_TRUE(Contains(loaded.Find("key")->strText, "records (layout 1)")) << loaded.Find("key")->strText;
    EXPECT_EQ(broken.Find("verdict")->strText, "refused");
    EXPECT_EQ(broken.Find("index")->eKind, tvsJson::kNull);
    EXPECT_FALSE(broken.Find("reason")->strText.empty());

    // Nothing that loads: every candidate is still listed, and the exit code says so.
    ASSERT_EQ(std::remove((folder.Path().string() + "/fxRunRefuses" TOV_MODULE_SUFFIX).c_str()), 0);
    const tvsOutcome none = RunConsoleHost({"--dir", folder.Path().string(), "check", "--format=tsv"});
    EXPECT_EQ(none.iExit, 4);
    const auto vecRows = ParseTsv(none.strOut);
    ASSERT_EQ(vecRows.size(), 2u) << none.strOut;
    EXPECT_EQ(vecRows[1][0], Absolute(folder.Path().string() + "/plBroken" TOV_MODULE_SUFFIX));
    EXPECT_EQ(vecRows[1][1], "refused");

    // Files named are checked instead of the folder, in the order given.
    const tvsOutcome files = RunConsoleHost({"--dir", "/nonexistent", "check", "--format=tsv",
                                             folder.Path().string() + "/plBroken" TOV_MODULE_SUFFIX,
                                             g_strFixtures + "/fxRunThrows" TOV_MODULE_SUFFIX});
    EXPECT_EQ(files.iExit, 0) << files.strErr;
    const auto vecFileRows = ParseTsv(files.strOut);
    ASSERT_EQ(vecFileRows.size(), 3u) << files.strOut;
    EXPECT_EQ(vecFileRows[1][1], "refused");
    EXPECT_EQ(vecFileRows[2][1], "loaded");
    EXPECT_EQ(vecFileRows[2][4], "fxRunThrows");

    // A module without a note is loaded in a child like any other, and the reason says so.
    const tvsOutcome noteless = RunConsoleHost(
        {"--dir", "/nonexistent", "check", "--format=tsv", g_strPlugins + "/plGreeterNoMacros" + kSuffix});
    EXPECT_EQ(noteless.iExit, 0) << noteless.strErr;
    const auto vecNoteless = ParseTsv(noteless.strOut);
    ASSERT_EQ(vecNoteless.size(), 2u) << noteless.strOut;
    EXPECT_EQ(vecNoteless[1][1], "loaded");
    EXPECT_EQ(vecNoteless[1][2], "probe");
    EXPECT_EQ(vecNoteless[1][3], "") << "files named have no index of list's";
    EXPECT_EQ(vecNoteless[1][5], "no build note: its compatibility with this host was not checked");
    EXPECT_EQ(vecNoteless[1][6], "");
}

// The number of lines in the mark file of a fixture built from fixtures/fxMarks.cpp: how often
// its code started, here or in a child process.
std::size_t Marks(const std::string& strFixture)
{
    std::ifstream file(std::filesystem::u8path(std::string(TOV_MARK_DIR) + "/" + strFixture));
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

// check takes each file as far as it gets, in a child process: a refusal of the build note before
// any of its code runs anywhere, the loader's refusal, a tovInitialize that throws.
TEST(ConsoleHostTest, CheckGivesEachFileTheVerdictOfHowFarItGets)
{
    std::filesystem::create_directories(std::filesystem::u8path(TOV_MARK_DIR));
    const std::string strVersion = TOV_VERSION;
    const std::string strMajor = strVersion.substr(0, strVersion.find('.')); // as the reasons name the host
    const struct {
        const char* pszFixture;
        int iExit;
        const char* pszVerdict;
        const char* pszSource;
        std::string strReason; // a part of the reason
        int iMarks;            // how often its code started, or -1 when it leaves no mark
    } aCases[] = {
        {"fxInitThrows", 4, "failed", "probe",
         "tovInitialize threw std::runtime_error: the fixture will not start", -1},
        {"fxNeedsLibrary", 4, "refused", "probe", "fxConsoleLibrary", -1},
        // The same plug-in with a note of its own: one that fits starts in its child, one that
        // does not is refused by the inspection and starts nowhere.
        {"fxNoteFits", 0, "loaded", "probe", "its build note holds no record", 1},
        {"fxNoteMisfits", 4, "refused", "", "records (layout 2); this host reads tov " + strMajor + ".x records (layout 1)",
         0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszFixture);
        std::filesystem::remove(std::filesystem::u8path(std::string(TOV_MARK_DIR) + "/" + c.pszFixture));
        const tvsOutcome outcome = RunConsoleHost(
            {"check", "--format=tsv", std::string(TOV_VERDICT_DIR) + "/" + c.pszFixture + kSuffix});
        EXPECT_EQ(outcome.iExit, c.iExit) << outcome.strErr;
        EXPECT_FALSE(Contains(outcome.strErr, "started")) << outcome.strErr;
        const auto vecRows = ParseTsv(outcome.strOut);
        ASSERT_EQ(vecRows.size(), 2u) << outcome.strOut;
        EXPECT_EQ(vecRows[1][1], c.pszVerdict);
        EXPECT_EQ(vecRows[1][2], c.pszSource);
        EXPECT_TRUE(Contains(vecRows[1][5], c.strReason)) << vecRows[1][5];
        if (c.iMarks >= 0) {
            EXPECT_EQ(Marks(c.pszFixture), static_cast<std::size_t>(c.iMarks));
        }
    }
}

TEST(ConsoleHostTest, AmbiguousNameIsRefusedAndTheFileChooses)
{
    const tvcScratchFolder folder("tovConsoleHostTest");
    ASSERT_FALSE(folder.Path().empty());
    ASSERT_FALSE(folder.Copy(g_strPlugins + "/plFlip" + kSuffix, "plFlip" TOV_MODULE_SUFFIX).empty());
    // The same module under a second file name: both files carry the record name plFlip, and only
    // the paths differ.
    ASSERT_FALSE(folder.Copy(g_strPlugins + "/plFlip" + kSuffix, "plFlipCopy" TOV_MODULE_SUFFIX).empty());

    const tvsOutcome list = RunConsoleHost({"--dir", folder.Path().string(), "list"});
    // The spaces on both sides keep this from matching the name column, which has no suffix, and
    // tie it to the complete file name.
    EXPECT_TRUE(Contains(list.strOut, " plFlip" TOV_MODULE_SUFFIX " ")) << list.strOut;
    EXPECT_TRUE(Contains(list.strOut, " plFlipCopy" TOV_MODULE_SUFFIX " ")) << list.strOut;

    const tvsOutcome ambiguous = RunConsoleHost({"--dir", folder.Path().string(), "run", "AbC", "plFlip"});
    EXPECT_EQ(ambiguous.iExit, 3);
    // The refusal comes before anything runs: picking one of the two would have printed a result.
    EXPECT_EQ(ambiguous.strOut, "");
    // The first element is spelled as a std::string because the list in a range-based for needs
    // elements of one type, and Shown returns that type.
    for (const std::string& strPart :
         {std::string("'plFlip' is ambiguous"), Shown(folder.Path().string() + "/plFlip" + kSuffix),
          Shown(folder.Path().string() + "/plFlipCopy" TOV_MODULE_SUFFIX)})
        EXPECT_TRUE(Contains(ambiguous.strErr, strPart)) << strPart << " in:\n" << ambiguous.strErr;

    // The path singles out one of the two files, so show succeeds where the shared name was
    // refused.
    const tvsOutcome chosen = RunConsoleHost(
        {"--dir", folder.Path().string(), "show", folder.Path().string() + "/plFlipCopy" TOV_MODULE_SUFFIX});
    EXPECT_EQ(chosen.iExit, 0) << chosen.strErr;
    EXPECT_TRUE(Contains(
        chosen.strOut,
        "File:             " + Shown(folder.Path().string() + "/plFlipCopy" TOV_MODULE_SUFFIX) + "\n"));
}

TEST(ConsoleHostTest, UnknownNameTellsWhyTheFileOfThatNameDidNotLoad)
{
    const tvcScratchFolder folder("tovConsoleHostTest");
    ASSERT_FALSE(folder.Path().empty());
    ASSERT_FALSE(folder.Write("plBroken" TOV_MODULE_SUFFIX, "not a module\n").empty());
    // A working plug-in beside the broken one makes this a question of the name: without it the
    // folder would count as empty and the exit code would be 4, as in
    // FolderWithoutModulesCountsAsEmpty.
    ASSERT_FALSE(folder.Copy(g_strPlugins + "/plFlip" + kSuffix, "plFlip" TOV_MODULE_SUFFIX).empty());
    const tvsOutcome outcome = RunConsoleHost({"--dir", folder.Path().string(), "run", "x", "plBroken"});
    EXPECT_EQ(outcome.iExit, 3);
    EXPECT_TRUE(Contains(outcome.strErr,
                         Shown(folder.Path().string() + "/plBroken" TOV_MODULE_SUFFIX) + ": refused: "))
        << outcome.strErr;
    // The line break right after plFlip shows that the broken file is not offered among the
    // available names.
    EXPECT_TRUE(Contains(outcome.strErr, "Available plug-ins: plFlip\n")) << outcome.strErr;
}

} // namespace
