// ConsoleHost's program: the host run with its streams, and the results' own failure.
#include "tovConsoleMain.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "CConsoleHost.h"

int RunConsoleHost(int argc, char** argv, std::FILE* pResults)
{
    int iExit = CConsoleHost::kExitRunFailed;
    try {
        CConsoleHost host(pResults, stderr, stdin);
        iExit = host.Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ConsoleHost: %s\n", e.what());
    }
    // A write of a block or more goes to the file at once and fails there: its reason is in
    // errno now, unless a later call replaced it.
    const int iEarlierError = std::ferror(pResults) ? errno : 0;
    // The plug-ins have shut down; what they printed is still in stdout's buffer.
    std::fflush(stdout);
    // Results that did not reach their file are a failure of their own, whatever the command
    // did: a script must not take a truncated listing for a whole one.
    errno = 0;
    const bool bFlushed = std::fflush(pResults) == 0;
    const int iError = errno != 0 ? errno : iEarlierError;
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
