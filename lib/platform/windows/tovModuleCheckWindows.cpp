// Windows inspection of a module file before the loader maps it: the file opened and held
// through one handle, or an image in memory, judged by the PE reader.
#include "../tovPlatform.h"

#include <windows.h>

#include "format/tovMemorySource.h"
#include "format/tovModuleCheckReasons.h"
#include "format/tovPeReader.h"
#include "tovHandleSource.h"
#include "tovWideText.h"

namespace TOV {
namespace Platform {

namespace {

// The reader declares the format itself; here, where the system's declarations are at hand, they
// must agree with it.
constexpr bool SameText(const char* pszFirst, const char* pszSecond)
{
    return *pszFirst == *pszSecond && (*pszFirst == '\0' || SameText(pszFirst + 1, pszSecond + 1));
}
static_assert(SameText(PlatformConfig::kNoteSection, Pe::kNoteSection), "the note section the build writes");
static_assert(kThisProcessPe.uOptionalMagic == IMAGE_NT_OPTIONAL_HDR_MAGIC, "this process's class");
static_assert(sizeof(Pe::SectionHeader) == sizeof(IMAGE_SECTION_HEADER) &&
                  sizeof(Pe::OptionalHeader32) == sizeof(IMAGE_OPTIONAL_HEADER32) &&
                  sizeof(Pe::OptionalHeader32Plus) == sizeof(IMAGE_OPTIONAL_HEADER64) &&
                  sizeof(Pe::ExportDirectory) == sizeof(IMAGE_EXPORT_DIRECTORY) &&
                  sizeof(Pe::ImportDescriptor) == sizeof(IMAGE_IMPORT_DESCRIPTOR),
              "the structures of the PE format");

std::int64_t TicksOf(const FILETIME& time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// The size and times the signature rule compares: the change time where the file system keeps one.
void RecordState(HANDLE hFile, const BY_HANDLE_FILE_INFORMATION& info, ModuleInspection& result)
{
    result.uSize = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    result.llModifyTime = TicksOf(info.ftLastWriteTime);
    FILE_BASIC_INFO basic{};
    result.llChangeTime = GetFileInformationByHandleEx(hFile, FileBasicInfo, &basic, sizeof basic)
                              ? static_cast<std::int64_t>(basic.ChangeTime.QuadPart)
                              : 0;
}

} // namespace

bool ReadHeldFile(const HeldFile& file, std::uint64_t offset, void* pBuffer, std::size_t size)
{
    const auto hFile = reinterpret_cast<HANDLE>(file.Value());
    auto* pBytes = static_cast<unsigned char*>(pBuffer);
    while (size > 0) {
        const DWORD dwChunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD dwRead = 0;
        if (!ReadFile(hFile, pBytes, dwChunk, &dwRead, &at) || dwRead == 0)
            return false;
        pBytes += dwRead;
        size -= dwRead;
        offset += dwRead;
    }
    return true;
}

bool HeldFileUnchanged(const ModuleInspection& inspected)
{
    const auto hFile = reinterpret_cast<HANDLE>(inspected.OpenFile.Value());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(hFile, &info))
        return false;
    ModuleInspection now;
    RecordState(hFile, info, now);
    return now.uSize == inspected.uSize && now.llModifyTime == inspected.llModifyTime &&
           now.llChangeTime == inspected.llChangeTime;
}

// Undoes the cast with which InspectModule passes its handle to HeldFile.
void CloseHeldFile(std::intptr_t value)
{
    CloseHandle(reinterpret_cast<HANDLE>(value));
}

// Windows looks up whole paths: a folder held open would only keep others from renaming it.
void HoldScanFolder(InspectionWindow&, const std::string&) {}

// The Windows checks read through a buffer of their own.
ModuleInspection InspectModule(const std::string& strPath, InspectionWindow&)
{
    return InspectModule(strPath);
}

ModuleInspection InspectModule(const std::string& strPath)
{
    const std::wstring wstrPath = WideFromUtf8(strPath);
    const DWORD dwAttributes = GetFileAttributesW(wstrPath.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES)
        return Refusal(SystemMessage(GetLastError()));
    if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Refusal(Reason::kFolder);
    const HANDLE hFile = CreateFileW(wstrPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return Refusal(SystemMessage(GetLastError()));
    ModuleInspection result;
    BY_HANDLE_FILE_INFORMATION info{};
    // A device or a pipe reached under a file's name is never read.
    if (GetFileType(hFile) != FILE_TYPE_DISK || !GetFileInformationByHandle(hFile, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.strReason = Reason::kNotRegular;
    } else {
        const std::uint64_t uFileSize =
            (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        HandleSource source(hFile, uFileSize);
        result = uFileSize == 0 ? Refusal(Reason::kEmptyFile) : PeReader(source).Inspect();
        if (result.bLoadable && (result.uExports & kExportsInitialize) != 0)
            result.Facts = PeReader(source).ReadFacts();
        result.uVolume = info.dwVolumeSerialNumber;
        result.uFileIndex = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        RecordState(hFile, info, result);
    }
    if (!result.bLoadable) {
        CloseHandle(hFile);
        return result;
    }
    // Opened without write or delete sharing: while the loading holds it, nobody can change,
    // rename or delete the file, so the loader maps the file inspected.
    result.OpenFile = HeldFile(reinterpret_cast<std::intptr_t>(hFile));
    return result;
}

ModuleInspection InspectModuleImage(const void* pData, std::size_t size)
{
    if (pData == nullptr)
        return Refusal(Reason::kNoImage);
    MemorySource source(pData, size);
    ModuleInspection result = PeReader(source).Inspect();
    // The run times a plug-in imports (a library that is none crosses no records).
    if (result.bLoadable && (result.uExports & kExportsInitialize) != 0)
        result.Facts = PeReader(source).ReadFacts();
    return result;
}

// The run times of a Windows process are told by its build: no sanitizer run time of GCC's or
// clang's comes to mingw, and the C++ run time's versions are not named in its DLL.
const tvsProcessRunTimes& ProcessRunTimes()
{
    static const tvsProcessRunTimes runTimes;
    return runTimes;
}

} // namespace Platform
} // namespace TOV
