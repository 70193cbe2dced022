// ConsoleHost as a user or a script drives it: its results, messages and exit codes.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovTestProgram.h"

namespace {

using tvsOutcome = TOV::Test::tvsProgramOutcome;

// Runs ConsoleHost with these arguments, its standard output and error each into a file.
tvsOutcome RunConsoleHost(const std::vector<std::string>& vecArgs)
{
    tvsOutcome outcome = TOV::Test::RunProgram(TOV_CONSOLE_HOST, vecArgs);
    if (outcome.iExit == -1)
        ADD_FAILURE() << "cannot start " << TOV_CONSOLE_HOST;
    return outcome;
}

// A fresh empty folder, removed again with everything in it.
class tvcTempFolder {
public:
    tvcTempFolder()
    {
        std::error_code error;
        const std::filesystem::path pathTemp = std::filesystem::temp_directory_path(error);
        for (unsigned n = std::random_device()(), nTries = 0; !error && nTries < 100; ++n, ++nTries) {
            const std::filesystem::path path = pathTemp / ("tovConsoleHostTest." + std::to_string(n));
            if (std::filesystem::create_directory(path, error)) {
                m_strPath = path.string();
                break;
            }
        }
    }
    ~tvcTempFolder()
    {
        std::error_code error;
        if (!m_strPath.empty())
            std::filesystem::remove_all(m_strPath, error);
    }
    tvcTempFolder(const tvcTempFolder&) = delete;
    tvcTempFolder& operator=(const tvcTempFolder&) = delete;
    const std::string& GetPath() const { return m_strPath; }

private:
    std::string m_strPath;
};

bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

struct tvsCommandCase {
    const char* pszLabel;
    std::vector<std::string> vecArgs;
    int iExit;
    const char* pszOut; // the whole standard output, or null when not checked
    std::vector<std::string> vecErrParts;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const tvsCommandCase& row, std::ostream* pStream)
{
    *pStream << row.pszLabel;
}

const std::string g_strPlugins = TOV_PLUGIN_DIR;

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
};

class CommandTest : public ::testing::TestWithParam<tvsCommandCase> {};

TEST_P(CommandTest, ExitCodeOutputAndMessages)
{
    const tvsCommandCase& row = GetParam();
    const tvsOutcome outcome = RunConsoleHost(row.vecArgs);
    EXPECT_EQ(outcome.iExit, row.iExit) << outcome.strErr;
    if (row.pszOut != nullptr) {
        EXPECT_EQ(outcome.strOut, row.pszOut);
    }
    for (const std::string& strPart : row.vecErrParts)
        EXPECT_TRUE(Contains(outcome.strErr, strPart)) << "missing \"" << strPart << "\" in:\n"
                                                       << outcome.strErr;
}

INSTANTIATE_TEST_SUITE_P(ConsoleHost, CommandTest, ::testing::ValuesIn(g_aCommandCases),
                         [](const ::testing::TestParamInfo<tvsCommandCase>& info) {
                             return info.param.pszLabel;
                         });

TEST(ConsoleHostTest, HelpExplainsCommandsOptionsAndExitCodes)
{
    const tvsOutcome outcome = RunConsoleHost({"--help"});
    EXPECT_EQ(outcome.strErr, "");
    for (const char* pszPart : {"Usage: ConsoleHost [--dir FOLDER] COMMAND", "list", "show NAME",
                                "run TEXT NAME...", "--dir FOLDER", "Exit codes:", "  2  ", "  3  ", "  4  "})
        EXPECT_TRUE(Contains(outcome.strOut, pszPart)) << pszPart;
    // The default folder is named as it resolves: beside the program's own folder.
    const std::string strResolved = std::filesystem::canonical(TOV_PLUGIN_DIR).string();
    EXPECT_TRUE(Contains(outcome.strOut, strResolved)) << strResolved << "\nin:\n" << outcome.strOut;
}

// One line of the listing: four columns without spaces, then the description.
struct tvsListedPlugin {
    std::string astrColumns[4];
    std::string strDescription;
};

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
    const char* const aaszExpected[][5] = {
        {"Index", "Name", "Version", "UUID", "Description"},
        // The server loads the folder in ascending name order.
        {"0", "plArgList", "1.0.1", "ConsoleExampleAPI", "Argument infos!"},
        {"1", "plDowncase", "1.0.1", "TextExampleAPI", "Lowercases a string."},
        {"2", "plFlip", "1.0.1", "TextExampleAPI", "Plugin for reversing a string."},
        {"3", "plFlipSlow", "1.0.1", "TextExampleAPI", "Plugin for slowly reversing a string."},
        {"4", "plGreeter", "1.0.1", "ConsoleExampleAPI", "Hello world, our first plugin!"},
        {"5", "plGreeterNoMacros", "1.0.1", "ConsoleExampleAPINoMacros", "Hello world, our first plugin!"},
        {"6", "plUpcase", "1.0.1", "TextExampleAPI", "Uppercases a string."},
    };
    ASSERT_EQ(vecLines.size(), std::size(aaszExpected)) << outcome.strOut;
    for (std::size_t i = 0; i < vecLines.size(); ++i) {
        SCOPED_TRACE(aaszExpected[i][1]);
        for (std::size_t c = 0; c < 4; ++c)
            EXPECT_EQ(vecLines[i].astrColumns[c], aaszExpected[i][c]);
        EXPECT_EQ(vecLines[i].strDescription, aaszExpected[i][4]);
    }
    // The columns line up: every description starts where the heading's does.
    const std::size_t nDescriptionColumn = outcome.strOut.find("Description");
    std::istringstream lines(outcome.strOut);
    std::string strLine;
    while (std::getline(lines, strLine))
        EXPECT_EQ(strLine.find_first_not_of(' ', nDescriptionColumn - 2), nDescriptionColumn) << strLine;
    // The greeters' lines never mix with the listing.
    EXPECT_TRUE(Contains(outcome.strErr, "GreeterNoMacros: Hi there!"));
}

TEST(ConsoleHostTest, ShowPrintsTheRecordWithItsArgumentDescriptions)
{
    const tvsOutcome argList = RunConsoleHost({"--dir", g_strPlugins, "show", "plArgList"});
    ASSERT_EQ(argList.iExit, 0) << argList.strErr;
    for (const char* pszPart :
         {"Name:             plArgList\n", "Vendor:           Tarsel\n",
          "Description:      Argument infos!\n", "Info:             Simple test plugin! :-)\n",
          "Version:          1.0.1\n", "UUID:             ConsoleExampleAPI\n",
          "Homepage:         https://tarsel.example/tov\n", "E-mail:           tov@tarsel.example\n",
          "Public arguments: yes\n",
          "Arguments of tovInitialize:\n  0  szFirstName  First name\n"
          "  1  szLastName  Last name\n",
          "Arguments of tovRun:\n  0  szTextToPrint  Some nice text to print\n",
          "Arguments of tovShutdown:\n  0  szShutdownText  That's the folks!\n"})
        EXPECT_TRUE(Contains(argList.strOut, pszPart)) << pszPart << "\nin:\n" << argList.strOut;

    const tvsOutcome flip = RunConsoleHost({"--dir", g_strPlugins, "show", "plFlip"});
    ASSERT_EQ(flip.iExit, 0) << flip.strErr;
    EXPECT_TRUE(Contains(flip.strOut, "Arguments of tovInitialize: none\nArguments of tovRun: none\n"
                                      "Arguments of tovShutdown: none\n"))
        << flip.strOut;
}

TEST(ConsoleHostTest, RelativeFolderIsResolvedAgainstTheCallersDirectory)
{
    const std::string strRelative = std::filesystem::relative(TOV_PLUGIN_DIR).string();
    ASSERT_FALSE(strRelative.empty());
    ASSERT_NE(strRelative[0], '/');
    const tvsOutcome outcome = RunConsoleHost({"--dir", strRelative, "run", "AbC", "plDowncase", "plFlip"});
    EXPECT_EQ(outcome.iExit, 0) << outcome.strErr;
    EXPECT_EQ(outcome.strOut, "cba\n");
}

TEST(ConsoleHostTest, FolderWithoutModulesCountsAsEmpty)
{
    tvcTempFolder folder;
    ASSERT_FALSE(folder.GetPath().empty());
    const tvsOutcome empty = RunConsoleHost({"--dir", folder.GetPath(), "list"});
    EXPECT_EQ(empty.iExit, 4);
    EXPECT_EQ(empty.strOut, "");
    EXPECT_TRUE(Contains(empty.strErr, "no plug-in (*" TOV_MODULE_SUFFIX ") found in " + folder.GetPath()))
        << empty.strErr;

    // Files and folders that only look like modules by their names.
    std::FILE* pFake = std::fopen((folder.GetPath() + "/plFake" TOV_MODULE_SUFFIX).c_str(), "w");
    ASSERT_NE(pFake, nullptr);
    std::fputs("not a module\n", pFake);
    std::fclose(pFake);
    ASSERT_TRUE(std::filesystem::create_directory(folder.GetPath() + "/plDir" TOV_MODULE_SUFFIX));

    const tvsOutcome outcome = RunConsoleHost({"--dir", folder.GetPath(), "run", "x", "plFake"});
    EXPECT_EQ(outcome.iExit, 4);
    EXPECT_EQ(outcome.strOut, "");
    EXPECT_TRUE(Contains(outcome.strErr, "no plug-in (*" TOV_MODULE_SUFFIX ") found in " + folder.GetPath()))
        << outcome.strErr;
}

} // namespace
