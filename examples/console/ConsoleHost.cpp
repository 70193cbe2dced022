// ConsoleHost: command-line host that lists, shows and chains the plug-ins of a folder.
#include <cstdio>
#include <exception>

#include <unistd.h>

#include "CConsoleHost.h"

int main(int argc, char** argv)
{
    // Plug-ins print on the process's standard output. Keep that stream for the results and
    // send what the plug-ins print to standard error, so that a script reads the results alone.
    std::FILE* pResults = stdout;
    std::fflush(stdout);
    const int fdResults = dup(STDOUT_FILENO);
    if (fdResults >= 0) {
        std::FILE* pStream = fdopen(fdResults, "w");
        if (pStream != nullptr && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0)
            pResults = pStream;
        else if (pStream != nullptr)
            std::fclose(pStream);
        else
            close(fdResults);
    }

    int iExit = CConsoleHost::kExitRunFailed;
    try {
        CConsoleHost host(pResults, stderr);
        iExit = host.Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ConsoleHost: %s\n", e.what());
    }
    // The plug-ins have shut down; what they printed is still in stdout's buffer.
    std::fflush(stdout);
    if (pResults != stdout && std::fclose(pResults) != 0 && iExit == CConsoleHost::kExitOk)
        iExit = CConsoleHost::kExitRunFailed; // the results could not be written
    return iExit;
}
