// Windows modules of the platform layer: LoadLibraryExW on the full path with the safe search
// for a module's own dependencies, GetProcAddress and FreeLibrary.
#include "../tovPlatform.h"

#include <windows.h>

#include "format/tovModuleCheckReasons.h"
#include "../tovModuleSearchFolder.h"
#include "tovMissingDependency.h"
#include "tovWideText.h"

namespace TOV {
namespace Platform {

namespace {

// The path the loader reached hModule through, or empty.
std::wstring ModulePath(HMODULE hModule)
{
    std::wstring wstrPath(MAX_PATH, L'\0');
    for (;;) {
        const DWORD nChars = GetModuleFileNameW(hModule, &wstrPath[0], static_cast<DWORD>(wstrPath.size()));
        if (nChars == 0)
            return std::wstring();
        if (nChars < wstrPath.size()) {
            wstrPath.resize(nChars);
            return wstrPath;
        }
        wstrPath.resize(wstrPath.size() * 2);
    }
}

// true when wstrPath names the file with the inspected identity.
bool IsInspectedFile(const std::wstring& wstrPath, const ModuleInspection& inspected)
{
    const HANDLE hFile =
        CreateFileW(wstrPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool bSame = GetFileInformationByHandle(hFile, &info) &&
                       info.dwVolumeSerialNumber == inspected.uVolume &&
                       ((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) ==
                           inspected.uFileIndex;
    CloseHandle(hFile);
    return bSame;
}

} // namespace

void* ModuleLoad(const std::string& strPath, const ModuleInspection& inspected, std::string& strReason)
{
    // The search flags need a full path; they look for the module's own dependencies in its
    // folder and the system's, never in the current directory or along PATH.
    const std::wstring wstrPath = WideFromUtf8(strPath);
    std::wstring wstrFull(MAX_PATH, L'\0');
    DWORD nChars =
        GetFullPathNameW(wstrPath.c_str(), static_cast<DWORD>(wstrFull.size()), &wstrFull[0], nullptr);
    if (nChars >= wstrFull.size()) {
        wstrFull.resize(nChars);
        nChars =
            GetFullPathNameW(wstrPath.c_str(), static_cast<DWORD>(wstrFull.size()), &wstrFull[0], nullptr);
    }
    if (nChars == 0 || nChars >= wstrFull.size()) {
        strReason = SystemMessage(GetLastError());
        return nullptr;
    }
    wstrFull.resize(nChars);
    // No message box for a missing dependency or a damaged file: the reason is returned.
    DWORD dwOldMode = 0;
    const bool bModeSet =
        SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &dwOldMode) != 0;
    // A private copy's neighbours lie in the folder it was copied from (tvcModuleSearchFolder).
    const DWORD dwSearch = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS |
                           (tvcModuleSearchFolder::Current() != nullptr ? LOAD_LIBRARY_SEARCH_USER_DIRS : 0);
    const HMODULE hModule = LoadLibraryExW(wstrFull.c_str(), nullptr, dwSearch);
    const DWORD dwError = GetLastError();
    if (bModeSet)
        SetThreadErrorMode(dwOldMode, nullptr);
    if (hModule == nullptr) {
        const std::size_t nameAt = wstrFull.find_last_of(L"\\/");
        strReason = SystemMessage(dwError, Utf8FromWide(wstrFull.substr(nameAt + 1)));
        // Windows does not say which module it did not find; the import tables do.
        if (dwError == ERROR_MOD_NOT_FOUND) {
            const std::string strMissing = MissingDependency(wstrFull);
            if (!strMissing.empty())
                strReason += ": " + strMissing;
        }
        return nullptr;
    }
    // The loader opens the path again: a file replaced between the inspection and the load
    // is refused here (its DllMain has run by then, which is why plug-in folders must not be
    // writable by others).
    if (inspected.uFileIndex != 0 && !IsInspectedFile(ModulePath(hModule), inspected)) {
        FreeLibrary(hModule);
        strReason = "the file changed between its inspection and its loading";
        return nullptr;
    }
    if (inspected.bCompareState && !HeldFileUnchanged(inspected)) {
        FreeLibrary(hModule);
        strReason = Reason::kChangedSinceCheck;
        return nullptr;
    }
    return hModule;
}

void* ModuleSymbol(void* hModule, const char* pszName)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(hModule), pszName));
}

bool ModuleContainsCode(void* hModule, const ModuleInspection& inspected, const void* pAddress)
{
    // A module's handle is the address its image is loaded at.
    if (hModule == nullptr || pAddress == nullptr)
        return false;
    const auto base = reinterpret_cast<std::uintptr_t>(hModule);
    const auto address = reinterpret_cast<std::uintptr_t>(pAddress);
    for (const ImageRange& range : inspected.vecCode) {
        const std::uintptr_t start = base + static_cast<std::uintptr_t>(range.uStart);
        if (address >= start && address - start < range.uSize)
            return true;
    }
    return false;
}

void ModuleRelease(void* hModule)
{
    if (hModule != nullptr)
        FreeLibrary(static_cast<HMODULE>(hModule));
}

const void* ModuleHolding(const void* pAddress)
{
    HMODULE hHolder = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(pAddress), &hHolder)
               ? hHolder
               : nullptr;
}

bool ModuleIsHolder(void* hModule, const void* pHolder)
{
    return hModule != nullptr && hModule == pHolder;
}

} // namespace Platform
} // namespace TOV
