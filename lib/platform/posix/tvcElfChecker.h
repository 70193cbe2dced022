// tvcElfChecker: decides from a module file's bytes alone whether the loader may be given it,
// and which entry points it exports.
#ifndef TOV_PLATFORM_POSIX_TVCELFCHECKER_H
#define TOV_PLATFORM_POSIX_TVCELFCHECKER_H

#include <link.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../tovPlatform.h"
#include "tvaElfSource.h"

namespace TOV {
namespace Platform {

// Checks a shared object of this process's class, byte order and machine the way the loader
// will read it: the headers, the loaded segments, the tables the dynamic section names (inside
// the file-backed part of the loaded segments), every relocation, every version record and the
// four entry points. Every count and offset taken from the file is bounded before it is used,
// and the amount read is bounded by the file's size. Never throws for any content of the file.
class tvcElfChecker {
public:
    explicit tvcElfChecker(tvaElfSource& source) : m_Source(source) {}

    tvcElfChecker(const tvcElfChecker&) = delete;
    tvcElfChecker& operator=(const tvcElfChecker&) = delete;

    // The verdict; the identity fields stay 0.
    ModuleInspection Check();

private:
    struct tvsTable {
        bool bPresent = false;
        std::uint64_t uValue = 0;
    };
    // The dynamic entries the checks use.
    struct tvsDynamic {
        tvsTable strtab, strsz, symtab, syment, hash, gnuHash;
        tvsTable rela, relasz, relaent, rel, relsz, relent, jmprel, pltrelsz, pltrel, relr, relrsz, relrent;
        tvsTable init, fini, initArray, initArraysz, finiArray, finiArraysz, preinitArray, preinitArraysz;
        tvsTable versym, verdef, verdefnum, verneed, verneednum, flags1;
        // The string offsets of DT_NEEDED, DT_SONAME, DT_RPATH and DT_RUNPATH, with their tag.
        std::vector<std::pair<std::int64_t, std::uint64_t>> vecStrings;
    };

    bool CheckHeader();
    bool CheckSegments();
    bool ReadDynamic();
    bool CheckStrings();
    bool CheckHashTables();
    bool CheckSymbols();
    bool CheckVersions();
    bool CheckRelocations();
    bool CheckRelocationTable(const char* pszName, const tvsTable& table, const tvsTable& size,
                              bool bAddends);
    bool CheckRelrTable();
    bool CheckCode();
    bool FindEntryPoints();
    bool ReadNotes();
    bool LookUp(const char* pszName, ElfW(Sym) & symbol, bool& bFound);
    bool LookUpGnu(const char* pszName, ElfW(Sym) & symbol, bool& bFound);
    bool LookUpSysv(const char* pszName, ElfW(Sym) & symbol, bool& bFound);
    bool SymbolNamed(std::uint64_t index, const char* pszName, ElfW(Sym) & symbol, bool& bMatch);

    // The file offset of address and the file-backed bytes from there to the end of its
    // loaded segment; false when address lies in no segment's file-backed part.
    bool FileSpan(std::uint64_t address, std::uint64_t& offset, std::uint64_t& available) const;
    // The file offset of the image range [address, address + size) when it lies in the
    // file-backed part of one loaded segment.
    bool FileOffset(std::uint64_t address, std::uint64_t size, std::uint64_t& offset) const;
    // Reads size bytes of the image at address, from the file-backed part of a loaded segment.
    bool ReadImage(std::uint64_t address, void* pBuffer, std::size_t size);
    // Reads the start of the table the entry pszName names, or fails with the reason.
    bool ReadTable(const char* pszName, std::uint64_t address, void* pBuffer, std::size_t size);
    // true when [address, address + size) lies inside one loaded segment in memory.
    bool InImage(std::uint64_t address, std::uint64_t size) const;
    bool InCode(std::uint64_t address) const;
    // The entry's table must lie in the file-backed part of the loaded segments.
    bool TableInFile(const char* pszName, const tvsTable& table, std::uint64_t size);
    bool Fail(std::string strReason);

    tvaElfSource& m_Source;
    ModuleInspection m_Result;
    ElfW(Ehdr) m_Header{};
    std::vector<ElfW(Phdr)> m_vecLoads; // in ascending order of address
    ElfW(Phdr) m_Dynamic{};
    std::vector<ElfW(Phdr)> m_vecNotes; // the PT_NOTE segments
    tvsDynamic m_Dyn;
    std::uint64_t m_uSymbolCount = 0;    // 0 when no hash table tells it
    std::uint64_t m_uHighestVersion = 1; // the highest version index the version records define
    // The GNU hash table, when there is one.
    std::uint32_t m_uGnuSymbolOffset = 0;
    std::uint32_t m_uGnuBloomSize = 0;
    std::uint32_t m_uGnuBloomShift = 0;
    std::uint64_t m_uGnuBloom = 0;  // address of the bloom filter
    std::uint64_t m_uGnuChains = 0; // address of the chains
    std::vector<std::uint32_t> m_vecGnuBuckets;
    // The SysV hash table, when there is one.
    std::uint64_t m_uHashBuckets = 0;
    std::uint64_t m_uHashChains = 0;
};

} // namespace Platform
} // namespace TOV

#endif
