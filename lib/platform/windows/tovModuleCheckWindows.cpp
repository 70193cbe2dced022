// Windows inspection of a module file before the loader maps it: the PE checks, on a file
// through one open handle or on an image in memory.
#include "../tovPlatform.h"

#include <windows.h>

#include <cstring>
#include <functional>
#include <memory>

#include "../../tvcBuildNoteParser.h"
#include "tovWideText.h"

namespace TOV {
namespace Platform {

namespace {

// Reads size bytes at offset; false when they are not all there.
using ReadFunc = std::function<bool(std::uint64_t offset, void* pBuffer, std::size_t size)>;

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

ModuleInspection Refuse(const std::string& strReason)
{
    ModuleInspection result;
    result.strReason = strReason;
    return result;
}

struct EntryName {
    const char* pszName;
    unsigned uBit;
};
const EntryName kEntries[] = {{"tovGetInfo", kExportsGetInfo},
                              {"tovInitialize", kExportsInitialize},
                              {"tovRun", kExportsRun},
                              {"tovShutdown", kExportsShutdown}};
// Room for the longest entry-point name and its zero.
constexpr std::size_t kNameRoom = 16;

class PeReader {
public:
    PeReader(const ReadFunc& read, std::uint64_t fileSize) : m_Read(read), m_uFileSize(fileSize) {}

    ModuleInspection Inspect()
    {
        IMAGE_DOS_HEADER dos{};
        if (!m_Read(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE)
            return Refuse("not a Windows module (no MZ header)");
        const auto uNtOffset = static_cast<std::uint64_t>(static_cast<DWORD>(dos.e_lfanew));
        DWORD dwSignature = 0;
        IMAGE_FILE_HEADER file{};
        if (!m_Read(uNtOffset, &dwSignature, sizeof dwSignature) || dwSignature != IMAGE_NT_SIGNATURE ||
            !m_Read(uNtOffset + sizeof dwSignature, &file, sizeof file))
            return Refuse("not a Windows module (no PE header)");
        if (file.Machine != kMachine)
            return Refuse(std::string("built for another machine than ") + kMachineText);
        if ((file.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) == 0 ||
            (file.Characteristics & IMAGE_FILE_DLL) == 0)
            return Refuse("not a DLL");
        const std::uint64_t uOptionalOffset = uNtOffset + sizeof dwSignature + sizeof file;
        WORD wMagic = 0;
        if (file.SizeOfOptionalHeader < sizeof wMagic || !m_Read(uOptionalOffset, &wMagic, sizeof wMagic))
            return Refuse("truncated: the optional header ends past the end of the file");
        if (wMagic != kOptionalMagic)
            return Refuse(std::string("not ") + kClassText + ", the class of this process");
        // The directories after the first NumberOfRvaAndSizes are absent and read as zero.
        decltype(IMAGE_NT_HEADERS::OptionalHeader) optional{};
        const std::size_t optionalSize =
            file.SizeOfOptionalHeader < sizeof optional ? file.SizeOfOptionalHeader : sizeof optional;
        const std::size_t directoriesAt = offsetof(decltype(optional), DataDirectory);
        if (optionalSize < directoriesAt || !m_Read(uOptionalOffset, &optional, optionalSize))
            return Refuse("truncated: the optional header ends past the end of the file");
        if (optional.NumberOfRvaAndSizes < IMAGE_NUMBEROF_DIRECTORY_ENTRIES)
            std::memset(&optional.DataDirectory[optional.NumberOfRvaAndSizes], 0,
                        (IMAGE_NUMBEROF_DIRECTORY_ENTRIES - optional.NumberOfRvaAndSizes) *
                            sizeof(IMAGE_DATA_DIRECTORY));
        if (optional.SizeOfHeaders > m_uFileSize)
            return Refuse("truncated: the headers end past the end of the file");

        m_vecSections.resize(file.NumberOfSections);
        const std::uint64_t uSectionsAt = uOptionalOffset + file.SizeOfOptionalHeader;
        if (!m_vecSections.empty() &&
            !m_Read(uSectionsAt, m_vecSections.data(), m_vecSections.size() * sizeof(IMAGE_SECTION_HEADER)))
            return Refuse("truncated: the section table ends past the end of the file");
        ModuleInspection result;
        for (const IMAGE_SECTION_HEADER& section : m_vecSections) {
            if (section.SizeOfRawData != 0 &&
                (section.PointerToRawData > m_uFileSize ||
                 section.SizeOfRawData > m_uFileSize - section.PointerToRawData))
                return Refuse("truncated: a section ends past the end of the file");
            if (static_cast<std::uint64_t>(section.VirtualAddress) + MemorySize(section) >
                optional.SizeOfImage)
                return Refuse("damaged: a section lies outside the image");
            if ((section.Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0)
                result.vecCode.push_back(ImageRange{section.VirtualAddress, MemorySize(section)});
        }
        std::string strReason;
        if (!ReadExports(optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT], result.uExports, strReason))
            return Refuse(strReason);
        if (!ReadNotes(result.Note, strReason))
            return Refuse(strReason);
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
        return FileOffset(uRva, size, uOffset) && m_Read(uOffset, pBuffer, size);
    }

    // Which entry points the export directory names, each at an address in executable code.
    bool ReadExports(const IMAGE_DATA_DIRECTORY& directory, unsigned& uExports, std::string& strReason) const
    {
        uExports = 0;
        if (directory.VirtualAddress == 0 || directory.Size == 0)
            return true; // exports nothing
        IMAGE_EXPORT_DIRECTORY exports{};
        if (!ReadAtRva(directory.VirtualAddress, &exports, sizeof exports)) {
            strReason = "damaged: the export directory lies outside the file";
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
            strReason = "damaged: the export names lie outside the file";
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
            if (room <= 1 || !m_Read(uOffset, szName, static_cast<std::size_t>(room))) {
                strReason = "damaged: an export name lies outside the file";
                return false;
            }
            for (const EntryName& entry : kEntries) {
                if (std::strncmp(szName, entry.pszName, room) != 0 || std::strlen(entry.pszName) >= room)
                    continue;
                DWORD dwRva = 0;
                if (vecOrdinals[i] >= exports.NumberOfFunctions ||
                    !ReadAtRva(exports.AddressOfFunctions + std::uint64_t{vecOrdinals[i]} * sizeof(DWORD),
                               &dwRva, sizeof dwRva)) {
                    strReason =
                        std::string("damaged: the address of ") + entry.pszName + " lies outside the file";
                    return false;
                }
                if (dwRva >= directory.VirtualAddress && dwRva - directory.VirtualAddress < directory.Size) {
                    strReason = std::string(entry.pszName) + " is forwarded to another module";
                    return false;
                }
                if (!InCode(dwRva)) {
                    strReason = std::string(entry.pszName) + " does not lie in executable code";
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
                strReason = "a note section of " + std::to_string(size) + " bytes; notes take at most " +
                            std::to_string(tvcBuildNoteParser::kMaxArea);
                return false;
            }
            vecArea.resize(static_cast<std::size_t>(size));
            if (size > 0 && !m_Read(section.PointerToRawData, vecArea.data(), vecArea.size())) {
                strReason = "truncated: the note section ends past the end of the file";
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

    const ReadFunc& m_Read;
    std::uint64_t m_uFileSize;
    std::vector<IMAGE_SECTION_HEADER> m_vecSections;
};

} // namespace

ModuleInspection InspectModule(const std::string& strPath)
{
    const std::wstring wstrPath = WideFromUtf8(strPath);
    const DWORD dwAttributes = GetFileAttributesW(wstrPath.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES)
        return Refuse(SystemMessage(GetLastError()));
    if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Refuse("a folder, not a file");
    const HANDLE hFile = CreateFileW(wstrPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return Refuse(SystemMessage(GetLastError()));
    ModuleInspection result;
    BY_HANDLE_FILE_INFORMATION info{};
    // A device or a pipe reached under a file's name is never read.
    if (GetFileType(hFile) != FILE_TYPE_DISK || !GetFileInformationByHandle(hFile, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.strReason = "not a regular file";
    } else {
        const std::uint64_t uFileSize =
            (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        const ReadFunc read = [hFile, uFileSize](std::uint64_t offset, void* pBuffer, std::size_t size) {
            if (offset > uFileSize || size > uFileSize - offset || size > 0x7FFFFFFF)
                return false;
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD nRead = 0;
            return ReadFile(hFile, pBuffer, static_cast<DWORD>(size), &nRead, &at) && nRead == size;
        };
        result = uFileSize == 0 ? Refuse("an empty file") : PeReader(read, uFileSize).Inspect();
        result.uVolume = info.dwVolumeSerialNumber;
        result.uFileIndex = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    if (!result.bLoadable) {
        CloseHandle(hFile);
        return result;
    }
    // Opened without write or delete sharing: while the loading holds it, nobody can change,
    // rename or delete the file, so the loader maps the file inspected.
    result.pOpenFile = std::shared_ptr<void>(hFile, CloseHandle);
    return result;
}

ModuleInspection InspectModuleImage(const void* pData, std::size_t size)
{
    if (pData == nullptr)
        return Refuse("no image");
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    const ReadFunc read = [pBytes, size](std::uint64_t offset, void* pBuffer, std::size_t n) {
        if (offset > size || n > size - offset)
            return false;
        std::memcpy(pBuffer, pBytes + offset, n);
        return true;
    };
    return PeReader(read, size).Inspect();
}

} // namespace Platform
} // namespace TOV
