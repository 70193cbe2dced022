// ConsoleHost's entry point on Windows: the wide command line, whatever the ANSI code page,
// made UTF-8, and a console that shows UTF-8. Pipes and files get the UTF-8 bytes as they are.
// A crash ends the program with the exit code a POSIX shell gives a signal.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <csignal>
#include <cstdio>

#include <cstring>
#include <string>
#include <vector>

#include "tovConsoleMain.h"

namespace {

std::string Utf8FromWide(const wchar_t* pszWide)
{
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, pszWide, -1, nullptr, 0, nullptr, nullptr);
    std::string str(static_cast<std::size_t>(nBytes > 0 ? nBytes : 1), '\0');
    if (nBytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, pszWide, -1, &str[0], nBytes, nullptr, nullptr);
    str.resize(str.size() - 1);
    return str;
}

bool IsConsole(DWORD dwStandard)
{
    DWORD dwMode = 0;
    return GetConsoleMode(GetStdHandle(dwStandard), &dwMode) != 0;
}

// A crash of a plug-in that runs in ConsoleHost's process ends ConsoleHost as a POSIX shell
// shows a signal: 128 + its number. An exception code would reach many a script cut to its low
// byte (0xC0000005, an access violation, as 5) and abort() ends with 3: both ConsoleHost codes
// of their own. 139 (SIGSEGV) for an access violation and every other fault, 132 (SIGILL) for
// an illegal instruction, 136 (SIGFPE) for an arithmetic fault, 133 (SIGTRAP) for a breakpoint,
// 134 (SIGABRT) for abort(); the exception is named on standard error.
constexpr int kExitSignalBase = 128;
// The C run time's SIGILL, SIGFPE and SIGSEGV have the POSIX numbers; its SIGABRT is 22.
constexpr int kPosixAbort = 6;

void Say(const char* pszText)
{
    DWORD dwWritten = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), pszText, static_cast<DWORD>(std::strlen(pszText)), &dwWritten,
              nullptr);
}

int SignalOf(DWORD dwCode)
{
    switch (dwCode) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return SIGILL;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return SIGFPE;
    case EXCEPTION_BREAKPOINT:
        return 5; // SIGTRAP, which the C run time here does not name
    default:
        return SIGSEGV;
    }
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* pException)
{
    const DWORD dwCode = pException->ExceptionRecord->ExceptionCode;
    char szLine[96];
    std::snprintf(szLine, sizeof szLine, "ConsoleHost: crashed with exception 0x%08lX\n",
                  static_cast<unsigned long>(dwCode));
    Say(szLine);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(kExitSignalBase + SignalOf(dwCode)));
    return EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int)
{
    Say("ConsoleHost: aborted\n");
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(kExitSignalBase + kPosixAbort));
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    SetUnhandledExceptionFilter(OnCrash);
    std::signal(SIGABRT, OnAbort);

    std::vector<std::string> vecArgs;
    for (int i = 0; i < argc; ++i)
        vecArgs.push_back(Utf8FromWide(argv[i]));
    std::vector<char*> vecPointers;
    for (std::string& strArg : vecArgs)
        vecPointers.push_back(&strArg[0]);
    vecPointers.push_back(nullptr);

    // The console shows the UTF-8 bytes as text while the program runs; its own code page is
    // put back at the end, as the console outlives the program.
    const UINT uSavedPage = GetConsoleOutputCP();
    const bool bConsole = IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE);
    if (bConsole)
        SetConsoleOutputCP(CP_UTF8);

    // Plug-ins print on the process's standard output. Keep that stream for the results and
    // send what the plug-ins print to standard error, so that a script reads the results alone.
    std::FILE* pResults = stdout;
    std::fflush(stdout);
    const int fdResults = _dup(_fileno(stdout));
    if (fdResults >= 0) {
        std::FILE* pStream = _fdopen(fdResults, "w");
        if (pStream != nullptr && _dup2(_fileno(stderr), _fileno(stdout)) == 0)
            pResults = pStream;
        else if (pStream != nullptr)
            std::fclose(pStream);
        else
            _close(fdResults);
    }
    const int iExit = RunConsoleHost(argc, vecPointers.data(), pResults);
    if (bConsole)
        SetConsoleOutputCP(uSavedPage);
    return iExit;
}
