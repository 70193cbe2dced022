// ElfChecker: decides from a module file's bytes alone whether the loader may be given it,
// and which entry points it exports.
#ifndef TOV_FORMAT_TOVELFCHECKER_H
#define TOV_FORMAT_TOVELFCHECKER_H

#include <link.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/tovModuleSource.h"
#include "format/tovCheckedModule.h"
#include "tvcInlineVector.h"

namespace TOV {
namespace Platform {

// Checks a shared object of this process's class, byte order and machine the way glibc's
// loader will read it: the headers, the loaded segments, the tables the dynamic section names
// (inside the file-backed part of the loaded segments), every relocation, every version record
// and the four entry points, and what the loader assumes of them without checking (each tag
// once, relocations writing only to writable memory, the counted relative relocations
// relative, version records tied to needed files). Every count and offset taken from the file
// is bounded before it is used, and the amount read is bounded by the file's size. Never
// throws for any content of the file.
class ElfChecker {
public:
    // bRecordTexts false: the texts of a record note are checked but not kept in the verdict.
    explicit ElfChecker(ModuleSource& source, bool bRecordTexts = true)
        : m_Source(source), m_bRecordTexts(bRecordTexts)
    {
    }

    ElfChecker(const ElfChecker&) = delete;
    ElfChecker& operator=(const ElfChecker&) = delete;

    // The verdict; the identity fields stay 0.
    ModuleInspection Check();
    // The dynamic entries the checks read, one field each.
    // clang-format off
    enum Field : unsigned {
        kStrtab, kStrsz, kSymtab, kSyment, kHash, kGnuHash, kRela, kRelasz, kRelaent, kRelacount, kRel,
        kRelsz, kRelent, kRelcount, kJmprel, kPltrelsz, kPltrel, kRelr, kRelrsz, kRelrent, kTextrel, kFlags,
        kFlags1, kInit, kFini, kInitArray, kInitArraysz, kFiniArray, kFiniArraysz, kPreinitArray,
        kPreinitArraysz, kVersym, kVerdef, kVerdefnum, kVerneed, kVerneednum, kSoname, kRpath, kRunpath,
        kFieldCount
    };
    // clang-format on

private:
    struct Entry {
        std::uint64_t uValue = 0;
        unsigned uCount = 0; // how often the tag appears
    };
    // What the visit of one table entry asks of the reader.
    enum class Step { kNext, kStop, kFail };

    bool CheckHeader();
    bool CheckSegments();
    // The build notes of the note segments (PT_NOTE), into the verdict.
    bool ReadNotes();
    bool ReadDynamic();
    bool CheckDynamic();
    bool CheckStrings();
    bool CheckHashTables();
    bool CheckGnuHash();  // DT_GNU_HASH, after CheckHashTables found it
    bool CheckSysvHash(); // DT_HASH, after CheckHashTables found it
    bool CheckVersions();
    // Visits the linked version records from address until the last, each read whole; a
    // record that cannot be read or a visit that fails without a reason is a damaged table.
    template <class Record, class Visit>
    bool WalkRecords(std::uint64_t address, const char* pszTable, Visit visit);
    bool CheckSymbols();
    bool CheckRelocations();
    template <class Relocation> bool CheckRelocationTable(Field table, Field size, std::uint64_t relative);
    bool CheckRelrTable();
    bool CheckCode();
    bool FindEntryPoints();
    bool LookUp(const char* pszName, ElfW(Sym) & symbol, bool& bFound);
    bool LookUpGnu(const char* pszName, ElfW(Sym) & symbol, bool& bFound);
    bool LookUpSysv(const char* pszName, ElfW(Sym) & symbol, bool& bFound);
    // false for an indirect function defined here whose resolver lies outside the code.
    bool ResolverInCode(const ElfW(Sym) & symbol) const;
    bool SymbolNamed(std::uint64_t index, const char* pszName, ElfW(Sym) & symbol, bool& bMatch);
    // Whether the strings at two offsets of the string table are equal.
    bool SameString(std::uint64_t first, std::uint64_t second, bool& bSame);

    // The one reader of tables: visits each of count entries of type T at the file offset, read
    // in chunks, until a visit stops or fails.
    template <class T, class Visit>
    bool ForEachInFile(std::uint64_t offset, std::uint64_t count, Visit visit);
    // The same for the table a dynamic entry names, size bytes long, after checking that it
    // lies in the file-backed part of one loaded segment.
    template <class T, class Visit> bool ForEachOfTable(Field table, std::uint64_t size, Visit visit);

    bool Has(Field field) const { return m_aDyn[field].uCount != 0; }
    std::uint64_t Value(Field field) const { return m_aDyn[field].uValue; }
    // The file offset of address and the file-backed bytes from there to the end of its
    // loaded segment; false when address lies in no segment's file-backed part.
    bool FileSpan(std::uint64_t address, std::uint64_t& offset, std::uint64_t& available) const;
    // Reads size bytes of the image at address, from the file-backed part of a loaded segment.
    bool ReadImage(std::uint64_t address, void* pBuffer, std::size_t size);
    // true when [address, address + size) lies in the memory of one loaded segment whose flags
    // hold every bit of flags (PF_W, PF_X, or 0 for any).
    bool InLoaded(std::uint64_t address, std::uint64_t size, unsigned flags) const;
    // Whether the range lies inside one loaded segment that the loader can read.
    bool InReadable(std::uint64_t address, std::uint64_t size) const;
    // The loaded segment whose memory holds [address, address + size), or null.
    const ElfW(Phdr) * SegmentHolding(std::uint64_t address, std::uint64_t size) const;
    // The table of the entry must lie in the file-backed part of the loaded segments.
    bool TableInFile(Field table, std::uint64_t size, std::uint64_t& offset);
    bool Fail(std::string strReason);
    Step Stop(std::string strReason);

    ModuleSource& m_Source;
    const bool m_bRecordTexts;
    ModuleInspection m_Result;
    ElfW(Ehdr) m_Header{};
    // The tables below hold what a usual module has inside the checker (which lives on the
    // caller's stack), so that the check costs no heap block between two loads.
    tvcInlineVector<ElfW(Phdr), 8> m_vecLoads;           // in ascending order of address
    ElfW(Phdr) m_Dynamic{};
    ElfW(Phdr) m_Relro{}; // the range made read-only after relocation, when there is one
    // The segments the loader reads in the mapped image, when there are such (p_type 0 else).
    ElfW(Phdr) m_Phdr{};
    ElfW(Phdr) m_Property{};
    ElfW(Phdr) m_Tls{};
    std::uint64_t m_uPropertyIndex = 0;
    std::uint64_t m_uTlsIndex = 0;
    std::array<Entry, kFieldCount> m_aDyn{};
    tvcInlineVector<std::uint64_t, 16> m_vecNeeded; // the string offsets of the DT_NEEDED entries
    unsigned m_uTwice = kFieldCount;                // the first field whose tag appears twice
    bool m_bTls = false;                            // the module has thread-local storage of its own
    bool m_bTextRel = false;                        // relocations may write to read-only segments
    std::uint64_t m_uSymbolCount = 0;               // 0 when no hash table tells it
    std::uint64_t m_uHighestVersion = 1;            // the highest version index the version records define
    // The GNU hash table, when there is one.
    std::uint32_t m_uGnuSymbolOffset = 0;
    std::uint32_t m_uGnuBloomSize = 0;
    std::uint32_t m_uGnuBloomShift = 0;
    std::uint64_t m_uGnuBloom = 0;  // address of the bloom filter
    std::uint64_t m_uGnuChains = 0; // address of the chains
    tvcInlineVector<std::uint32_t, 64> m_vecGnuBuckets;
    // The SysV hash table, when there is one.
    std::uint64_t m_uHashBuckets = 0;
    std::uint64_t m_uHashChains = 0;
};

} // namespace Platform
} // namespace TOV

#endif
