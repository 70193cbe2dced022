// PeReader: the checks of a Windows module file before the loader maps it, and the walk over
// its import directory, on one reading of the headers and one mapping of image offsets.
#include "format/tovPeReader.h"

#include <cstddef>
#include <cstring>

#include "format/tovModuleCheckReasons.h"
#include "format/tvcBuildNoteParser.h"

namespace TOV {
namespace Platform {

namespace {

// Room for the longest entry-point name and its zero.
constexpr std::size_t kEntryNameRoom = 16;
// No import table of a real module has more entries or longer names; a damaged one stops here.
constexpr std::size_t kMaxImports = 4096;
constexpr std::size_t kImportNameRoom = 260;

std::uint64_t MemorySize(const Pe::SectionHeader& section)
{
    return section.VirtualSize != 0 ? section.VirtualSize : section.SizeOfRawData;
}

} // namespace

ModuleInspection PeReader::Inspect(const PeTarget& target)
{
    std::string strReason;
    if (!ReadHeaders(&target, strReason))
        return Refusal(strReason);
    if (m_uSizeOfHeaders > m_uFileSize)
        return Refusal(Reason::Truncated("the headers"));
    if (!ReadSectionTable())
        return Refusal(Reason::Truncated("the section table"));
    ModuleInspection result;
    if (!CheckSections(result, strReason) || !ReadExports(result.uExports, strReason) ||
        !ReadNotes(result.Note, strReason))
        return Refusal(strReason);
    result.bLoadable = true;
    return result;
}

std::vector<std::string> PeReader::ImportedModuleNames()
{
    std::vector<std::string> vecNames;
    std::string strReason;
    const Pe::DataDirectory& imports = m_aDirectories[Pe::kDirectoryImport];
    if (!ReadHeaders(nullptr, strReason) || !ReadSectionTable() || imports.VirtualAddress == 0)
        return vecNames;
    for (std::size_t i = 0; i < kMaxImports; ++i) {
        Pe::ImportDescriptor descriptor{};
        if (!ReadAtRva(imports.VirtualAddress + std::uint64_t{i} * sizeof descriptor, &descriptor,
                       sizeof descriptor) ||
            descriptor.Name == 0)
            break; // the table ends with an entry of zeros, a damaged one where it cannot be read
        char szName[kImportNameRoom];
        const std::size_t got = ReadUpTo(descriptor.Name, szName, sizeof szName);
        const auto* pEnd = static_cast<const char*>(std::memchr(szName, '\0', got));
        if (pEnd == nullptr || pEnd == szName)
            break;
        vecNames.emplace_back(szName, static_cast<std::size_t>(pEnd - szName));
    }
    return vecNames;
}

tvsModuleFacts PeReader::ReadFacts()
{
    tvsModuleFacts facts;
    for (const std::string& strName : ImportedModuleNames())
        AddNeededFile(facts, strName.c_str());
    // A mingw DLL links libgcc's unwinder in unless it imports libgcc_s_*.dll.
    facts.bOwnUnwinderSigns = true;
    facts.bRead = true;
    return facts;
}

bool PeReader::ReadHeaders(const PeTarget* pTarget, std::string& strReason)
{
    Pe::DosHeader dos{};
    if (!m_Source.Read(0, &dos, sizeof dos) || dos.e_magic != Pe::kDosSignature) {
        strReason = Reason::kNoMzHeader;
        return false;
    }
    const std::uint64_t uNtAt = static_cast<std::uint32_t>(dos.e_lfanew);
    Pe::U32 signature{};
    if (!m_Source.Read(uNtAt, &signature, sizeof signature) || signature != Pe::kNtSignature ||
        !m_Source.Read(uNtAt + sizeof signature, &m_File, sizeof m_File)) {
        strReason = Reason::kNoPeHeader;
        return false;
    }
    if (pTarget != nullptr && m_File.Machine != pTarget->uMachine) {
        strReason = Reason::OtherMachine(pTarget->pszMachine);
        return false;
    }
    if (pTarget != nullptr && ((m_File.Characteristics & Pe::kFileExecutableImage) == 0 ||
                               (m_File.Characteristics & Pe::kFileDll) == 0)) {
        strReason = Reason::kNotDll;
        return false;
    }
    const std::uint64_t uOptionalAt = uNtAt + sizeof signature + sizeof m_File;
    Pe::U16 magic{};
    if (m_File.SizeOfOptionalHeader < sizeof magic || !m_Source.Read(uOptionalAt, &magic, sizeof magic)) {
        strReason = Reason::Truncated("the optional header");
        return false;
    }
    m_uOptionalMagic = magic;
    if (pTarget != nullptr && m_uOptionalMagic != pTarget->uOptionalMagic) {
        strReason = Reason::NotOwnClass(pTarget->pszClass);
        return false;
    }
    // Without a target, a module of either class is read; one of neither is no PE module.
    const bool bRead = m_uOptionalMagic == Pe::kOptionalMagic32Plus
                           ? ReadOptionalHeader<Pe::OptionalHeader32Plus>(uOptionalAt)
                           : m_uOptionalMagic == Pe::kOptionalMagic32 &&
                                 ReadOptionalHeader<Pe::OptionalHeader32>(uOptionalAt);
    if (!bRead) {
        strReason = Reason::Truncated("the optional header");
        return false;
    }
    m_uSectionsAt = uOptionalAt + m_File.SizeOfOptionalHeader;
    return true;
}

template <class Header> bool PeReader::ReadOptionalHeader(std::uint64_t uOffset)
{
    // Only as much as the file header declares: what lies beyond belongs to the section table.
    Header optional{};
    const std::size_t size = m_File.SizeOfOptionalHeader < sizeof optional
                                 ? std::size_t{m_File.SizeOfOptionalHeader}
                                 : sizeof optional;
    if (size < offsetof(Header, aDataDirectory) || !m_Source.Read(uOffset, &optional, size))
        return false;
    m_uSizeOfImage = optional.SizeOfImage;
    m_uSizeOfHeaders = optional.SizeOfHeaders;
    const std::uint32_t nDirectories = optional.NumberOfRvaAndSizes;
    for (std::size_t i = 0; i < Pe::kDirectoryCount; ++i)
        m_aDirectories[i] = i < nDirectories ? optional.aDataDirectory[i] : Pe::DataDirectory{};
    return true;
}

bool PeReader::ReadSectionTable()
{
    m_vecSections.resize(m_File.NumberOfSections);
    return m_vecSections.empty() ||
           m_Source.Read(m_uSectionsAt, m_vecSections.data(), m_vecSections.size() * sizeof(Pe::SectionHeader));
}

bool PeReader::CheckSections(ModuleInspection& result, std::string& strReason) const
{
    for (const Pe::SectionHeader& section : m_vecSections) {
        const std::uint32_t uRawAt = section.PointerToRawData;
        const std::uint32_t uRawSize = section.SizeOfRawData;
        if (uRawSize != 0 && (uRawAt > m_uFileSize || uRawSize > m_uFileSize - uRawAt)) {
            strReason = Reason::Truncated("a section");
            return false;
        }
        const std::uint64_t uStart = section.VirtualAddress;
        if (uStart + MemorySize(section) > m_uSizeOfImage) {
            strReason = Reason::kSectionOutsideImage;
            return false;
        }
        if ((section.Characteristics & Pe::kSectionExecute) != 0)
            result.vecCode.push_back(ImageRange{uStart, MemorySize(section)});
    }
    return true;
}

// Which entry points the export directory names, each at an address in executable code.
bool PeReader::ReadExports(unsigned& uExports, std::string& strReason)
{
    uExports = 0;
    const Pe::DataDirectory& directory = m_aDirectories[Pe::kDirectoryExport];
    const std::uint32_t uDirectoryAt = directory.VirtualAddress;
    const std::uint32_t uDirectorySize = directory.Size;
    if (uDirectoryAt == 0 || uDirectorySize == 0)
        return true; // exports nothing
    Pe::ExportDirectory exports{};
    if (!ReadAtRva(uDirectoryAt, &exports, sizeof exports)) {
        strReason = Reason::kExportsOutside;
        return false;
    }
    const std::uint64_t nNames = exports.NumberOfNames;
    std::vector<Pe::U32> vecNames(static_cast<std::size_t>(nNames > m_uFileSize / 4 ? 0 : nNames));
    std::vector<Pe::U16> vecOrdinals(vecNames.size());
    if (vecNames.size() != nNames ||
        (nNames != 0 && (!ReadAtRva(exports.AddressOfNames, vecNames.data(), vecNames.size() * sizeof(Pe::U32)) ||
                         !ReadAtRva(exports.AddressOfNameOrdinals, vecOrdinals.data(),
                                    vecOrdinals.size() * sizeof(Pe::U16))))) {
        strReason = Reason::kExportNamesOutside;
        return false;
    }
    for (std::size_t i = 0; i < vecNames.size(); ++i) {
        // A name is read in the room the longest entry point needs; a longer or shorter name
        // that still fits is told apart by its zero.
        char szName[kEntryNameRoom] = {};
        const std::size_t room = ReadUpTo(vecNames[i], szName, kEntryNameRoom);
        if (room <= 1) {
            strReason = Reason::kExportNameOutside;
            return false;
        }
        for (const tvsEntryPoint& entry : g_aEntryPoints) {
            if (std::strncmp(szName, entry.pszName, room) != 0 || std::strlen(entry.pszName) >= room)
                continue;
            const std::uint16_t uOrdinal = vecOrdinals[i];
            Pe::U32 address{};
            if (uOrdinal >= exports.NumberOfFunctions ||
                !ReadAtRva(exports.AddressOfFunctions + std::uint64_t{uOrdinal} * sizeof address, &address,
                           sizeof address)) {
                strReason = Reason::ExportAddressOutside(entry.pszName);
                return false;
            }
            const std::uint32_t uRva = address;
            if (uRva >= uDirectoryAt && uRva - uDirectoryAt < uDirectorySize) {
                strReason = Reason::ExportForwarded(entry.pszName);
                return false;
            }
            if (!InCode(uRva)) {
                strReason = Reason::ExportNotCode(entry.pszName);
                return false;
            }
            uExports |= entry.uBit;
        }
    }
    return true;
}

// The bytes of a note section in the file: the section's own size, without the zeros that fill
// its last file block.
bool PeReader::ReadNotes(tvsNoteContents& note, std::string& strReason)
{
    tvcBuildNoteParser parser;
    std::vector<unsigned char> vecArea;
    for (const Pe::SectionHeader& section : m_vecSections) {
        if (std::memcmp(section.Name, Pe::kNoteSection, Pe::kShortNameSize) != 0)
            continue;
        std::uint64_t size = section.SizeOfRawData;
        if (section.VirtualSize != 0 && section.VirtualSize < size)
            size = section.VirtualSize;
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

const Pe::SectionHeader* PeReader::FileSection(std::uint64_t uRva) const
{
    for (const Pe::SectionHeader& section : m_vecSections) {
        if (uRva >= section.VirtualAddress && uRva - section.VirtualAddress < section.SizeOfRawData)
            return &section;
    }
    return nullptr;
}

std::size_t PeReader::ReadUpTo(std::uint64_t uRva, void* pBuffer, std::size_t room)
{
    // An image offset has 32 bits; a sum of two fields that overflows them names no part.
    if (uRva > 0xFFFFFFFF)
        return 0;
    // The part that holds it: the headers, which the loader maps from the start of the file
    // too, or a section.
    std::uint64_t uPartAt = 0;
    std::uint64_t uPartSize = m_uSizeOfHeaders;
    std::uint64_t uFileAt = 0;
    if (uRva >= m_uSizeOfHeaders) {
        const Pe::SectionHeader* pSection = FileSection(uRva);
        if (pSection == nullptr)
            return 0;
        uPartAt = pSection->VirtualAddress;
        uPartSize = pSection->SizeOfRawData;
        uFileAt = pSection->PointerToRawData;
    }
    const std::uint64_t uAvailable = uPartSize - (uRva - uPartAt);
    const std::size_t size = uAvailable < room ? static_cast<std::size_t>(uAvailable) : room;
    return m_Source.Read(uFileAt + (uRva - uPartAt), pBuffer, size) ? size : 0;
}

bool PeReader::ReadAtRva(std::uint64_t uRva, void* pBuffer, std::size_t size)
{
    return ReadUpTo(uRva, pBuffer, size) == size;
}

bool PeReader::InCode(std::uint64_t uRva) const
{
    for (const Pe::SectionHeader& section : m_vecSections) {
        const std::uint32_t uStart = section.VirtualAddress;
        if ((section.Characteristics & Pe::kSectionExecute) != 0 && uRva >= uStart &&
            uRva - uStart < MemorySize(section))
            return true;
    }
    return false;
}

} // namespace Platform
} // namespace TOV
