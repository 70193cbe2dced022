// ConsoleHost's standard streams as a POSIX shell connects them: the text from standard input
// and a standard output that cannot be written (/dev/full).
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace {

struct tvsOutcome {
    int iExit = -1;
    std::string strOut;
    std::string strErr;
};

std::string ReadAll(std::FILE* pFile)
{
    std::string str;
    std::rewind(pFile);
    char aBuffer[4096];
    std::size_t nRead;
    while ((nRead = std::fread(aBuffer, 1, sizeof aBuffer, pFile)) > 0)
        str.append(aBuffer, nRead);
    return str;
}

// Runs ConsoleHost with strInput as its standard input and its standard error into a file; its
// standard output into a file too, or onto pszOutFile when one is named.
tvsOutcome RunConsoleHost(const std::vector<std::string>& vecArgs, const std::string& strInput,
                          const char* pszOutFile = nullptr)
{
    tvsOutcome outcome;
    std::FILE* pOut = std::tmpfile();
    std::FILE* pErr = std::tmpfile();
    std::FILE* pIn = std::tmpfile();
    if (pOut == nullptr || pErr == nullptr || pIn == nullptr) {
        ADD_FAILURE() << "no temporary files";
        return outcome;
    }
    std::fwrite(strInput.data(), 1, strInput.size(), pIn);
    std::fflush(pIn);
    std::rewind(pIn);
    std::vector<std::string> vecArgv{TOV_CONSOLE_HOST};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    std::vector<char*> vecPointers;
    for (std::string& str : vecArgv)
        vecPointers.push_back(&str[0]);
    vecPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pszOutFile != nullptr)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, pszOutFile, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, fileno(pOut), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(pErr), STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(pIn), STDIN_FILENO);
    pid_t pid = 0;
    if (posix_spawn(&pid, TOV_CONSOLE_HOST, &actions, nullptr, vecPointers.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << TOV_CONSOLE_HOST;
    } else {
        int iStatus = 0;
        waitpid(pid, &iStatus, 0);
        outcome.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.strOut = ReadAll(pOut);
    outcome.strErr = ReadAll(pErr);
    std::fclose(pOut);
    std::fclose(pErr);
    std::fclose(pIn);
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
        const tvsOutcome outcome =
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
        const tvsOutcome outcome = RunConsoleHost(vecArgs, "", "/dev/full");
        EXPECT_EQ(outcome.iExit, 5) << outcome.strErr;
        EXPECT_TRUE(Contains(outcome.strErr, "cannot write the results to standard output: No space left"))
            << outcome.strErr;
    }
}

} // namespace
