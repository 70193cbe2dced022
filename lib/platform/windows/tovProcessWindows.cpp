// Windows child processes of the platform layer: CreateProcessW with one inherited pipe handle,
// a job object that ends the child with everything it started, and the exception code of a
// crash from the process's exit code.
#include "../tovPlatformProcess.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tovWideText.h"

namespace TOV {
namespace Platform {

// Starts a helper program, collects what it writes to a pipe, and reports how it ended. ChildStart
// makes the ChildProcess, whose handles the other functions share until ChildRelease closes them
// and deletes it. In between, a caller alternates ChildWaitAny, ChildRead and ChildEnded, with
// ChildKill to cut a child short. The child's side is ResultChannelOpen and ResultChannelWrite:
// the pipe handle travels as a decimal number in the last command-line argument, which works
// because an inherited handle keeps its value. LibraryFolder and ProbeHelperIn build the path of
// the helper program.
struct ChildProcess {
    HANDLE hProcess = nullptr;
    HANDLE hJob = nullptr;
    HANDLE hRead = nullptr; // null once the channel is closed
    bool bEnded = false;
    ChildEnd end;
};

namespace {

// The name of an exception code a crashed process ends with; null for other codes.
const char* ExceptionName(DWORD dwCode)
{
    switch (dwCode) {
    case 0xC0000005:
        return "access violation";
    case 0xC00000FD:
        return "stack overflow";
    case 0xC0000409:
        return "stack buffer overrun";
    case 0xC000001D:
        return "illegal instruction";
    case 0xC0000094:
        return "integer division by zero";
    case 0xC0000096:
        return "privileged instruction";
    case 0xC0000374:
        return "heap corruption";
    case 0xC0000006:
        return "in-page error";
    case 0xC000008C:
        return "array bounds exceeded";
    case 0xC000008E:
        return "floating-point division by zero";
    case 0x80000003:
        return "breakpoint";
    case 0xE06D7363:
        return "C++ exception";
    default:
        return nullptr;
    }
}

// An exit code with the error severity (0xC...), or one of the known warnings and foreign
// exceptions, is the code of the exception that ended the process: exit and ExitProcess give
// such codes only on purpose.
bool IsExceptionCode(DWORD dwCode)
{
    // The mask compares the top four bits, so 0xC0000135 counts although it has no name here.
    // 0x80000003 and 0xE06D7363 have other top bits and count only because ExceptionName lists
    // them.
    return (dwCode & 0xF0000000u) == 0xC0000000u || ExceptionName(dwCode) != nullptr;
}

// Takes both failure values, null and INVALID_HANDLE_VALUE, and leaves null, so a second call on
// the same variable does nothing.
void CloseIfOpen(HANDLE& h)
{
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    h = nullptr;
}

// One argument as the C run time's parser reads it back.
std::wstring Quoted(const std::wstring& wstrArg)
{
    // An empty argument must be quoted, or it would vanish from the command line and shift those
    // after it.
    if (!wstrArg.empty() && wstrArg.find_first_of(L" \t\"") == std::wstring::npos)
        return wstrArg;
    std::wstring wstrOut = L"\"";
    std::size_t nBackslashes = 0;
    for (const wchar_t c : wstrArg) {
        if (c == L'\\') {
            ++nBackslashes;
            continue;
        }
        // Backslashes are special to the parser only in front of a quote. There they are doubled
        // and one more escapes the quote: a\"b has one backslash, so three are written before the
        // quote. Before other characters the count stays as it is.
        wstrOut.append(c == L'"' ? nBackslashes * 2 + 1 : nBackslashes, L'\\');
        nBackslashes = 0;
        wstrOut += c;
    }
    wstrOut.append(nBackslashes * 2, L'\\');
    return wstrOut + L"\"";
}

// A duplicate carries its own inherit flag, so the source handle stays as it was. The caller
// closes the copy; null means there was no usable source.
HANDLE InheritableDuplicate(HANDLE hSource)
{
    HANDLE hCopy = nullptr;
    if (hSource == nullptr || hSource == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), hSource, GetCurrentProcess(), &hCopy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return hCopy;
}

// How often a start is tried when it fails for a reason that passes.
constexpr int kStartTries = 4;

bool IsTransientStartError(DWORD dwError)
{
    switch (dwError) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
        return true;
    default:
        return false;
    }
}

} // namespace

ChildProcess* ChildStart(const std::string& strProgram, const std::vector<std::string>& vecArgs,
                         bool bKeepErrors, std::string& strReason)
{
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Only the writing end is inheritable, and only this child is given it by name.
    if (!CreatePipe(&hRead, &hWrite, nullptr, 0) ||
        !SetHandleInformation(hWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        strReason = "cannot make a pipe: " + SystemMessage(GetLastError());
        CloseIfOpen(hRead);
        CloseIfOpen(hWrite);
        return nullptr;
    }
    HANDLE hNull = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE hErrors = bKeepErrors ? InheritableDuplicate(GetStdHandle(STD_ERROR_HANDLE)) : nullptr;
    if (hNull == INVALID_HANDLE_VALUE)
        hNull = nullptr;

    const std::wstring wstrProgram = WideFromUtf8(strProgram);
    std::wstring wstrCommand = Quoted(wstrProgram);
    for (const std::string& strArg : vecArgs)
        wstrCommand += L" " + Quoted(WideFromUtf8(strArg));
    wstrCommand += L" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(hWrite));

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = hNull;
    info.StartupInfo.hStdOutput = hNull;
    info.StartupInfo.hStdError = hErrors != nullptr ? hErrors : hNull;
    HANDLE aInherited[3] = {hWrite};
    DWORD nInherited = 1;
    if (hNull != nullptr)
        aInherited[nInherited++] = hNull;
    if (hErrors != nullptr)
        aInherited[nInherited++] = hErrors;
    SIZE_T uListSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &uListSize);
    std::vector<unsigned char> vecList(uListSize);
    auto* pList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(vecList.data());
    DWORD dwFlags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
    if (uListSize > 0 && InitializeProcThreadAttributeList(pList, 1, 0, &uListSize)) {
        if (UpdateProcThreadAttribute(pList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, aInherited,
                                      nInherited * sizeof(HANDLE), nullptr, nullptr)) {
            info.lpAttributeList = pList;
            dwFlags |= EXTENDED_STARTUPINFO_PRESENT;
        } else {
            DeleteProcThreadAttributeList(pList);
            pList = nullptr;
        }
    } else {
        pList = nullptr;
    }
    PROCESS_INFORMATION process{};
    // A start that fails for a while only (the program's file held open by another process, a
    // virus scanner, say, or the system short of memory or handles for a moment) is tried again.
    BOOL bStarted = FALSE;
    DWORD dwError = ERROR_SUCCESS;
    int nTries = 0;
    while (nTries < kStartTries) {
        bStarted = CreateProcessW(wstrProgram.c_str(), &wstrCommand[0], nullptr, nullptr, TRUE, dwFlags, nullptr,
                                  nullptr, &info.StartupInfo, &process);
        dwError = GetLastError();
        ++nTries;
        if (bStarted || !IsTransientStartError(dwError))
            break;
        if (nTries < kStartTries)
            Sleep(static_cast<DWORD>(50 * nTries));
    }
    if (pList != nullptr)
        DeleteProcThreadAttributeList(pList);
    CloseIfOpen(hWrite);
    CloseIfOpen(hNull);
    CloseIfOpen(hErrors);
    if (!bStarted) {
        strReason = "cannot start " + strProgram + ": " + SystemMessage(dwError);
        if (nTries > 1)
            strReason += " (tried " + std::to_string(nTries) + " times)";
        CloseIfOpen(hRead);
        return nullptr;
    }
    // In a job before it runs, so that ending the job ends whatever the child starts too.
    HANDLE hJob = CreateJobObjectW(nullptr, nullptr);
    if (hJob != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
            !AssignProcessToJobObject(hJob, process.hProcess))
            CloseIfOpen(hJob);
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    auto* pChild = new ChildProcess;
    pChild->hProcess = process.hProcess;
    pChild->hJob = hJob;
    pChild->hRead = hRead;
    return pChild;
}

// Appends what is there without blocking. Returns 1 if bytes were added, 0 if none were, and -1
// once the channel is closed and nothing was added. uMaxBytes limits the whole of strOut,
// including what it held before the call.
int ChildRead(ChildProcess* pChild, std::string& strOut, std::size_t uMaxBytes)
{
    if (pChild->hRead == nullptr)
        return -1;
    bool bRead = false;
    char aBuffer[16384];
    while (strOut.size() < uMaxBytes) {
        DWORD nAvailable = 0;
        // ReadFile would block on an empty pipe, so the available count is asked for first.
        if (!PeekNamedPipe(pChild->hRead, nullptr, 0, nullptr, &nAvailable, nullptr)) {
            CloseIfOpen(pChild->hRead); // broken: every writer has gone
            // Bytes gathered before the break are still reported with 1; the next call finds hRead
            // null and returns -1.
            return bRead ? 1 : -1;
        }
        if (nAvailable == 0)
            break;
        DWORD nRead = 0;
        // With 10 bytes in strOut, a limit of 100 and 500 available, this asks for 90; the rest
        // stays in the pipe.
        const DWORD nWant = static_cast<DWORD>(std::min<std::size_t>(
            {sizeof aBuffer, static_cast<std::size_t>(nAvailable), uMaxBytes - strOut.size()}));
        if (!ReadFile(pChild->hRead, aBuffer, nWant, &nRead, nullptr) || nRead == 0) {
            CloseIfOpen(pChild->hRead);
            return bRead ? 1 : -1;
        }
        strOut.append(aBuffer, nRead);
        bRead = true;
    }
    return bRead ? 1 : 0;
}

// Polls without waiting and leaves end untouched while the child runs. The first look after the
// end stores the outcome, and later calls copy it.
bool ChildEnded(ChildProcess* pChild, ChildEnd& end)
{
    if (!pChild->bEnded) {
        if (WaitForSingleObject(pChild->hProcess, 0) != WAIT_OBJECT_0)
            return false;
        pChild->bEnded = true;
        DWORD dwCode = 0;
        GetExitCodeProcess(pChild->hProcess, &dwCode);
        if (IsExceptionCode(dwCode)) {
            char szCode[32];
            std::snprintf(szCode, sizeof szCode, "exception 0x%08lX", static_cast<unsigned long>(dwCode));
            const char* pszName = ExceptionName(dwCode);
            pChild->end.eHow = ChildEnd::kException;
            // Code 0xC0000005 gives "exception 0xC0000005 (access violation)"; a code without a
            // name gives just the figures.
            pChild->end.strName = pszName != nullptr ? std::string(szCode) + " (" + pszName + ")" : szCode;
        } else {
            pChild->end.eHow = ChildEnd::kExited;
        }
        // Widened from an unsigned value, so exception codes stay positive: 0xC0000005 becomes
        // 3221225477.
        pChild->end.llCode = static_cast<std::int64_t>(dwCode);
    }
    end = pChild->end;
    return true;
}

// Returns on the first end or after the time, without saying which, so the caller looks at each
// child again. A process that has already ended satisfies the wait at once.
void ChildWaitAny(const std::vector<ChildProcess*>& vecChildren, int iMilliseconds)
{
    // A pipe cannot be waited for: an end wakes the wait, written data is seen at the next
    // look, which comes soon.
    std::vector<HANDLE> vecProcesses;
    bool bAnyChannel = false;
    for (const ChildProcess* pChild : vecChildren) {
        // WaitForMultipleObjects refuses more handles than this; children beyond it don't cut the
        // wait short.
        if (vecProcesses.size() < MAXIMUM_WAIT_OBJECTS)
            vecProcesses.push_back(pChild->hProcess);
        bAnyChannel = bAnyChannel || pChild->hRead != nullptr;
    }
    // While a channel is open, a wait of 200 ms shrinks to 5 ms, so that pipe data is picked up
    // soon.
    const DWORD dwWait = static_cast<DWORD>(bAnyChannel ? std::min(iMilliseconds, 5) : iMilliseconds);
    if (vecProcesses.empty())
        Sleep(dwWait);
    else
        WaitForMultipleObjects(static_cast<DWORD>(vecProcesses.size()), vecProcesses.data(), FALSE, dwWait);
}

// Only asks for the end and doesn't wait for it. The exit code 1 makes ChildEnded report a killed
// child as kExited, so the caller must remember that it did the killing.
void ChildKill(ChildProcess* pChild)
{
    if (pChild->bEnded)
        return;
    if (pChild->hJob != nullptr)
        TerminateJobObject(pChild->hJob, 1);
    TerminateProcess(pChild->hProcess, 1);
}

// Accepts null. A child still running is killed and given up to ten seconds to go; pChild is
// invalid afterwards.
void ChildRelease(ChildProcess* pChild)
{
    if (pChild == nullptr)
        return;
    ChildEnd end;
    if (!ChildEnded(pChild, end)) {
        ChildKill(pChild);
        WaitForSingleObject(pChild->hProcess, 10000);
    }
    CloseIfOpen(pChild->hRead);
    CloseIfOpen(pChild->hJob); // ends what the child left running
    CloseIfOpen(pChild->hProcess);
    delete pChild;
}

void* ResultChannelOpen(const std::string& strValue)
{
    char* pszEnd = nullptr;
    const unsigned long long ullValue = std::strtoull(strValue.c_str(), &pszEnd, 10);
    // The whole text must be a number other than zero: "12x" stops at the x and is refused.
    if (strValue.empty() || *pszEnd != '\0' || ullValue == 0)
        return nullptr;
    const auto hChannel = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(ullValue));
    // A number that names no handle of this process, or a handle of another kind such as a file,
    // is turned down here.
    if (GetFileType(hChannel) != FILE_TYPE_PIPE)
        return nullptr;
    // Nothing the child starts inherits it.
    SetHandleInformation(hChannel, HANDLE_FLAG_INHERIT, 0);
    return hChannel;
}

// Blocks while the pipe is full. Pieces are at most 1 MiB, which keeps the size within a DWORD.
// After false, part of the data may already have been sent.
bool ResultChannelWrite(void* hChannel, const void* pData, std::size_t uSize)
{
    const char* pBytes = static_cast<const char*>(pData);
    while (uSize > 0) {
        DWORD nWritten = 0;
        const DWORD nWant = static_cast<DWORD>(std::min<std::size_t>(uSize, 1u << 20));
        if (!WriteFile(static_cast<HANDLE>(hChannel), pBytes, nWant, &nWritten, nullptr) || nWritten == 0)
            return false;
        pBytes += nWritten;
        uSize -= nWritten;
    }
    return true;
}

void PrepareProbeProcess()
{
    // No dialog for a crash or a missing file: the child must end, not wait for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

unsigned ProcessorCount()
{
    const unsigned uCount = std::thread::hardware_concurrency();
    // The standard allows hardware_concurrency to return 0 when the count is unknown.
    return uCount > 0 ? uCount : 1;
}

std::string LibraryFolder()
{
    HMODULE hModule = nullptr;
    // Finds the module by an address inside it, so the result is the library's own folder even
    // when a program elsewhere loaded it. The reference count is left alone, so there is nothing
    // to release.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LibraryFolder), &hModule))
        return std::string();
    std::wstring wstrPath(MAX_PATH, L'\0');
    for (;;) {
        const DWORD nChars = GetModuleFileNameW(hModule, &wstrPath[0], static_cast<DWORD>(wstrPath.size()));
        if (nChars == 0)
            return std::string();
        // A path that doesn't fit is cut and the buffer size returned, so only a smaller count is
        // a complete path; otherwise the buffer doubles, from 260 to 520 and on.
        if (nChars < wstrPath.size()) {
            wstrPath.resize(nChars);
            break;
        }
        wstrPath.resize(wstrPath.size() * 2);
    }
    const std::size_t uSlash = wstrPath.find_last_of(L"\\/");
    return uSlash == std::wstring::npos ? std::string() : Utf8FromWide(wstrPath.substr(0, uSlash));
}

std::string ProbeHelperIn(const std::string& strFolder)
{
    const bool bSeparator = !strFolder.empty() && (strFolder.back() == '\\' || strFolder.back() == '/');
    return strFolder + (bSeparator ? "" : "\\") + "tovProbe.exe";
}

} // namespace Platform
} // namespace TOV
