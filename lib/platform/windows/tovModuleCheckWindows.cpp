// Windows inspection of a module file before the loader maps it: the PE checks, on a file
// through one open handle or on an image in memory.
#include "../tovPlatform.h"

#include <windows.h>

#include <cstring>
#include <memory>

#include "format/tvcBuildNoteParser.h"
#include "format/tovMemorySource.h"
#include "format/tovModuleCheckReasons.h"
#include "tovHandleSource.h"
#include "tovWideText.h"

namespace TOV {
namespace Platform {

namespace {

#if defined(__x86_64__) || defined(_M_X64)
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr char kMachineText[] = "x86-64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr WORD kMachine = IMAGE_FILE_MACHINE_ARM64;
constexpr char kMachineText[] = "ARM64";
#else
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr char kMachineText[] = "x86";
#endif
// IMAGE_NT_HEADERS and its optional header are those of this process's class.
constexpr WORD kOptionalMagic = IMAGE_NT_OPTIONAL_HDR_MAGIC;
constexpr const char* kClassText = sizeof(void*) == 8 ? "PE32+" : "PE32";

// Room for the longest entry-point name and its zero.
constexpr std::size_t kNameRoom = 16;

class PeReader {
public:
    explicit PeReader(ModuleSource& source) : m_Source(source), m_uFileSize(source.Size()) {}

    ModuleInspection Inspect()
    {
        IMAGE_DOS_HEADER dos{};
        if (!m_Source.Read(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE)
            return Refusal(Reason::kNoMzHeader);
        const auto uNtOffset = static_cast<std::uint64_t>(static_cast<DWORD>(dos.e_lfanew));
        DWORD dwSignature = 0;
        IMAGE_FILE_HEADER file{};
        if (!m_Source.Read(uNtOffset, &dwSignature, sizeof dwSignature) ||
            dwSignature != IMAGE_NT_SIGNATURE ||
            !m_Source.Read(uNtOffset + sizeof dwSignature, &file, sizeof file))
            return Refusal(Reason::kNoPeHeader);
        if (file.Machine != kMachine)
            return Refusal(Reason::OtherMachine(kMachineText));
        if ((file.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) == 0 ||
            (file.Characteristics & IMAGE_FILE_DLL) == 0)
            return Refusal(Reason::kNotDll);
        const std::uint64_t uOptionalOffset = uNtOffset + sizeof dwSignature + sizeof file;
        WORD wMagic = 0;
        if (file.SizeOfOptionalHeader < sizeof wMagic ||
            !m_Source.Read(uOptionalOffset, &wMagic, sizeof wMagic))
            return Refusal(Reason::Truncated("the optional header"));
        if (wMagic != kOptionalMagic)
            return Refusal(Reason::NotOwnClass(kClassText));
        // The directories after the first NumberOfRvaAndSizes are absent and read as zero.
        decltype(IMAGE_NT_HEADERS::OptionalHeader) optional{};
        const std::size_t optionalSize =
            file.SizeOfOptionalHeader < sizeof optional ? file.SizeOfOptionalHeader : sizeof optional;
        const std::size_t directoriesAt = offsetof(decltype(optional), DataDirectory);
        if (optionalSize < directoriesAt || !m_Source.Read(uOptionalOffset, &optional, optionalSize))
            return Refusal(Reason::Truncated("the optional header"));
        if (optional.NumberOfRvaAndSizes < IMAGE_NUMBEROF_DIRECTORY_ENTRIES)
            std::memset(&optional.DataDirectory[optional.NumberOfRvaAndSizes], 0,
                        (IMAGE_NUMBEROF_DIRECTORY_ENTRIES - optional.NumberOfRvaAndSizes) *
                            sizeof(IMAGE_DATA_DIRECTORY));
        if (optional.SizeOfHeaders > m_uFileSize)
            return Refusal(Reason::Truncated("the headers"));

        m_vecSections.resize(file.NumberOfSections);
        const std::uint64_t uSectionsAt = uOptionalOffset + file.SizeOfOptionalHeader;
        if (!m_vecSections.empty() && !m_Source.Read(uSectionsAt, m_vecSections.data(),
                                                     m_vecSections.size() * sizeof(IMAGE_SECTION_HEADER)))
            return Refusal(Reason::Truncated("the section table"));
        ModuleInspection result;
        for (const IMAGE_SECTION_HEADER& section : m_vecSections) {
            if (section.SizeOfRawData != 0 &&
                (section.PointerToRawData > m_uFileSize ||
                 section.SizeOfRawData > m_uFileSize - section.PointerToRawData))
                return Refusal(Reason::Truncated("a section"));
            if (static_cast<std::uint64_t>(section.VirtualAddress) + MemorySize(section) >
                optional.SizeOfImage)
                return Refusal(Reason::kSectionOutsideImage);
            if ((section.Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0)
                result.vecCode.push_back(ImageRange{section.VirtualAddress, MemorySize(section)});
        }
        std::string strReason;
        if (!ReadExports(optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT], result.uExports, strReason))
            return Refusal(strReason);
        if (!ReadNotes(result.Note, strReason))
            return Refusal(strReason);
        result.bLoadable = true;
        return result;
    }

private:
    static std::uint64_t MemorySize(const IMAGE_SECTION_HEADER& section)
    {
        return section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
    }

    // The file offset of size bytes at the image offset uRva, when a section holds all of them
    // in the file.
    bool FileOffset(std::uint64_t uRva, std::uint64_t size, std::uint64_t& uOffset) const
    {
        for (const IMAGE_SECTION_HEADER& section : m_vecSections) {
            if (uRva >= section.VirtualAddress && uRva - section.VirtualAddress < section.SizeOfRawData &&
                size <= section.SizeOfRawData - (uRva - section.VirtualAddress)) {
                uOffset = section.PointerToRawData + (uRva - section.VirtualAddress);
                return true;
            }
        }
        return false;
    }

    bool InCode(std::uint64_t uRva) const
    {
        for (const IMAGE_SECTION_HEADER& section : m_vecSections) {
            if ((section.Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0 && uRva >= section.VirtualAddress &&
                uRva - section.VirtualAddress < MemorySize(section))
                return true;
        }
        return false;
    }

    bool ReadAtRva(std::uint64_t uRva, void* pBuffer, std::size_t size) const
    {
        std::uint64_t uOffset = 0;
        return FileOffset(uRva, size, uOffset) && m_Source.Read(uOffset, pBuffer, size);
    }

    // Which entry points the export directory names, each at an address in executable code.
    bool ReadExports(const IMAGE_DATA_DIRECTORY& directory, unsigned& uExports, std::string& strReason) const
    {
        uExports = 0;
        if (directory.VirtualAddress == 0 || directory.Size == 0)
            return true; // exports nothing
        IMAGE_EXPORT_DIRECTORY exports{};
        if (!ReadAtRva(directory.VirtualAddress, &exports, sizeof exports)) {
            strReason = Reason::kExportsOutside;
            return false;
        }
        const std::uint64_t nNames = exports.NumberOfNames;
        std::vector<DWORD> vecNames(static_cast<std::size_t>(nNames > m_uFileSize / 4 ? 0 : nNames));
        std::vector<WORD> vecOrdinals(vecNames.size());
        if (vecNames.size() != nNames ||
            (nNames != 0 &&
             (!ReadAtRva(exports.AddressOfNames, vecNames.data(), vecNames.size() * sizeof(DWORD)) ||
              !ReadAtRva(exports.AddressOfNameOrdinals, vecOrdinals.data(),
                         vecOrdinals.size() * sizeof(WORD))))) {
            strReason = Reason::kExportNamesOutside;
            return false;
        }
        for (std::size_t i = 0; i < vecNames.size(); ++i) {
            // A name is read in the room the longest entry point needs; a longer or shorter
            // name that still fits is told apart by its zero.
            char szName[kNameRoom] = {};
            std::uint64_t uOffset = 0;
            std::uint64_t room = kNameRoom;
            while (room > 1 && !FileOffset(vecNames[i], room, uOffset))
                --room;
            if (room <= 1 || !m_Source.Read(uOffset, szName, static_cast<std::size_t>(room))) {
                strReason = Reason::kExportNameOutside;
                return false;
            }
            for (const tvsEntryPoint& entry : g_aEntryPoints) {
                if (std::strncmp(szName, entry.pszName, room) != 0 || std::strlen(entry.pszName) >= room)
                    continue;
                DWORD dwRva = 0;
                if (vecOrdinals[i] >= exports.NumberOfFunctions ||
                    !ReadAtRva(exports.AddressOfFunctions + std::uint64_t{vecOrdinals[i]} * sizeof(DWORD),
                               &dwRva, sizeof dwRva)) {
                    strReason = Reason::ExportAddressOutside(entry.pszName);
                    return false;
                }
                if (dwRva >= directory.VirtualAddress && dwRva - directory.VirtualAddress < directory.Size) {
                    strReason = Reason::ExportForwarded(entry.pszName);
                    return false;
                }
                if (!InCode(dwRva)) {
                    strReason = Reason::ExportNotCode(entry.pszName);
                    return false;
                }
                uExports |= entry.uBit;
            }
        }
        return true;
    }

    // The build notes in the note sections: their bytes in the file (the section's own size,
    // without the zeros that fill its last file block), in the note format of ELF.
    bool ReadNotes(tvsNoteContents& note, std::string& strReason) const
    {
        tvcBuildNoteParser parser;
        std::vector<unsigned char> vecArea;
        for (const IMAGE_SECTION_HEADER& section : m_vecSections) {
            if (std::memcmp(section.Name, PlatformConfig::kNoteSection, IMAGE_SIZEOF_SHORT_NAME) != 0)
                continue;
            std::uint64_t size = section.SizeOfRawData;
            if (section.Misc.VirtualSize != 0 && section.Misc.VirtualSize < size)
                size = section.Misc.VirtualSize;
            if (size > tvcBuildNoteParser::kMaxArea) {
                strReason = Reason::NotesTooLarge("section", size, tvcBuildNoteParser::kMaxArea);
                return false;
            }
            vecArea.resize(static_cast<std::size_t>(size));
            if (size > 0 && !m_Source.Read(section.PointerToRawData, vecArea.data(), vecArea.size())) {
                strReason = Reason::Truncated("the note section");
                return false;
            }
            if (!parser.AddArea(vecArea.data(), vecArea.size(), 4)) {
                strReason = parser.Reason();
                return false;
            }
        }
        note = parser.TakeContents();
        return true;
    }

    ModuleSource& m_Source;
    std::uint64_t m_uFileSize;
    std::vector<IMAGE_SECTION_HEADER> m_vecSections;
};

} // namespace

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
        result.uVolume = info.dwVolumeSerialNumber;
        result.uFileIndex = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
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
    return PeReader(source).Inspect();
}

} // namespace Platform
} // namespace TOV
