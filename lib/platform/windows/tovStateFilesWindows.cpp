// Windows state files of the platform layer: file identity from the handle, the local
// application data folder, replacement by MoveFileExW and LockFileEx for a shared update.
#include "../tovPlatformProcess.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "tovWideText.h"

namespace TOV {
namespace Platform {

namespace {

// Gives INVALID_HANDLE_VALUE on failure, not null, with the cause left in GetLastError; a caller
// has to read that before it makes another system call.
HANDLE OpenShared(const std::string& strPath, DWORD dwAccess, DWORD dwDisposition)
{
    // Every kind of sharing, so that another process may replace the file while it is open.
    return CreateFileW(WideFromUtf8(strPath).c_str(), dwAccess,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, dwDisposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// Resolves a relative path against the current directory by asking GetFullPathNameW until the
// buffer fits. The file need not exist, and a path the system cannot resolve comes back unchanged.
std::string AbsoluteFile(const std::string& strPath)
{
    const std::wstring wstrPath = WideFromUtf8(strPath);
    std::wstring wstrFull(MAX_PATH, L'\0');
    for (;;) {
        const DWORD nNeeded =
            GetFullPathNameW(wstrPath.c_str(), static_cast<DWORD>(wstrFull.size()), &wstrFull[0], nullptr);
        if (nNeeded == 0)
            return strPath;
        // On success the count leaves out the terminator, so it is below the buffer size; when the
        // buffer is too small it includes it. A 300-character result first gives 301, the buffer
        // grows to 301, and the second call gives 300.
        if (nNeeded < wstrFull.size()) {
            wstrFull.resize(nNeeded);
            return Utf8FromWide(wstrFull);
        }
        wstrFull.resize(nNeeded);
    }
}

bool MakeStateFolder(const std::string& strFolder, std::string& strReason)
{
    // The folders above a state file are the user's (the local application data folder, or
    // one the program names); who may put a junction there is left to their access lists.
    std::error_code error;
    // A folder that already exists is no error. u8path is needed because a plain narrow string
    // would be read in the system's code page, not as UTF-8.
    std::filesystem::create_directories(std::filesystem::u8path(strFolder), error);
    if (error) {
        strReason = "cannot make the folder " + strFolder + ": " + error.message();
        return false;
    }
    return true;
}

std::string UserStateFolder()
{
    wchar_t wszFolder[32768];
    const DWORD nChars = GetEnvironmentVariableW(L"LOCALAPPDATA", wszFolder, 32768);
    // Zero means unset or empty; a count at or above the buffer size is the length needed, and the
    // buffer then holds no usable text.
    if (nChars == 0 || nChars >= 32768)
        return std::string();
    return Utf8FromWide(std::wstring(wszFolder, nChars));
}

// False with an empty strReason means that the file or its folder does not exist; false with a
// reason means that it could not be opened. A file longer than uMaxBytes is cut there without
// notice: with a limit of 20000 the reads ask for at most 16384 and then 3616 bytes.
bool ReadSmallFile(const std::string& strPath, std::string& strContents, std::size_t uMaxBytes,
                   std::string& strReason)
{
    strContents.clear();
    strReason.clear();
    const HANDLE hFile = OpenShared(strPath, GENERIC_READ, OPEN_EXISTING);
    if (hFile == INVALID_HANDLE_VALUE) {
        const DWORD dwError = GetLastError();
        if (dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND)
            strReason = "cannot read " + strPath + ": " + SystemMessage(dwError);
        return false;
    }
    char aBuffer[16384];
    while (strContents.size() < uMaxBytes) {
        DWORD nRead = 0;
        const DWORD nWant =
            static_cast<DWORD>(std::min<std::size_t>(sizeof aBuffer, uMaxBytes - strContents.size()));
        if (!ReadFile(hFile, aBuffer, nWant, &nRead, nullptr) || nRead == 0)
            break;
        strContents.append(aBuffer, nRead);
    }
    CloseHandle(hFile);
    return true;
}

// Writes the contents to a new file beside the target, then moves it over the target, so a reader
// opening the path does not meet half-written contents. A failed write or move deletes the new
// file.
bool ReplaceSmallFile(const std::string& strPath, const std::string& strContents, std::string& strReason)
{
    static std::atomic<unsigned> s_uCounter{0};
    // The process id keeps processes apart and the counter the threads and calls within one. The
    // same folder means the same volume, which MoveFileExW needs here as it is not allowed to
    // copy.
    const std::string strTemporary =
        strPath + ".new-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(s_uCounter++);
    const HANDLE hFile = OpenShared(strTemporary, GENERIC_WRITE, CREATE_NEW);
    if (hFile == INVALID_HANDLE_VALUE) {
        strReason = "cannot write " + strTemporary + ": " + SystemMessage(GetLastError());
        return false;
    }
    DWORD nWritten = 0;
    const bool bWritten =
        strContents.empty() ||
        (WriteFile(hFile, strContents.data(), static_cast<DWORD>(strContents.size()), &nWritten, nullptr) &&
         nWritten == strContents.size());
    CloseHandle(hFile);
    const std::wstring wstrTemporary = WideFromUtf8(strTemporary);
    if (!bWritten) {
        strReason = "cannot write " + strTemporary + ": " + SystemMessage(GetLastError());
        DeleteFileW(wstrTemporary.c_str());
        return false;
    }
    // A reader that holds the file open without delete sharing makes the move fail for a
    // moment: try again briefly.
    for (int iTry = 0;; ++iTry) {
        if (MoveFileExW(wstrTemporary.c_str(), WideFromUtf8(strPath).c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        const DWORD dwError = GetLastError();
        // Only the two errors an open file can cause are retried: up to 51 moves with 50 pauses of
        // 2 ms, at least about 100 ms in all.
        if (iTry == 50 || (dwError != ERROR_ACCESS_DENIED && dwError != ERROR_SHARING_VIOLATION)) {
            strReason = "cannot replace " + strPath + ": " + SystemMessage(dwError);
            DeleteFileW(wstrTemporary.c_str());
            return false;
        }
        Sleep(2);
    }
}

// Waits without a time limit while another handle holds the lock, and creates the file if it is
// missing. The result must go to UnlockSharedFile, which also closes it.
void* LockSharedFile(const std::string& strPath, std::string& strReason)
{
    const HANDLE hFile = OpenShared(strPath, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (hFile == INVALID_HANDLE_VALUE) {
        strReason = "cannot open " + strPath + ": " + SystemMessage(GetLastError());
        return nullptr;
    }
    // Zeroed, it sets the range to start at offset 0. The one locked byte may lie past the end, so
    // an empty file can be locked too.
    OVERLAPPED at{};
    if (!LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        strReason = "cannot lock " + strPath + ": " + SystemMessage(GetLastError());
        CloseHandle(hFile);
        return nullptr;
    }
    return hFile;
}

void UnlockSharedFile(void* hLock)
{
    if (hLock == nullptr)
        return;
    OVERLAPPED at{};
    // The range must match the locked one exactly: one byte at offset 0.
    UnlockFileEx(static_cast<HANDLE>(hLock), 0, 1, 0, &at);
    CloseHandle(static_cast<HANDLE>(hLock));
}

std::int64_t CurrentProcessId()
{
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

// Tells only whether some process has this id now; Windows reuses the ids of ended processes.
bool ProcessIsRunning(std::int64_t llProcessId)
{
    if (llProcessId <= 0)
        return false;
    const HANDLE hProcess =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(llProcessId));
    if (hProcess == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but not ours to open
    // An ended process can still be opened while anyone holds a handle to it, so opening it proves
    // nothing. Its handle is signalled once it ends; a zero wait that times out means it still
    // runs.
    const bool bRunning = WaitForSingleObject(hProcess, 0) == WAIT_TIMEOUT;
    CloseHandle(hProcess);
    return bRunning;
}

} // namespace Platform
} // namespace TOV
