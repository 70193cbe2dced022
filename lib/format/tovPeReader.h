// PeReader: reads a Windows module file's headers, sections, exports, build notes and import
// directory through one bounded reader, on any system.
#ifndef TOV_FORMAT_TOVPEREADER_H
#define TOV_FORMAT_TOVPEREADER_H

#include <cstdint>
#include <string>
#include <vector>

#include "format/tovModuleSource.h"
#include "format/tovPeFormat.h"
#include "format/tovCheckedModule.h"

namespace TOV {
namespace Platform {

// The machine and optional-header class that a process loads modules of, with their names for
// a refusal.
struct PeTarget {
    std::uint16_t uMachine;
    std::uint16_t uOptionalMagic;
    const char* pszMachine;
    const char* pszClass;
};

// This process's own, fixed when the library is compiled: on Windows, the modules it can load;
// elsewhere, the kind of module the reader's tests and fuzzing judge by default.
#if defined(__x86_64__) || defined(_M_X64)
constexpr PeTarget kThisProcessPe = {Pe::kMachineAmd64, Pe::kOptionalMagic32Plus, "x86-64", "PE32+"};
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr PeTarget kThisProcessPe = {Pe::kMachineArm64, Pe::kOptionalMagic32Plus, "ARM64", "PE32+"};
#else
constexpr PeTarget kThisProcessPe = {Pe::kMachineI386, Pe::kOptionalMagic32, "x86", "PE32"};
#endif

// Every offset, count and size taken from the file is bounded before it is used, every read
// goes through the source (which bounds it by the file's size), and an image offset reaches the
// file through one mapping: the headers, or the file-backed part of the section that holds it.
// Never throws for any content of the file.
class PeReader {
public:
    explicit PeReader(ModuleSource& source) : m_Source(source), m_uFileSize(source.Size()) {}

    PeReader(const PeReader&) = delete;
    PeReader& operator=(const PeReader&) = delete;

    // The verdict on a DLL for a process of target: its headers and sections inside the file and
    // the image, which entry points it exports (each at an address in executable code, none
    // forwarded), its code ranges and its build notes. The identity fields stay 0.
    ModuleInspection Inspect(const PeTarget& target = kThisProcessPe);

    // The names of the DLLs that the import directory names (those loaded with the module, not
    // the delay-loaded ones), in table order, for a module of either class and any machine: a
    // dependency need not be of the process's kind to be missing. The names up to the first
    // entry that cannot be read; empty when the file is no readable PE module.
    std::vector<std::string> ImportedModuleNames();
    // What the imported DLLs say of the run times the module was built for (tvsModuleFacts),
    // from the names ImportedModuleNames reads; bRead set.
    tvsModuleFacts ReadFacts();

private:
    // The headers up to the section table. With a target, a module that is not a DLL of its
    // machine and class is refused as soon as the header that tells it is read.
    bool ReadHeaders(const PeTarget* pTarget, std::string& strReason);
    // The optional header of its class at uOffset, as much of it as the file header declares.
    template <class Header> bool ReadOptionalHeader(std::uint64_t uOffset);
    bool ReadSectionTable();
    // Each section inside the file and the image; the executable ones into the code ranges.
    bool CheckSections(ModuleInspection& result, std::string& strReason) const;
    bool ReadExports(unsigned& uExports, std::string& strReason);
    // The build notes of the note sections, in the note format of ELF.
    bool ReadNotes(tvsNoteContents& note, std::string& strReason);

    // The section whose bytes in the file hold the image offset uRva, or null.
    const Pe::SectionHeader* FileSection(std::uint64_t uRva) const;
    // Up to room bytes of the image at uRva, as far as the part of the image that holds uRva
    // (the headers or one section) goes on in the file; the number read, 0 when none.
    std::size_t ReadUpTo(std::uint64_t uRva, void* pBuffer, std::size_t room);
    // size bytes (never 0) of the image at uRva, all from one part of it in the file.
    bool ReadAtRva(std::uint64_t uRva, void* pBuffer, std::size_t size);
    bool InCode(std::uint64_t uRva) const;

    ModuleSource& m_Source;
    const std::uint64_t m_uFileSize;
    Pe::FileHeader m_File{};
    std::uint16_t m_uOptionalMagic = 0;
    std::uint32_t m_uSizeOfImage = 0;
    std::uint32_t m_uSizeOfHeaders = 0;
    std::uint64_t m_uSectionsAt = 0;
    // The directories after the first NumberOfRvaAndSizes, or past the optional header's
    // declared size, are absent and read as zero.
    Pe::DataDirectory m_aDirectories[Pe::kDirectoryCount]{};
    std::vector<Pe::SectionHeader> m_vecSections;
};

} // namespace Platform
} // namespace TOV

#endif
