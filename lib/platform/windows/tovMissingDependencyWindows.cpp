// The search for a missing DLL after "module not found": the folders the loader searches for a
// module's dependencies, walked along the import names the PE reader reads from each file.
#include "tovMissingDependency.h"

#include "../tovModuleSearchFolder.h"

#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <set>

#include "format/tovPeReader.h"
#include "tovHandleSource.h"
#include "tovWideText.h"

namespace TOV {
namespace Platform {

namespace {

// Dependency chains of real programs are a handful of modules deep.
constexpr int kMaxDepth = 16;

// A module file's bytes through a handle of its own, every read checked against the file's size.
class tvcFileBytes final : public HandleSource {
public:
    explicit tvcFileBytes(const std::wstring& wstrPath)
        : HandleSource(CreateFileW(wstrPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                       0)
    {
        LARGE_INTEGER size{};
        if (m_hFile != INVALID_HANDLE_VALUE && GetFileType(m_hFile) == FILE_TYPE_DISK &&
            GetFileSizeEx(m_hFile, &size))
            m_uSize = static_cast<std::uint64_t>(size.QuadPart);
    }
    ~tvcFileBytes() override
    {
        if (m_hFile != INVALID_HANDLE_VALUE)
            CloseHandle(m_hFile);
    }
    tvcFileBytes(const tvcFileBytes&) = delete;
    tvcFileBytes& operator=(const tvcFileBytes&) = delete;
};

std::wstring Lower(std::wstring wstr)
{
    for (wchar_t& c : wstr)
        c = static_cast<wchar_t>(std::towlower(c));
    return wstr;
}

std::wstring FolderOf(const std::wstring& wstrPath)
{
    const std::size_t at = wstrPath.find_last_of(L"\\/");
    return at == std::wstring::npos ? std::wstring() : wstrPath.substr(0, at);
}

// The folders that LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS search:
// the loaded module's folder, the program's folder and the system folder (and the folder a
// private copy was made from, where the load searches it too).
std::vector<std::wstring> SearchFolders(const std::wstring& wstrModule)
{
    std::vector<std::wstring> vecFolders{FolderOf(wstrModule)};
    if (const std::string* pExtra = tvcModuleSearchFolder::Current())
        vecFolders.push_back(WideFromUtf8(*pExtra));
    std::wstring wstrProgram(MAX_PATH, L'\0');
    DWORD nChars = 0;
    while ((nChars = GetModuleFileNameW(nullptr, &wstrProgram[0], static_cast<DWORD>(wstrProgram.size()))) ==
               wstrProgram.size() &&
           wstrProgram.size() < 32768)
        wstrProgram.resize(wstrProgram.size() * 2);
    if (nChars > 0 && nChars < wstrProgram.size())
        vecFolders.push_back(FolderOf(wstrProgram.substr(0, nChars)));
    wchar_t szSystem[MAX_PATH + 1];
    const UINT nSystem = GetSystemDirectoryW(szSystem, MAX_PATH + 1);
    if (nSystem > 0 && nSystem <= MAX_PATH)
        vecFolders.emplace_back(szSystem, nSystem);
    return vecFolders;
}

bool IsFile(const std::wstring& wstrPath)
{
    const DWORD dwAttributes = GetFileAttributesW(wstrPath.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

class tvcDependencySearch {
public:
    explicit tvcDependencySearch(const std::wstring& wstrModule) : m_vecFolders(SearchFolders(wstrModule)) {}

    // The chain of names that ends at a DLL found nowhere, from the imports of wstrPath.
    bool FindMissing(const std::wstring& wstrPath, int iDepth, std::vector<std::string>& vecChain)
    {
        if (iDepth > kMaxDepth)
            return false;
        for (const std::string& strName : ImportedModuleNames(wstrPath)) {
            const std::wstring wstrName = WideFromUtf8(strName);
            const std::wstring wstrKey = Lower(wstrName);
            // API sets are resolved by the loader's schema, not found as files.
            if (wstrKey.rfind(L"api-ms-", 0) == 0 || wstrKey.rfind(L"ext-ms-", 0) == 0 ||
                !m_setVisited.insert(wstrKey).second)
                continue;
            // A module of that name already in the process is the one the loader takes.
            if (GetModuleHandleW(wstrName.c_str()) != nullptr)
                continue;
            std::wstring wstrFound;
            for (const std::wstring& wstrFolder : m_vecFolders) {
                if (!wstrFolder.empty() && IsFile(wstrFolder + L"\\" + wstrName)) {
                    wstrFound = wstrFolder + L"\\" + wstrName;
                    break;
                }
            }
            vecChain.push_back(strName);
            if (wstrFound.empty() || FindMissing(wstrFound, iDepth + 1, vecChain))
                return true;
            vecChain.pop_back();
        }
        return false;
    }

private:
    std::vector<std::wstring> m_vecFolders;
    std::set<std::wstring> m_setVisited;
};

} // namespace

std::vector<std::string> ImportedModuleNames(const std::wstring& wstrPath)
{
    tvcFileBytes file(wstrPath);
    return PeReader(file).ImportedModuleNames();
}

std::string MissingDependency(const std::wstring& wstrPath)
{
    std::vector<std::string> vecChain;
    if (!tvcDependencySearch(wstrPath).FindMissing(wstrPath, 0, vecChain))
        return std::string();
    std::string strText;
    for (const std::string& strName : vecChain)
        strText += (strText.empty() ? "needs " : ", which needs ") + strName;
    return strText + ", which is in neither the module's folder nor the system folders";
}

} // namespace Platform
} // namespace TOV
