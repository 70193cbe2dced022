// The search for a missing DLL after "module not found": import tables read through one
// bounded reader per file, and the folders the loader searches for a module's dependencies.
#include "tovMissingDependency.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <set>

#include "tovHandleSource.h"
#include "tovWideText.h"

namespace TOV {
namespace Platform {

namespace {

// No import table of a real module has more entries or longer names; a damaged one stops here.
constexpr std::size_t kMaxImports = 4096;
constexpr std::size_t kMaxNameLength = 260;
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

// One value of type T at offset of source.
template <typename T> bool ReadValue(ModuleSource& source, std::uint64_t offset, T& value)
{
    return source.Read(offset, &value, sizeof value);
}

// The file offset of the image offset uRva, when a section (or the headers) holds it in the file.
bool FileOffset(const std::vector<IMAGE_SECTION_HEADER>& vecSections, std::uint32_t uSizeOfHeaders,
                std::uint32_t uRva, std::uint64_t& uOffset)
{
    if (uRva < uSizeOfHeaders) {
        uOffset = uRva;
        return true;
    }
    for (const IMAGE_SECTION_HEADER& section : vecSections) {
        if (uRva >= section.VirtualAddress && uRva - section.VirtualAddress < section.SizeOfRawData) {
            uOffset = std::uint64_t{section.PointerToRawData} + (uRva - section.VirtualAddress);
            return true;
        }
    }
    return false;
}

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
// the loaded module's folder, the program's folder and the system folder.
std::vector<std::wstring> SearchFolders(const std::wstring& wstrModule)
{
    std::vector<std::wstring> vecFolders{FolderOf(wstrModule)};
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
    std::vector<std::string> vecNames;
    tvcFileBytes file(wstrPath);
    IMAGE_DOS_HEADER dos{};
    DWORD dwSignature = 0;
    IMAGE_FILE_HEADER header{};
    if (!ReadValue(file, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE)
        return vecNames;
    const std::uint64_t uNtAt = static_cast<DWORD>(dos.e_lfanew);
    if (!ReadValue(file, uNtAt, dwSignature) || dwSignature != IMAGE_NT_SIGNATURE ||
        !ReadValue(file, uNtAt + sizeof dwSignature, header))
        return vecNames;
    // Both classes: a dependency may be of either, whatever this process is.
    const std::uint64_t uOptionalAt = uNtAt + sizeof dwSignature + sizeof header;
    WORD wMagic = 0;
    if (!ReadValue(file, uOptionalAt, wMagic))
        return vecNames;
    std::size_t directoriesAt = 0;
    std::size_t countAt = 0;
    std::size_t headersSizeAt = 0;
    if (wMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        directoriesAt = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
        countAt = offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
        headersSizeAt = offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders);
    } else if (wMagic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        directoriesAt = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
        countAt = offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
        headersSizeAt = offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders);
    } else {
        return vecNames;
    }
    DWORD nDirectories = 0;
    DWORD dwSizeOfHeaders = 0;
    IMAGE_DATA_DIRECTORY imports{};
    const std::size_t importAt = directoriesAt + IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof(IMAGE_DATA_DIRECTORY);
    if (!ReadValue(file, uOptionalAt + countAt, nDirectories) ||
        nDirectories <= IMAGE_DIRECTORY_ENTRY_IMPORT ||
        header.SizeOfOptionalHeader < importAt + sizeof imports ||
        !ReadValue(file, uOptionalAt + headersSizeAt, dwSizeOfHeaders) ||
        !ReadValue(file, uOptionalAt + importAt, imports) || imports.VirtualAddress == 0)
        return vecNames;
    std::vector<IMAGE_SECTION_HEADER> vecSections(header.NumberOfSections);
    if (!vecSections.empty() && !file.Read(uOptionalAt + header.SizeOfOptionalHeader, vecSections.data(),
                                           vecSections.size() * sizeof(IMAGE_SECTION_HEADER)))
        return vecNames;

    for (std::size_t i = 0; i < kMaxImports; ++i) {
        IMAGE_IMPORT_DESCRIPTOR descriptor{};
        std::uint64_t uOffset = 0;
        const std::uint64_t uRva = imports.VirtualAddress + std::uint64_t{i} * sizeof descriptor;
        if (uRva > 0xFFFFFFFF ||
            !FileOffset(vecSections, dwSizeOfHeaders, static_cast<std::uint32_t>(uRva), uOffset) ||
            !ReadValue(file, uOffset, descriptor) || descriptor.Name == 0)
            break;
        std::string strName;
        if (!FileOffset(vecSections, dwSizeOfHeaders, descriptor.Name, uOffset))
            break;
        char c = 0;
        while (strName.size() < kMaxNameLength && ReadValue(file, uOffset + strName.size(), c) && c != '\0')
            strName += c;
        if (c != '\0' || strName.empty())
            break;
        vecNames.push_back(strName);
    }
    return vecNames;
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
