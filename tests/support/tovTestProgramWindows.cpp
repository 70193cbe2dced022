// Running a program on Windows: CreateProcessW with its output sent into temporary files and
// the arguments quoted so that the C run time of the program splits them back unchanged.
#include "tovTestProgram.h"

#include <windows.h>

#include <string>

namespace TOV {
namespace Test {

namespace {

std::wstring Wide(const std::string& str)
{
    const int nWide = MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    std::wstring wstr(static_cast<std::size_t>(nWide > 0 ? nWide : 0), L'\0');
    if (nWide > 0)
        MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), &wstr[0], nWide);
    return wstr;
}

// One argument as the C run time's command-line splitting reads it back: in quotes, with the
// backslashes before a quote (and before the closing one) doubled.
std::wstring Quoted(const std::wstring& wstrArg)
{
    std::wstring wstr = L"\"";
    std::size_t nBackslashes = 0;
    for (wchar_t c : wstrArg) {
        if (c == L'\\') {
            ++nBackslashes;
            continue;
        }
        wstr.append(c == L'"' ? nBackslashes * 2 + 1 : nBackslashes, L'\\');
        nBackslashes = 0;
        wstr += c;
    }
    wstr.append(nBackslashes * 2, L'\\');
    return wstr + L"\"";
}

// A temporary file that a child process can write into; removed when closed.
HANDLE TemporaryFile()
{
    wchar_t szFolder[MAX_PATH + 1];
    wchar_t szFile[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, szFolder) == 0 || GetTempFileNameW(szFolder, L"tov", 0, szFile) == 0)
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(szFile, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Everything in hFile, with "\r\n" read as "\n".
std::string ReadAll(HANDLE hFile)
{
    std::string str;
    SetFilePointer(hFile, 0, nullptr, FILE_BEGIN);
    char aBuffer[4096];
    DWORD nRead = 0;
    while (ReadFile(hFile, aBuffer, sizeof aBuffer, &nRead, nullptr) && nRead > 0)
        str.append(aBuffer, nRead);
    std::string strLines;
    for (std::size_t i = 0; i < str.size(); ++i) {
        if (!(str[i] == '\r' && i + 1 < str.size() && str[i + 1] == '\n'))
            strLines += str[i];
    }
    return strLines;
}

} // namespace

tvsProgramOutcome RunProgram(const std::string& strProgram, const std::vector<std::string>& vecArgs)
{
    tvsProgramOutcome outcome;
    const HANDLE hOut = TemporaryFile();
    const HANDLE hErr = TemporaryFile();
    std::wstring wstrCommand = Quoted(Wide(strProgram));
    for (const std::string& strArg : vecArgs)
        wstrCommand += L" " + Quoted(Wide(strArg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = hOut;
    startup.hStdError = hErr;
    PROCESS_INFORMATION process{};
    // A machine under load now and then fails a start for a moment (its file held open, memory
    // or handles short): tried again before the test is told the program did not start.
    bool bStarted = false;
    DWORD dwError = ERROR_SUCCESS;
    for (int nTry = 1; hOut != INVALID_HANDLE_VALUE && hErr != INVALID_HANDLE_VALUE && nTry <= 4; ++nTry) {
        bStarted = CreateProcessW(Wide(strProgram).c_str(), &wstrCommand[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process) != FALSE;
        if (bStarted)
            break;
        dwError = GetLastError();
        Sleep(static_cast<DWORD>(50 * nTry));
    }
    if (!bStarted)
        outcome.strErr = "not started (error " + std::to_string(dwError) + ", tried 4 times)";
    if (bStarted) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD dwExit = 0;
        GetExitCodeProcess(process.hProcess, &dwExit);
        outcome.iExit = static_cast<int>(dwExit);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        outcome.strOut = ReadAll(hOut);
        outcome.strErr = ReadAll(hErr);
    }
    if (hOut != INVALID_HANDLE_VALUE)
        CloseHandle(hOut);
    if (hErr != INVALID_HANDLE_VALUE)
        CloseHandle(hErr);
    return outcome;
}

} // namespace Test
} // namespace TOV
