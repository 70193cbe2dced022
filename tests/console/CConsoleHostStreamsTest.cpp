// ConsoleHost's standard streams as a POSIX shell connects them: the text from standard input
// and a standard output that cannot be written (/dev/full).
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovTestProgramPosix.h"

namespace {

using TOV::Test::tvsProgramOutcome;

// Runs ConsoleHost with strInput as its standard input; its standard output is caught, or goes
// onto pszOutFile when one is named.
tvsProgramOutcome RunConsoleHost(const std::vector<std::string>& vecArgs, const std::string& strInput,
                                 const char* pszOutFile = nullptr)
{
    const tvsProgramOutcome outcome =
        TOV::Test::RunProgramWithStreams(TOV_CONSOLE_HOST, vecArgs, &strInput, pszOutFile);
    if (outcome.iExit == -1)
        ADD_FAILURE() << "cannot start " << TOV_CONSOLE_HOST << ": " << outcome.strErr;
    return outcome;
}

bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

const std::string g_strPlugins = TOV_PLUGIN_DIR;

TEST(ConsoleHostStreamsTest, DashReadsTheTextFromStandardInput)
{
    struct tvsInputCase {
        const char* pszLabel;
        std::string strInput;
        int iExit;
        const char* pszOut;
    };
    const tvsInputCase aCases[] = {
        {"one final newline dropped", "Hello\n", 0, "HELLO\n"},
        {"lines inside kept", "a b\nc\n\n", 0, "A B\nC\n\n"},
        {"empty input", "", 0, "\n"},
        {"zero byte refused", std::string("ab\0cd", 5), 5, ""},
    };
    for (const tvsInputCase& row : aCases) {
        SCOPED_TRACE(row.pszLabel);
        const tvsProgramOutcome outcome =
            RunConsoleHost({"--dir", g_strPlugins, "run", "-", "plUpcase"}, row.strInput);
        EXPECT_EQ(outcome.iExit, row.iExit) << outcome.strErr;
        EXPECT_EQ(outcome.strOut, row.pszOut);
    }
}

TEST(ConsoleHostStreamsTest, WriteErrorHasItsOwnExitCodeAndMessage)
{
    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"--dir", g_strPlugins, "list"},
          std::vector<std::string>{"--dir", g_strPlugins, "run", "AbC", "plFlip"},
          std::vector<std::string>{"--help"}}) {
        SCOPED_TRACE(vecArgs.back());
        const tvsProgramOutcome outcome = RunConsoleHost(vecArgs, "", "/dev/full");
        EXPECT_EQ(outcome.iExit, 5) << outcome.strErr;
        EXPECT_TRUE(Contains(outcome.strErr, "cannot write the results to standard output: No space left"))
            << outcome.strErr;
    }
}

} // namespace
