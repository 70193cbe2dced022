// Windows folders and files of the platform layer: full paths, the current directory and the
// folder listing through the wide functions, matched by the library's own wildcard matcher.
#include "../tovPlatform.h"

#include <windows.h>
// The layer's own SetCurrentDirectory, not the system's macro for SetCurrentDirectoryW.
#undef SetCurrentDirectory

#include <algorithm>

#include "../../tovWildcard.h"
#include "tovWideText.h"

namespace TOV {
namespace Platform {

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The full path of strPath (relative to the current directory), or empty.
std::wstring FullPath(const std::wstring& wstrPath)
{
    std::wstring wstrFull(MAX_PATH, L'\0');
    for (;;) {
        const DWORD nNeeded =
            GetFullPathNameW(wstrPath.c_str(), static_cast<DWORD>(wstrFull.size()), &wstrFull[0], nullptr);
        if (nNeeded == 0)
            return std::wstring();
        if (nNeeded < wstrFull.size()) {
            wstrFull.resize(nNeeded);
            return wstrFull;
        }
        wstrFull.resize(nNeeded);
    }
}

} // namespace

std::string ResolveDirectory(const std::string& strDirectory, std::string& strReason)
{
    if (strDirectory.empty()) {
        strReason = "no folder was named";
        return std::string();
    }
    std::wstring wstrFull = FullPath(WideFromUtf8(strDirectory));
    if (wstrFull.empty()) {
        strReason = SystemMessage(GetLastError());
        return std::string();
    }
    // A folder must be there and readable as a listing; a file of that name is no folder.
    const HANDLE hFolder = CreateFileW(wstrFull.c_str(), FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFolder == INVALID_HANDLE_VALUE) {
        strReason = SystemMessage(GetLastError());
        return std::string();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool bFolder =
        GetFileInformationByHandle(hFolder, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(hFolder);
    if (!bFolder) {
        strReason = SystemMessage(ERROR_DIRECTORY);
        return std::string();
    }
    // The root keeps its separator ("C:\"); every other folder loses a trailing one.
    while (wstrFull.size() > 3 && (wstrFull.back() == L'\\' || wstrFull.back() == L'/'))
        wstrFull.pop_back();
    return Utf8FromWide(wstrFull);
}

bool SetCurrentDirectory(const std::string& strDirectory)
{
    return !strDirectory.empty() && SetCurrentDirectoryW(WideFromUtf8(strDirectory).c_str()) != 0;
}

std::vector<std::string> ListMatchingNames(const std::string& strDirectory, const std::string& strPattern)
{
    // The system is asked for every name and the pattern applied here: its own matching also
    // tries the generated 8.3 short names, so that "*.dll" would find "x.dllold" as "X~1.DLL".
    std::vector<std::string> names;
    const std::wstring wstrQuery = WideFromUtf8(JoinPath(strDirectory, "*"));
    WIN32_FIND_DATAW found{};
    const HANDLE hFind = FindFirstFileExW(wstrQuery.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                          nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (hFind == INVALID_HANDLE_VALUE)
        return names;
    const std::string strFoldedPattern = FoldedCase(strPattern);
    do {
        const std::string strName = Utf8FromWide(found.cFileName);
        if (strName == "." || strName == "..")
            continue;
        if (MatchesWildcard(FoldedCase(strName), strFoldedPattern))
            names.push_back(strName);
    } while (FindNextFileW(hFind, &found));
    FindClose(hFind);
    // The byte order of the long names, as on every platform, whatever order the file
    // system lists them in.
    std::sort(names.begin(), names.end());
    return names;
}

std::string JoinPath(const std::string& strDirectory, const std::string& strName)
{
    if (!strDirectory.empty() && IsSeparator(strDirectory.back()))
        return strDirectory + strName;
    return strDirectory + "\\" + strName;
}

std::string PathForLoading(const std::string& strPath)
{
    // The loader searches for a bare name along its own path; here it always names a file in
    // the current directory.
    const bool bHasFolder = std::any_of(strPath.begin(), strPath.end(), IsSeparator) ||
                            (strPath.size() >= 2 && strPath[1] == ':');
    if (!bHasFolder)
        return ".\\" + strPath;
    return strPath;
}

} // namespace Platform
} // namespace TOV
