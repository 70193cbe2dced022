// Running a program on POSIX: posix_spawn with its output sent into temporary files.
#include "tovTestProgram.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

namespace TOV {
namespace Test {

namespace {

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

} // namespace

tvsProgramOutcome RunProgram(const std::string& strProgram, const std::vector<std::string>& vecArgs)
{
    tvsProgramOutcome outcome;
    std::FILE* pOut = std::tmpfile();
    std::FILE* pErr = std::tmpfile();
    if (pOut == nullptr || pErr == nullptr) {
        if (pOut != nullptr)
            std::fclose(pOut);
        if (pErr != nullptr)
            std::fclose(pErr);
        return outcome;
    }
    std::vector<std::string> vecArgv{strProgram};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    std::vector<char*> vecPointers;
    for (std::string& str : vecArgv)
        vecPointers.push_back(&str[0]);
    vecPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(pOut), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(pErr), 2);
    pid_t pid = 0;
    if (posix_spawn(&pid, strProgram.c_str(), &actions, nullptr, vecPointers.data(), environ) == 0) {
        int iStatus = 0;
        waitpid(pid, &iStatus, 0);
        outcome.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.strOut = ReadAll(pOut);
    outcome.strErr = ReadAll(pErr);
    std::fclose(pOut);
    std::fclose(pErr);
    return outcome;
}

} // namespace Test
} // namespace TOV
