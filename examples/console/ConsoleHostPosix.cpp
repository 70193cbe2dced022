// ConsoleHost's entry point on POSIX systems: the arguments are UTF-8 already.
#include <unistd.h>

#include "tovConsoleMain.h"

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
    return RunConsoleHost(argc, argv, pResults);
}
