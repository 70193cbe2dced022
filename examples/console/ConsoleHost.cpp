// ConsoleHost: command-line host that lists, checks, shows and chains plug-ins.
#include <cerrno>
#include <cstdio>
#include <cstring>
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

    // One buffer large enough for the help and ordinary results: a write that fails when the
    // buffer fills mid-way leaves its reason in errno long before the final flush asks for it.
    static char s_aResultsBuffer[1 << 16];
    std::setvbuf(pResults, s_aResultsBuffer, _IOFBF, sizeof s_aResultsBuffer);

    int iExit = CConsoleHost::kExitRunFailed;
    try {
        CConsoleHost host(pResults, stderr, stdin);
        iExit = host.Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ConsoleHost: %s\n", e.what());
    }
    // The plug-ins have shut down; what they printed is still in stdout's buffer.
    std::fflush(stdout);
    // Results that did not reach their file are a failure of their own, whatever the command
    // did: a script must not take a truncated listing for a whole one.
    errno = 0;
    const bool bFlushed = std::fflush(pResults) == 0;
    const int iError = errno;
    const bool bWritten = bFlushed && !std::ferror(pResults);
    if (pResults != stdout)
        std::fclose(pResults);
    if (!bWritten) {
        std::fprintf(stderr, "ConsoleHost: cannot write the results to standard output%s%s\n",
                     iError != 0 ? ": " : "", iError != 0 ? std::strerror(iError) : "");
        iExit = CConsoleHost::kExitIoFailed;
    }
    return iExit;
}
