// Runs a piece of a test in a forked child with its standard error caught in a temporary file.
#include "tovTestChild.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TOV {
namespace Test {

namespace {

// Forks the test program, runs the given function in the child under an alarm, and turns the wait
// status into an exit code or a signal number. Standard error travels through a temporary file
// that both processes hold open, which the parent reads after waiting. Describe puts the outcome
// into words and takes the time limit from this variable.
unsigned g_nLastAlarm = 0; // the time the last child had, for its description

} // namespace

std::string tvsChildOutcome::Describe() const
{
    if (iSignal == SIGALRM)
        return "ran out of time (" + std::to_string(g_nLastAlarm) + " s)" +
               (strErr.empty() ? std::string() : "; its standard error: " + strErr);
    std::string str = iSignal != 0
                          ? "ended by signal " + std::to_string(iSignal) + " (" + strsignal(iSignal) + ")"
                          : "answered " + std::to_string(iExit);
    if (!strErr.empty())
        str += "; its standard error: " + strErr;
    return str;
}

tvsChildOutcome RunInChild(const std::function<int()>& fn, unsigned nSeconds)
{
    tvsChildOutcome outcome;
    g_nLastAlarm = nSeconds;
    std::FILE* pErr = std::tmpfile();
    // fork copies unwritten stdio buffers, so text left in them could come out twice, once from
    // each process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (pErr != nullptr)
            dup2(fileno(pErr), STDERR_FILENO);
        alarm(nSeconds);
        const int iAnswer = fn();
        std::fflush(stderr);
        // _exit skips the exit handlers and buffers inherited from the parent, hence the flush by
        // hand. Only the low 8 bits get through: -1 arrives as 255.
        _exit(iAnswer);
    }
    int iStatus = 0;
    if (pid > 0 && waitpid(pid, &iStatus, 0) == pid) {
        if (WIFEXITED(iStatus))
            outcome.iExit = WEXITSTATUS(iStatus);
        else if (WIFSIGNALED(iStatus))
            outcome.iSignal = WTERMSIG(iStatus);
    } else {
        outcome.strErr = std::string("the child could not be started: ") + std::strerror(errno);
    }
    if (pErr != nullptr) {
        struct stat info {};
        if (fstat(fileno(pErr), &info) == 0 && info.st_size > 0) {
            std::string strErr(static_cast<std::size_t>(info.st_size), '\0');
            // The child's writes moved the file position both processes share, so this reads from
            // offset 0 explicitly.
            const ssize_t nRead = pread(fileno(pErr), &strErr[0], strErr.size(), 0);
            strErr.resize(nRead > 0 ? static_cast<std::size_t>(nRead) : 0);
            while (!strErr.empty() && strErr.back() == '\n')
                strErr.pop_back();
            outcome.strErr += strErr;
        }
        std::fclose(pErr);
    }
    return outcome;
}

} // namespace Test
} // namespace TOV
