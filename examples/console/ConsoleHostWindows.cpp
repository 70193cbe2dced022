// ConsoleHost's entry point on Windows: the wide command line, whatever the ANSI code page,
// made UTF-8, and a console that shows UTF-8. Pipes and files get the UTF-8 bytes as they are.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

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

} // namespace

int wmain(int argc, wchar_t** argv)
{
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
