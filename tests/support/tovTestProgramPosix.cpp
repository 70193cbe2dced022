// Running a program on POSIX: posix_spawn with its output sent into temporary files.
#include "tovTestProgramPosix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// Starts a program with posix_spawn, waits for it, and returns its exit code with the text it
// wrote. RunProgram is the plain case of RunProgramWithStreams: input inherited, both outputs
// caught. The streams go through temporary files instead of pipes, so the program cannot block on
// a full pipe while the parent only waits, and ReadAll fetches the text afterwards.
extern char** environ;

namespace TOV {
namespace Test {

namespace {

std::string ReadAll(std::FILE* pFile)
{
    std::string str;
    // The program wrote through a duplicate of this descriptor, which left the shared position at
    // the end.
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
    return RunProgramWithStreams(strProgram, vecArgs, nullptr, nullptr);
}

tvsProgramOutcome RunProgramWithStreams(const std::string& strProgram,
                                        const std::vector<std::string>& vecArgs, const std::string* pInput,
                                        const char* pszOutFile)
{
    tvsProgramOutcome outcome;
    std::FILE* pOut = std::tmpfile();
    std::FILE* pErr = std::tmpfile();
    std::FILE* pIn = pInput != nullptr ? std::tmpfile() : nullptr;
    if (pOut == nullptr || pErr == nullptr || (pInput != nullptr && pIn == nullptr)) {
        for (std::FILE* pFile : {pOut, pErr, pIn}) {
            if (pFile != nullptr)
                std::fclose(pFile);
        }
        return outcome;
    }
    if (pIn != nullptr) {
        std::fwrite(pInput->data(), 1, pInput->size(), pIn);
        // The text must be in the file, and the shared position back at its start, before the
        // program reads it.
        std::fflush(pIn);
        std::rewind(pIn);
    }
    std::vector<std::string> vecArgv{strProgram};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    // These pointers lead into the strings of vecArgv, which must stay unchanged until the spawn;
    // the null ends the list.
    std::vector<char*> vecPointers;
    for (std::string& str : vecArgv)
        vecPointers.push_back(&str[0]);
    vecPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without O_CREAT the file must already exist; pOut stays empty, and so does strOut.
    if (pszOutFile != nullptr)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, pszOutFile, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, fileno(pOut), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(pErr), STDERR_FILENO);
    if (pIn != nullptr)
        posix_spawn_file_actions_adddup2(&actions, fileno(pIn), STDIN_FILENO);
    pid_t pid = 0;
    if (posix_spawn(&pid, strProgram.c_str(), &actions, nullptr, vecPointers.data(), environ) == 0) {
        int iStatus = 0;
        waitpid(pid, &iStatus, 0);
        // Exit code 3 gives 3, signal 11 gives 139. A failed spawn leaves -1.
        outcome.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.strOut = ReadAll(pOut);
    outcome.strErr = ReadAll(pErr);
    for (std::FILE* pFile : {pOut, pErr, pIn}) {
        if (pFile != nullptr)
            std::fclose(pFile);
    }
    return outcome;
}

} // namespace Test
} // namespace TOV
