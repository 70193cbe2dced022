// POSIX test programs whose children must die of the signal a plug-in raises: in sanitizer
// builds the sanitizer's own handler would turn the crash into a report and exit code 1.
#ifndef TOV_TESTS_TOVLETCRASHESTHROUGH_H
#define TOV_TESTS_TOVLETCRASHESTHROUGH_H

#include <signal.h>
#include <stdlib.h>

#include <string>

namespace TOV {
namespace Test {

// For programs started from now on: their sanitizer reads the options at its start.
inline void LetCrashesThrough()
{
    static const char s_szFlags[] =
        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    for (const char* pszVariable : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* pszValue = getenv(pszVariable);
        std::string strValue = pszValue != nullptr ? pszValue : "";
        if (strValue.find(s_szFlags) == std::string::npos) {
            strValue += strValue.empty() ? "" : ":";
            setenv(pszVariable, (strValue + s_szFlags).c_str(), 1);
        }
    }
}

// In a child forked from this process: the signals' handlers back to the default.
inline void LetThisChildCrash()
{
    for (const int iSignal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        signal(iSignal, SIG_DFL);
}

} // namespace Test
} // namespace TOV

#endif
