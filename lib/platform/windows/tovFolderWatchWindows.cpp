// Folder watching on Windows: ReadDirectoryChangesW with an overlapped read and a second event
// to wake the waiting thread; writers found by an open that shuts them out.
#include "../tovFolderWatch.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <system_error>
#include <vector>

#include "../../tovWildcard.h"
#include "tovWideText.h"

namespace TOV {
namespace Platform {

namespace {

struct tvsWindowsWatch {
    HANDLE hFolder = INVALID_HANDLE_VALUE;
    HANDLE hRead = nullptr; // signalled when the overlapped read completes
    HANDLE hWake = nullptr;
    OVERLAPPED overlapped{};
    bool bReading = false;
    bool bGone = false;
    // DWORD-aligned, as the records in it must be; 64 KB, the most a network folder takes.
    std::vector<DWORD> vecBuffer = std::vector<DWORD>(64 * 1024 / sizeof(DWORD));
};

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES;

bool StartRead(tvsWindowsWatch& watch)
{
    ResetEvent(watch.hRead);
    watch.overlapped = OVERLAPPED{};
    watch.overlapped.hEvent = watch.hRead;
    watch.bReading = ReadDirectoryChangesW(watch.hFolder, watch.vecBuffer.data(),
                                           static_cast<DWORD>(watch.vecBuffer.size() * sizeof(DWORD)), FALSE,
                                           kFilter, nullptr, &watch.overlapped, nullptr) != 0;
    return watch.bReading;
}

// The system tells no close: every write, and a file that appears, is complete only once no
// writer holds it open; a name renamed within the folder was complete before.
eFolderEventKind KindOf(DWORD dwAction)
{
    switch (dwAction) {
    case FILE_ACTION_REMOVED:
    case FILE_ACTION_RENAMED_OLD_NAME:
        return kNameRemoved;
    case FILE_ACTION_RENAMED_NEW_NAME:
        return kNameRenamedIn;
    default:
        return kNameWriting;
    }
}

// A stamp from the attributes alone. The file's identity (volume and index) would need a handle,
// and any handle on a file, however it shares, makes a rename onto it fail: a build tool's
// rename into place must never meet one of the watcher's looks.
FileStamp StampOf(DWORD dwAttributes, DWORD dwSizeHigh, DWORD dwSizeLow, const FILETIME& ftWritten)
{
    FileStamp stamp;
    stamp.bPresent = true;
    if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        stamp.uMode = dwAttributes;
        return stamp;
    }
    stamp.bExists = true;
    stamp.uSize = (static_cast<std::uint64_t>(dwSizeHigh) << 32) | dwSizeLow;
    const std::uint64_t uTicks =
        (static_cast<std::uint64_t>(ftWritten.dwHighDateTime) << 32) | ftWritten.dwLowDateTime;
    // 100 ns ticks since 1601; counted from 1970 first, as nanoseconds from 1601 would not fit.
    constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
    stamp.lModifiedNs = (static_cast<std::int64_t>(uTicks) - kTicksFrom1601To1970) * 100;
    stamp.uMode = dwAttributes;
    return stamp;
}

FileStamp StampOf(HANDLE hFile)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(hFile, &info))
        return FileStamp();
    return StampOf(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

} // namespace

void* FolderWatchOpen(const std::string& strDirectory, std::string& strReason)
{
    auto* pWatch = new tvsWindowsWatch;
    pWatch->hFolder = CreateFileW(WideFromUtf8(strDirectory).c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    pWatch->hRead = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pWatch->hWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (pWatch->hFolder == INVALID_HANDLE_VALUE || pWatch->hRead == nullptr || pWatch->hWake == nullptr ||
        !StartRead(*pWatch)) {
        strReason = SystemMessage(GetLastError());
        FolderWatchClose(pWatch);
        return nullptr;
    }
    return pWatch;
}

bool FolderWatchWait(void* hWatch, long long llMicroseconds, std::vector<FolderEvent>& vecEvents,
                     std::string& strReason)
{
    auto& watch = *static_cast<tvsWindowsWatch*>(hWatch);
    // Rounded up: waking a little early would only mean waiting again.
    const DWORD dwMilliseconds =
        llMicroseconds < 0 ? INFINITE : static_cast<DWORD>((llMicroseconds + 999) / 1000);
    if (watch.bGone) {
        // Nothing more will come; wait for the wake alone.
        WaitForSingleObject(watch.hWake, dwMilliseconds);
        return true;
    }
    const HANDLE aHandles[2] = {watch.hRead, watch.hWake};
    const DWORD dwWaited = WaitForMultipleObjects(2, aHandles, FALSE, dwMilliseconds);
    if (dwWaited == WAIT_FAILED) {
        strReason = SystemMessage(GetLastError());
        return false;
    }
    if (dwWaited != WAIT_OBJECT_0)
        return true; // woken, or the time is up
    DWORD dwBytes = 0;
    watch.bReading = false;
    if (!GetOverlappedResult(watch.hFolder, &watch.overlapped, &dwBytes, FALSE)) {
        const DWORD dwError = GetLastError();
        if (dwError != ERROR_NOTIFY_ENUM_DIR) {
            watch.bGone = true;
            vecEvents.push_back(FolderEvent{kFolderGone, std::string()});
            return true;
        }
        dwBytes = 0;
    }
    if (dwBytes == 0) {
        // More than the buffer holds happened: the system kept none of it.
        vecEvents.push_back(FolderEvent{kEventsLost, std::string()});
    } else {
        const auto* pBytes = reinterpret_cast<const BYTE*>(watch.vecBuffer.data());
        for (DWORD offset = 0;;) {
            const auto* pInfo = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(pBytes + offset);
            const std::wstring wstrName(pInfo->FileName, pInfo->FileNameLength / sizeof(WCHAR));
            // Only names directly in the folder: the watch is not recursive, so none has a separator.
            vecEvents.push_back(FolderEvent{KindOf(pInfo->Action), Utf8FromWide(wstrName)});
            if (pInfo->NextEntryOffset == 0)
                break;
            offset += pInfo->NextEntryOffset;
        }
    }
    if (!StartRead(watch)) {
        watch.bGone = true;
        vecEvents.push_back(FolderEvent{kFolderGone, std::string()});
    }
    return true;
}

void FolderWatchWake(void* hWatch)
{
    SetEvent(static_cast<tvsWindowsWatch*>(hWatch)->hWake);
}

void FolderWatchClose(void* hWatch)
{
    auto* pWatch = static_cast<tvsWindowsWatch*>(hWatch);
    if (pWatch->bReading) {
        // The buffer must outlive the read: cancel it and wait until it has ended.
        DWORD dwBytes = 0;
        CancelIoEx(pWatch->hFolder, &pWatch->overlapped);
        GetOverlappedResult(pWatch->hFolder, &pWatch->overlapped, &dwBytes, TRUE);
    }
    if (pWatch->hFolder != INVALID_HANDLE_VALUE)
        CloseHandle(pWatch->hFolder);
    if (pWatch->hRead != nullptr)
        CloseHandle(pWatch->hRead);
    if (pWatch->hWake != nullptr)
        CloseHandle(pWatch->hWake);
    delete pWatch;
}

bool NameMatchesPattern(const std::string& strName, const std::string& strPattern)
{
    // As the folder's listing matches: the long name, ignoring case as the file system does.
    return MatchesWildcard(FoldedCase(strName), FoldedCase(strPattern));
}

bool FolderWatchTellsClose()
{
    return false;
}

bool FileOpenForWriting(const std::string& strPath)
{
    // Shares everything but writing: refused while anyone holds the file open for writing, and
    // never in the way of a rename or a deletion.
    const HANDLE hFile =
        CreateFileW(WideFromUtf8(strPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(hFile);
    return false;
}

FileStamp StampHeldFile(std::intptr_t hFile)
{
    return StampOf(reinterpret_cast<HANDLE>(hFile));
}

FileStamp StampFile(const std::string& strPath)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WideFromUtf8(strPath).c_str(), GetFileExInfoStandard, &data))
        return FileStamp();
    return StampOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
}

eCopyResult CopyStableFile(const std::string& strSource, const FileStamp& expected,
                           const std::string& strTarget, std::string& strReason)
{
    // Sharing all but writing keeps writers out while the copy is made; a rename or deletion
    // leaves this handle on the file being copied.
    const HANDLE hSource =
        CreateFileW(WideFromUtf8(strSource).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (hSource == INVALID_HANDLE_VALUE) {
        const DWORD dwError = GetLastError();
        strReason = SystemMessage(dwError);
        return dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_FILE_NOT_FOUND ? kCopyChanged
                                                                                     : kCopyFailed;
    }
    if (StampOf(hSource) != expected) {
        CloseHandle(hSource);
        return kCopyChanged;
    }
    const HANDLE hTarget = CreateFileW(WideFromUtf8(strTarget).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hTarget == INVALID_HANDLE_VALUE) {
        strReason = "cannot write the private copy: " + SystemMessage(GetLastError());
        CloseHandle(hSource);
        return kCopyFailed;
    }
    std::vector<char> vecBuffer(64 * 1024);
    std::uint64_t uDone = 0;
    bool bCopied = true;
    while (bCopied && uDone < expected.uSize) {
        DWORD dwRead = 0;
        DWORD dwWritten = 0;
        bCopied =
            ReadFile(hSource, vecBuffer.data(), static_cast<DWORD>(vecBuffer.size()), &dwRead, nullptr) &&
            dwRead > 0 && WriteFile(hTarget, vecBuffer.data(), dwRead, &dwWritten, nullptr) &&
            dwWritten == dwRead;
        uDone += dwRead;
    }
    if (!bCopied)
        strReason = "cannot write the private copy: " + SystemMessage(GetLastError());
    const bool bClosed = CloseHandle(hTarget) != 0;
    const bool bUnchanged = StampOf(hSource) == expected;
    CloseHandle(hSource);
    if (bCopied && bClosed && bUnchanged)
        return kCopied;
    DeleteFileW(WideFromUtf8(strTarget).c_str());
    return bUnchanged ? kCopyFailed : kCopyChanged;
}

namespace {

// Removes the private folders (tov-watch-<process>-...) in szTemp of processes that have ended.
// Windows keeps a loaded module's file, and Wine one its loader refused, from being deleted, so
// that a watcher's folder can outlive it; a folder whose process still runs (or whose number a
// new process took) is left alone.
void RemoveEndedProcessesFolders(const std::wstring& wstrTemp)
{
    WIN32_FIND_DATAW found{};
    const HANDLE hFind = FindFirstFileW((wstrTemp + L"tov-watch-*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE)
        return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            continue;
        const wchar_t* pszDigits = found.cFileName + std::wcslen(L"tov-watch-");
        wchar_t* pszEnd = nullptr;
        const unsigned long long ullProcess = std::wcstoull(pszDigits, &pszEnd, 10);
        if (pszEnd == pszDigits || *pszEnd != L'-' || ullProcess == GetCurrentProcessId())
            continue;
        const HANDLE hProcess =
            ullProcess <= 0xFFFFFFFFull
                ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(ullProcess))
                : nullptr;
        const DWORD dwError = GetLastError();
        if (hProcess != nullptr) {
            CloseHandle(hProcess);
            continue;
        }
        // Only "no such process": access denied means one runs, of another user.
        if (ullProcess <= 0xFFFFFFFFull && dwError != ERROR_INVALID_PARAMETER)
            continue;
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::path(wstrTemp + found.cFileName), error);
    } while (FindNextFileW(hFind, &found));
    FindClose(hFind);
}

} // namespace

std::string MakePrivateFolder(std::string& strReason)
{
    // The user's own temporary folder, which other users cannot enter.
    wchar_t szTemp[MAX_PATH + 1];
    const DWORD nLength = GetTempPathW(MAX_PATH + 1, szTemp);
    if (nLength == 0 || nLength > MAX_PATH) {
        strReason = SystemMessage(GetLastError());
        return std::string();
    }
    RemoveEndedProcessesFolders(szTemp);
    for (unsigned uTry = 0; uTry < 100; ++uTry) {
        const std::wstring wstrFolder = std::wstring(szTemp) + L"tov-watch-" +
                                        std::to_wstring(GetCurrentProcessId()) + L"-" +
                                        std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(uTry);
        if (CreateDirectoryW(wstrFolder.c_str(), nullptr))
            return Utf8FromWide(wstrFolder);
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    strReason = SystemMessage(GetLastError());
    return std::string();
}

} // namespace Platform
} // namespace TOV
