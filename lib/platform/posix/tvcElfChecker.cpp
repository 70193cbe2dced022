// tvcElfChecker: the ELF checks of a module file, before the loader maps it.
#include "tvcElfChecker.h"

#include <elf.h>

#include "../../tvcBuildNoteParser.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace TOV {
namespace Platform {

namespace {

#ifndef DT_RELRSZ
// Tags for an elf.h that lacks DT_RELRSZ. ReadDynamic uses all three as case labels, so each needs
// a value here even where the system headers know nothing of packed relative relocations.
#define DT_RELRSZ 35
#define DT_RELR 36
#define DT_RELRENT 37
#endif
#ifndef DF_1_PIE
// One bit of the DT_FLAGS_1 value, not a tag of its own; CheckStrings tests it to tell a
// position-independent program from a library.
#define DF_1_PIE 0x08000000
#endif
#ifndef EM_LOONGARCH
#define EM_LOONGARCH 258
#endif

// This process's own class, byte order and machine, fixed when the library is compiled.
#if __ELF_NATIVE_CLASS == 64
constexpr unsigned char kOwnClass = ELFCLASS64;
#else
constexpr unsigned char kOwnClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kOwnByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kOwnByteOrder = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
constexpr unsigned kOwnMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned kOwnMachine = EM_386;
#elif defined(__aarch64__)
constexpr unsigned kOwnMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned kOwnMachine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned kOwnMachine = EM_RISCV;
#elif defined(__powerpc64__)
// The 64-bit branch has to stand before the 32-bit one, because a powerpc64 compiler defines
// __powerpc__ as well and would otherwise end up with EM_PPC.
constexpr unsigned kOwnMachine = EM_PPC64;
#elif defined(__powerpc__)
constexpr unsigned kOwnMachine = EM_PPC;
#elif defined(__s390__)
constexpr unsigned kOwnMachine = EM_S390;
#elif defined(__mips__)
constexpr unsigned kOwnMachine = EM_MIPS;
#elif defined(__loongarch__)
constexpr unsigned kOwnMachine = EM_LOONGARCH;
#elif defined(__sparc__) && defined(__arch64__)
// The same order matters here: __sparc__ is defined for both widths, so the test with __arch64__
// comes first.
constexpr unsigned kOwnMachine = EM_SPARCV9;
#elif defined(__sparc__)
constexpr unsigned kOwnMachine = EM_SPARC;
#else
constexpr unsigned kOwnMachine = EM_NONE; // unknown here: the loader alone judges the machine
#endif

// The macros of this process's class, from <elf.h>: ELF64_R_SYM and the like.
#define TOV_ELF_NATIVE(name) _ElfW(ELF, __ELF_NATIVE_CLASS, name)

// The size of an address in this process, 8 or 4 bytes. The same unit serves as the width of a
// Bloom filter word, of a DT_RELR entry and of the space each relocation is assumed to write.
constexpr std::uint64_t kWord = sizeof(ElfW(Addr));
// Tables are read in pieces of this size, whatever their size in the file.
constexpr std::size_t kChunk = 4096;

// Used for refusal texts only, so a machine missing from the list is no error: number 300, for
// instance, becomes "machine 300".
std::string MachineName(unsigned machine)
{
    switch (machine) {
    case EM_X86_64:
        return "x86-64";
    case EM_386:
        return "i386";
    case EM_AARCH64:
        return "aarch64";
    case EM_ARM:
        return "arm";
    case EM_RISCV:
        return "riscv";
    case EM_PPC64:
        return "powerpc64";
    case EM_PPC:
        return "powerpc";
    case EM_S390:
        return "s390";
    case EM_MIPS:
        return "mips";
    case EM_LOONGARCH:
        return "loongarch";
    case EM_SPARCV9:
        return "sparc64";
    case EM_SPARC:
        return "sparc";
    case EM_IA_64:
        return "ia64";
    case EM_ALPHA:
        return "alpha";
    case EM_68K:
        return "m68k";
    case EM_SH:
        return "superh";
    case EM_PARISC:
        return "hppa";
    case EM_NONE:
        return "no machine";
    default:
        return "machine " + std::to_string(machine);
    }
}

// A two-way choice is enough here and in ByteOrderName, because CheckHeader refuses every other
// class and byte order value before it asks for a name.
const char* ClassName(unsigned char elfClass)
{
    return elfClass == ELFCLASS64 ? "64-bit" : "32-bit";
}

const char* ByteOrderName(unsigned char byteOrder)
{
    return byteOrder == ELFDATA2LSB ? "little-endian" : "big-endian";
}

// ET_DYN has no case of its own, because CheckHeader asks for this text only after it has found
// the type to be something else.
std::string KindOfObject(unsigned type)
{
    switch (type) {
    case ET_EXEC:
        return "an executable program";
    case ET_REL:
        return "an object file";
    case ET_CORE:
        return "a core dump";
    case ET_NONE:
        return "a file of no type";
    default:
        return "a file of type " + std::to_string(type);
    }
}

// true when end = start + size does not overflow.
bool Add(std::uint64_t start, std::uint64_t size, std::uint64_t& end)
{
    // Compares with the room left above start, since the sum itself could wrap round to a small
    // value. With start 8 below 2^64 the room is 7: a size of 7 passes and a size of 8 is refused.
    // On refusal end keeps its old value.
    if (size > std::numeric_limits<std::uint64_t>::max() - start)
        return false;
    end = start + size;
    return true;
}

// The hash functions of the two symbol hash tables, as the loader computes them.
std::uint32_t GnuHash(const char* pszName)
{
    // Each step multiplies by 33 and adds the byte, modulo 2^32. The name "a" gives 5381 * 33 + 97
    // = 177670. The bytes are read as unsigned, because a negative char would give another hash
    // than the one stored in the table.
    std::uint32_t h = 5381;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszName); *p != 0; ++p)
        h = h * 33 + *p;
    return h;
}

std::uint32_t SysvHash(const char* pszName)
{
    std::uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszName); *p != 0; ++p) {
        // Moves the hash up four bits, folds whatever reached the top four bits back in lower down
        // and then clears them, so the result stays below 2^28. From 0x01234567 and the byte 0x61
        // the sum is 0x123456d1, g is 0x10000000, the fold gives 0x123456c1 and the clearing
        // 0x023456c1.
        h = (h << 4) + *p;
        const std::uint32_t g = h & 0xf0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

// This array and kEntryBits are read with the same index in FindEntryPoints, so both must keep the
// same order and length. A name may have at most 31 characters, because SymbolNamed compares it in
// a buffer of 32 bytes with its null.
const char* const kEntryNames[4] = {"tovGetInfo", "tovInitialize", "tovRun", "tovShutdown"};
const unsigned kEntryBits[4] = {kExportsGetInfo, kExportsInitialize, kExportsRun, kExportsShutdown};

} // namespace

// The steps run in a fixed order and the first failure stops the rest, because each relies on what
// those before it established: the segments give the address mapping, the dynamic section the
// tables, the hash tables the symbol count, and the version records the highest version that
// CheckSymbols compares with. The result is moved out at the end and the segment lists are not
// emptied here, so an object serves for one call.
ModuleInspection tvcElfChecker::Check()
{
    // The notes right after the segments: they lie near the headers, in the part of the file
    // read first.
    if (CheckHeader() && CheckSegments() && ReadNotes() && ReadDynamic() && CheckStrings() &&
        CheckHashTables() && CheckVersions() && CheckSymbols() && CheckRelocations() && CheckCode() &&
        FindEntryPoints()) {
        m_Result.bLoadable = true;
        m_Result.strReason.clear();
    } else {
        // Exports and code ranges may be partly filled when a later step fails, so they are reset
        // and a refused module reports neither. The reason set by Fail stays, and so does the note
        // if ReadNotes had already finished.
        m_Result.bLoadable = false;
        m_Result.uExports = 0;
        m_Result.vecCode.clear();
    }
    return std::move(m_Result);
}

bool tvcElfChecker::ReadNotes()
{
    // Each PT_NOTE segment lies inside the file (checked with the segments) and is read whole:
    // the usual few hundred bytes on the stack, for no heap allocation between two loads.
    tvcBuildNoteParser parser;
    unsigned char aSmall[2048];
    std::vector<unsigned char> vecLarge;
    for (const ElfW(Phdr) & segment : m_vecNotes) {
        // The limit is tested before the buffer is sized, so a damaged p_filesz cannot ask for a
        // huge allocation.
        if (segment.p_filesz > tvcBuildNoteParser::kMaxArea)
            return Fail("a note segment of " + std::to_string(segment.p_filesz) +
                        " bytes; notes take at most " + std::to_string(tvcBuildNoteParser::kMaxArea));
        const auto size = static_cast<std::size_t>(segment.p_filesz);
        unsigned char* pArea = aSmall;
        // A segment of 2048 bytes still fits on the stack; one of 2049 goes to the vector, which
        // is reused for any later large segment.
        if (size > sizeof aSmall) {
            vecLarge.resize(size);
            pArea = vecLarge.data();
        }
        // An empty segment skips the read but is still handed to the parser, which decides what it
        // means. The alignment goes along because it belongs to the segment and cannot be seen in
        // the bytes.
        if (size > 0 && !m_Source.Read(segment.p_offset, pArea, size))
            return Fail("the file could not be read");
        if (!parser.AddArea(pArea, size, segment.p_align))
            return Fail(parser.Reason());
    }
    // Taken only after every segment has been added, since one parser gathers the contents of them
    // all.
    m_Result.Note = parser.TakeContents();
    return true;
}

// Returns false so that a check can record its reason and leave in a single statement. A helper
// that has called this has already set the text, so its caller just returns false; a second call
// would replace the more exact reason.
bool tvcElfChecker::Fail(std::string strReason)
{
    m_Result.strReason = std::move(strReason);
    return false;
}

// Works from the few bytes that mean the same in every ELF file towards the full header, so that a
// foreign or damaged file is refused with the most telling reason and no field is read in the
// wrong layout.
bool tvcElfChecker::CheckHeader()
{
    const std::uint64_t size = m_Source.Size();
    if (size == 0)
        return Fail("an empty file");
    unsigned char ident[EI_NIDENT] = {};
    // A file shorter than the identification is read as far as it goes, so that a text file of
    // three bytes is reported as not being ELF rather than as a truncated library.
    const auto identSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, EI_NIDENT));
    if (!m_Source.Read(0, ident, identSize))
        return Fail("the file could not be read");
    if (identSize < SELFMAG || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return Fail("not an ELF file");
    // e_machine sits at the same place in both classes, so a foreign machine is named even
    // when its class or byte order differs too.
    unsigned char machineBytes[2] = {};
    // Offset 18 is the 16 identification bytes plus the two of e_type.
    if (identSize < EI_NIDENT || !m_Source.Read(18, machineBytes, sizeof machineBytes))
        return Fail("truncated: the ELF header ends past the end of the file");
    const unsigned char elfClass = ident[EI_CLASS];
    const unsigned char byteOrder = ident[EI_DATA];
    if (elfClass != ELFCLASS32 && elfClass != ELFCLASS64)
        return Fail("a damaged ELF header: unknown class " + std::to_string(elfClass));
    if (byteOrder != ELFDATA2LSB && byteOrder != ELFDATA2MSB)
        return Fail("a damaged ELF header: unknown byte order " + std::to_string(byteOrder));
    // Put together in the file's byte order, not this process's. The bytes 3e 00 in a
    // little-endian file give 62, x86-64; the bytes 00 16 in a big-endian one give 22, s390.
    const unsigned machine = byteOrder == ELFDATA2LSB ? machineBytes[0] | (machineBytes[1] << 8)
                                                      : machineBytes[1] | (machineBytes[0] << 8);
    // On a machine not listed above this comparison is skipped, while class and byte order are
    // still compared below.
    if (kOwnMachine != EM_NONE && machine != kOwnMachine)
        return Fail("built for " + MachineName(machine) + ", this process is " + MachineName(kOwnMachine));
    if (elfClass != kOwnClass)
        return Fail(std::string("built for ") + ClassName(elfClass) + " code, this process is " +
                    ClassName(kOwnClass));
    if (byteOrder != kOwnByteOrder)
        return Fail(std::string("built for ") + ByteOrderName(byteOrder) + " machines, this process is " +
                    ByteOrderName(kOwnByteOrder));
    // The whole header is read only now: class and byte order are known to match this process, so
    // the native structure fits the bytes and its fields need no conversion.
    if (size < sizeof m_Header || !m_Source.Read(0, &m_Header, sizeof m_Header))
        return Fail("truncated: the ELF header ends past the end of the file");
    if (ident[EI_VERSION] != EV_CURRENT || m_Header.e_version != EV_CURRENT)
        return Fail("a damaged ELF header: unknown version");
    // A position-independent program has the type ET_DYN too and passes here; CheckStrings refuses
    // it later by its flag.
    if (m_Header.e_type != ET_DYN)
        return Fail("not a shared library: " + KindOfObject(m_Header.e_type));
    if (m_Header.e_phnum == 0)
        return Fail("no program headers");
    // CheckSegments reads the table as an array of the native structure, so any other entry size
    // would shift every entry after the first.
    if (m_Header.e_phentsize != sizeof(ElfW(Phdr)))
        return Fail("a damaged ELF header: program headers of " + std::to_string(m_Header.e_phentsize) +
                    " bytes, expected " + std::to_string(sizeof(ElfW(Phdr))));
    return true;
}

bool tvcElfChecker::CheckSegments()
{
    const std::uint64_t size = m_Source.Size();
    // Widened before multiplying, so the product is computed in 64 bits. For 10 headers of 56
    // bytes the table takes 560 bytes.
    const std::uint64_t tableSize = std::uint64_t{m_Header.e_phnum} * sizeof(ElfW(Phdr));
    std::uint64_t tableEnd = 0;
    // Done before the vector is sized and the table read, so both are bounded by the real size of
    // the file.
    if (!Add(m_Header.e_phoff, tableSize, tableEnd) || tableEnd > size)
        return Fail("truncated: the program header table ends past the end of the file");
    std::vector<ElfW(Phdr)> vecSegments(m_Header.e_phnum);
    if (!m_Source.Read(m_Header.e_phoff, vecSegments.data(), static_cast<std::size_t>(tableSize)))
        return Fail("the file could not be read");
    bool bDynamic = false;
    for (std::size_t i = 0; i < vecSegments.size(); ++i) {
        const ElfW(Phdr)& segment = vecSegments[i];
        const auto segmentName = [i] { return "segment " + std::to_string(i); };
        std::uint64_t end = 0;
        // Applies to segments of every type. ReadNotes and the address lookups depend on it: an
        // offset inside the file part of a segment is also inside the file.
        if (!Add(segment.p_offset, segment.p_filesz, end) || end > size)
            return Fail("truncated: " + segmentName() + " ends past the end of the file");
        if (segment.p_type == PT_LOAD) {
            // The memory size may be the larger one, as the loader fills the rest with zeros; the
            // opposite would leave file bytes with no place in memory.
            if (segment.p_filesz > segment.p_memsz)
                return Fail(segmentName() + " is larger in the file than in memory");
            if (!Add(segment.p_vaddr, segment.p_memsz, end))
                return Fail(segmentName() + " ends past the end of the address space");
            // Keeps m_vecLoads in ascending order without overlaps. FileSpan and InImage stop at
            // the first segment that starts above the address they look for, which is right only
            // with this order.
            if (!m_vecLoads.empty() &&
                segment.p_vaddr < m_vecLoads.back().p_vaddr + m_vecLoads.back().p_memsz)
                return Fail(segmentName() + " is out of order or overlaps the segment before it");
            m_vecLoads.push_back(segment);
        } else if (segment.p_type == PT_NOTE) {
            m_vecNotes.push_back(segment);
        } else if (segment.p_type == PT_DYNAMIC) {
            if (bDynamic)
                return Fail("more than one dynamic section");
            bDynamic = true;
            m_Dynamic = segment;
        }
    }
    if (m_vecLoads.empty())
        return Fail("no loadable segment");
    if (!bDynamic)
        return Fail("no dynamic section");
    std::uint64_t offset = 0;
    // The section is located by its address through the loaded segments, as the loader finds it in
    // memory, and must hold at least one entry. ReadDynamic repeats this lookup and counts on its
    // success.
    if (m_Dynamic.p_filesz < sizeof(ElfW(Dyn)) || !FileOffset(m_Dynamic.p_vaddr, m_Dynamic.p_filesz, offset))
        return Fail("the dynamic section lies outside the loaded segments");
    // The ranges hold the module's own addresses, before any load base is added, and the size in
    // memory rather than in the file.
    for (const ElfW(Phdr) & segment : m_vecLoads) {
        if ((segment.p_flags & PF_X) != 0)
            m_Result.vecCode.push_back(ImageRange{segment.p_vaddr, segment.p_memsz});
    }
    return true;
}

// Collects values only and judges none of them, because the tags may come in any order: a string
// offset may stand before the size of the string table it is measured against. The checks that
// follow start from the complete set.
bool tvcElfChecker::ReadDynamic()
{
    std::uint64_t offset = 0;
    // The result needs no test, since CheckSegments has made the same lookup with the same
    // arguments and refused the module when it failed.
    FileOffset(m_Dynamic.p_vaddr, m_Dynamic.p_filesz, offset);
    // Bytes after the last whole entry are left out of the count.
    const std::uint64_t count = m_Dynamic.p_filesz / sizeof(ElfW(Dyn));
    ElfW(Dyn) chunk[kChunk / sizeof(ElfW(Dyn))];
    constexpr std::uint64_t kPerChunk = sizeof chunk / sizeof chunk[0];
    for (std::uint64_t first = 0; first < count; first += kPerChunk) {
        // The last piece is usually shorter. With 16-byte entries a piece holds 256 of them, so
        // 600 entries are read as 256, 256 and 88.
        const std::uint64_t n = std::min(kPerChunk, count - first);
        if (!m_Source.Read(offset + first * sizeof(ElfW(Dyn)), chunk,
                           static_cast<std::size_t>(n * sizeof(ElfW(Dyn)))))
            return Fail("the file could not be read");
        for (std::uint64_t i = 0; i < n; ++i) {
            const ElfW(Dyn)& entry = chunk[i];
            const std::uint64_t value = entry.d_un.d_val;
            tvsTable* pTable = nullptr;
            // A tag given twice counts with its last value, as the loader counts it.
            switch (entry.d_tag) {
            // The entry that ends the section. What follows it is padding and is not looked at,
            // and this is the only way the method succeeds.
            case DT_NULL:
                return true;
            case DT_NEEDED:
            case DT_SONAME:
            case DT_RPATH:
            case DT_RUNPATH:
                // These tags may occur several times, DT_NEEDED once per library, so each is kept,
                // with its tag for the message in CheckStrings.
                m_Dyn.vecStrings.emplace_back(entry.d_tag, value);
                break;
            case DT_STRTAB:
                pTable = &m_Dyn.strtab;
                break;
            case DT_STRSZ:
                pTable = &m_Dyn.strsz;
                break;
            case DT_SYMTAB:
                pTable = &m_Dyn.symtab;
                break;
            case DT_SYMENT:
                pTable = &m_Dyn.syment;
                break;
            case DT_HASH:
                pTable = &m_Dyn.hash;
                break;
            case DT_GNU_HASH:
                pTable = &m_Dyn.gnuHash;
                break;
            case DT_RELA:
                pTable = &m_Dyn.rela;
                break;
            case DT_RELASZ:
                pTable = &m_Dyn.relasz;
                break;
            case DT_RELAENT:
                pTable = &m_Dyn.relaent;
                break;
            case DT_REL:
                pTable = &m_Dyn.rel;
                break;
            case DT_RELSZ:
                pTable = &m_Dyn.relsz;
                break;
            case DT_RELENT:
                pTable = &m_Dyn.relent;
                break;
            case DT_JMPREL:
                pTable = &m_Dyn.jmprel;
                break;
            case DT_PLTRELSZ:
                pTable = &m_Dyn.pltrelsz;
                break;
            // The value here is itself a tag, DT_RELA or DT_REL, and tells which entry format the
            // DT_JMPREL table uses.
            case DT_PLTREL:
                pTable = &m_Dyn.pltrel;
                break;
            case DT_RELR:
                pTable = &m_Dyn.relr;
                break;
            case DT_RELRSZ:
                pTable = &m_Dyn.relrsz;
                break;
            case DT_RELRENT:
                pTable = &m_Dyn.relrent;
                break;
            case DT_INIT:
                pTable = &m_Dyn.init;
                break;
            case DT_FINI:
                pTable = &m_Dyn.fini;
                break;
            case DT_INIT_ARRAY:
                pTable = &m_Dyn.initArray;
                break;
            case DT_INIT_ARRAYSZ:
                pTable = &m_Dyn.initArraysz;
                break;
            case DT_FINI_ARRAY:
                pTable = &m_Dyn.finiArray;
                break;
            case DT_FINI_ARRAYSZ:
                pTable = &m_Dyn.finiArraysz;
                break;
            case DT_PREINIT_ARRAY:
                pTable = &m_Dyn.preinitArray;
                break;
            case DT_PREINIT_ARRAYSZ:
                pTable = &m_Dyn.preinitArraysz;
                break;
            case DT_VERSYM:
                pTable = &m_Dyn.versym;
                break;
            case DT_VERDEF:
                pTable = &m_Dyn.verdef;
                break;
            case DT_VERDEFNUM:
                pTable = &m_Dyn.verdefnum;
                break;
            case DT_VERNEED:
                pTable = &m_Dyn.verneed;
                break;
            case DT_VERNEEDNUM:
                pTable = &m_Dyn.verneednum;
                break;
            case DT_FLAGS_1:
                pTable = &m_Dyn.flags1;
                break;
            // Other tags are passed over without a refusal, so a module may carry entries these
            // checks know nothing about.
            default:
                break;
            }
            if (pTable != nullptr) {
                pTable->bPresent = true;
                pTable->uValue = value;
            }
        }
    }
    return Fail("the dynamic section has no end");
}

// Establishes what the later name checks rest on: the string table lies in the file, is not empty
// and ends with a null byte. After that a name is known to end inside the table as soon as its
// offset is below DT_STRSZ.
bool tvcElfChecker::CheckStrings()
{
    if (m_Dyn.flags1.bPresent && (m_Dyn.flags1.uValue & DF_1_PIE) != 0)
        return Fail("an executable program, not a library");
    // A size of zero is refused here too, because the last byte is looked up below at the size
    // less one.
    if (!m_Dyn.strtab.bPresent || !m_Dyn.strsz.bPresent || m_Dyn.strsz.uValue == 0)
        return Fail("the dynamic section names no string table");
    if (!m_Dyn.symtab.bPresent)
        return Fail("the dynamic section names no symbol table");
    // The entry may be missing; when present it must match the native structure, since the symbols
    // are read as an array of it.
    if (m_Dyn.syment.bPresent && m_Dyn.syment.uValue != sizeof(ElfW(Sym)))
        return Fail("the dynamic entry DT_SYMENT is " + std::to_string(m_Dyn.syment.uValue) + ", expected " +
                    std::to_string(sizeof(ElfW(Sym))));
    if (!TableInFile("DT_STRTAB", m_Dyn.strtab, m_Dyn.strsz.uValue))
        return false;
    // Every name ends inside the table when its last byte ends one.
    char last = 1;
    if (!ReadImage(m_Dyn.strtab.uValue + m_Dyn.strsz.uValue - 1, &last, 1) || last != '\0')
        return Fail("the string table does not end with a null byte");
    for (const auto& entry : m_Dyn.vecStrings) {
        if (entry.second >= m_Dyn.strsz.uValue) {
            const char* pszTag = entry.first == DT_NEEDED   ? "DT_NEEDED"
                                 : entry.first == DT_SONAME ? "DT_SONAME"
                                 : entry.first == DT_RPATH  ? "DT_RPATH"
                                                            : "DT_RUNPATH";
            return Fail(std::string("the dynamic entry ") + pszTag + " lies outside the string table");
        }
    }
    return true;
}

// Checks both hash tables and derives the symbol count, which the dynamic section does not state.
// CheckSymbols, CheckRelocationTable and the lookups use that count; zero stands for unknown.
bool tvcElfChecker::CheckHashTables()
{
    const char* const pszGnuDamaged = "the symbol hash table DT_GNU_HASH is damaged";
    if (m_Dyn.gnuHash.bPresent) {
        const std::uint64_t address = m_Dyn.gnuHash.uValue;
        std::uint32_t head[4] = {};
        if (!ReadTable("DT_GNU_HASH", address, head, sizeof head))
            return false;
        const std::uint32_t bucketCount = head[0];
        m_uGnuSymbolOffset = head[1];
        m_uGnuBloomSize = head[2];
        m_uGnuBloomShift = head[3];
        // The loader divides by the bucket count, masks with the bloom size less one and shifts
        // the 32-bit hash by the bloom shift.
        if (bucketCount == 0 || m_uGnuBloomSize == 0 || (m_uGnuBloomSize & (m_uGnuBloomSize - 1)) != 0 ||
            m_uGnuBloomShift >= 32)
            return Fail(pszGnuDamaged);
        // The parts lie one after another: 16 bytes of header, the Bloom words, the buckets and
        // the chains. With 8-byte words, a table at 0x300 with 2 Bloom words and 3 buckets has its
        // filter at 0x310, its buckets at 0x320 and its chains at 0x32c.
        m_uGnuBloom = address + sizeof head;
        const std::uint64_t bucketsAddress = m_uGnuBloom + std::uint64_t{m_uGnuBloomSize} * kWord;
        const std::uint64_t bucketsSize = std::uint64_t{bucketCount} * sizeof(std::uint32_t);
        // Checked against the file before anything is allocated by the count.
        if (!TableInFile("DT_GNU_HASH", m_Dyn.gnuHash, sizeof head + m_uGnuBloomSize * kWord + bucketsSize))
            return false;
        m_vecGnuBuckets.resize(bucketCount);
        if (!ReadImage(bucketsAddress, m_vecGnuBuckets.data(), static_cast<std::size_t>(bucketsSize)))
            return Fail("the file could not be read");
        m_uGnuChains = bucketsAddress + bucketsSize;
        std::uint32_t highest = 0;
        for (const std::uint32_t bucket : m_vecGnuBuckets) {
            // Zero marks an empty bucket. Any other value below the offset would make the
            // subtraction that finds its chain entry wrap round, both below and in LookUpGnu.
            if (bucket != 0 && bucket < m_uGnuSymbolOffset)
                return Fail(pszGnuDamaged);
            highest = std::max(highest, bucket);
        }
        // The symbol count: the end of the chain of the highest bucket. With every bucket
        // empty the table tells no count (the symbols below the offset need not end there).
        std::uint64_t count = 0;
        if (highest != 0) {
            std::uint64_t index = highest;
            for (bool bEnd = false; !bEnd;) {
                std::uint32_t chunk[kChunk / sizeof(std::uint32_t)];
                std::uint64_t chainAddress = 0;
                std::uint64_t offset = 0;
                std::uint64_t available = 0;
                if (!Add(m_uGnuChains, (index - m_uGnuSymbolOffset) * sizeof(std::uint32_t), chainAddress) ||
                    !FileSpan(chainAddress, offset, available) || available < sizeof(std::uint32_t))
                    return Fail("the dynamic entry DT_GNU_HASH points outside the loaded segments");
                // At least one entry is available at this point, so n is never zero and each round
                // moves on. A chain without an end mark runs out of file-backed bytes and is
                // refused above.
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
                    sizeof chunk / sizeof chunk[0], available / sizeof(std::uint32_t)));
                if (!m_Source.Read(offset, chunk, n * sizeof(std::uint32_t)))
                    return Fail("the file could not be read");
                // The lowest bit of a chain entry marks the last one. The index is raised after
                // that entry as well and so ends one past it: with the highest bucket at 10 and
                // the mark on the third entry, the count is 13.
                for (std::size_t i = 0; i < n && !bEnd; ++i, ++index)
                    bEnd = (chunk[i] & 1u) != 0;
            }
            count = index;
        }
        m_uSymbolCount = count;
    }
    if (m_Dyn.hash.bPresent) {
        Elf_Symndx head[2] = {};
        if (!ReadTable("DT_HASH", m_Dyn.hash.uValue, head, sizeof head))
            return false;
        // LookUpSysv takes the hash modulo the bucket count, so zero must not get past this point.
        if (head[0] == 0)
            return Fail("the symbol hash table DT_HASH is damaged");
        m_uHashBuckets = head[0];
        m_uHashChains = head[1];
        // Two header entries, then the buckets, then the chains: 3 buckets and 10 chain entries
        // make 15 entries, 60 bytes when each takes 4. The sum starts from a 64-bit value so that
        // it is not cut to 32 bits.
        const std::uint64_t size = (std::uint64_t{2} + m_uHashBuckets + m_uHashChains) * sizeof(Elf_Symndx);
        if (!TableInFile("DT_HASH", m_Dyn.hash, size))
            return false;
        // This table has one chain entry per symbol, so its chain count is the symbol count. It is
        // used only where the GNU table is missing or has told no count.
        if (!m_Dyn.gnuHash.bPresent || m_uSymbolCount == 0)
            m_uSymbolCount = m_uHashChains;
    }
    return true;
}

// Has to run before CheckSymbols, which compares every symbol's version with the highest number
// found here in either table.
bool tvcElfChecker::CheckVersions()
{
    // The loader walks the version records by their links, not by their counts; so do these
    // checks. A link shorter than a record would make the walk a byte-by-byte crawl.
    const std::uint64_t strsz = m_Dyn.strsz.uValue;
    if (m_Dyn.verneed.bPresent) {
        const char* const pszDamaged = "the version table DT_VERNEED is damaged";
        std::uint64_t address = m_Dyn.verneed.uValue;
        for (;;) {
            ElfW(Verneed) need{};
            if (!ReadImage(address, &need, sizeof need))
                return Fail(pszDamaged);
            if (need.vn_file >= strsz)
                return Fail(pszDamaged);
            std::uint64_t auxAddress = 0;
            // The links are distances from the start of the record that holds them, not addresses,
            // so each one is added to the current position.
            if (!Add(address, need.vn_aux, auxAddress))
                return Fail(pszDamaged);
            for (unsigned i = 0; i < need.vn_cnt; ++i) {
                ElfW(Vernaux) aux{};
                if (!ReadImage(auxAddress, &aux, sizeof aux) || aux.vna_name >= strsz)
                    return Fail(pszDamaged);
                // The top bit of the 16 is a flag and not part of the number: 0x8003 counts as
                // version 3.
                m_uHighestVersion = std::max<std::uint64_t>(m_uHighestVersion, aux.vna_other & 0x7fffu);
                if (aux.vna_next == 0)
                    break;
                // A link that passes leads forward by at least one whole record, so the walk
                // cannot loop; it ends at a zero link, at the record count or where the
                // file-backed bytes end.
                if (aux.vna_next < sizeof aux || !Add(auxAddress, aux.vna_next, auxAddress))
                    return Fail(pszDamaged);
            }
            if (need.vn_next == 0)
                break;
            if (need.vn_next < sizeof need || !Add(address, need.vn_next, address))
                return Fail(pszDamaged);
        }
    }
    if (m_Dyn.verdef.bPresent) {
        const char* const pszDamaged = "the version table DT_VERDEF is damaged";
        std::uint64_t address = m_Dyn.verdef.uValue;
        for (;;) {
            ElfW(Verdef) def{};
            if (!ReadImage(address, &def, sizeof def))
                return Fail(pszDamaged);
            // Defined and needed versions share one numbering, so both raise the same maximum.
            m_uHighestVersion = std::max<std::uint64_t>(m_uHighestVersion, def.vd_ndx & 0x7fffu);
            std::uint64_t auxAddress = 0;
            if (!Add(address, def.vd_aux, auxAddress))
                return Fail(pszDamaged);
            for (unsigned i = 0; i < def.vd_cnt; ++i) {
                ElfW(Verdaux) aux{};
                if (!ReadImage(auxAddress, &aux, sizeof aux) || aux.vda_name >= strsz)
                    return Fail(pszDamaged);
                if (aux.vda_next == 0)
                    break;
                if (aux.vda_next < sizeof aux || !Add(auxAddress, aux.vda_next, auxAddress))
                    return Fail(pszDamaged);
            }
            if (def.vd_next == 0)
                break;
            if (def.vd_next < sizeof def || !Add(address, def.vd_next, address))
                return Fail(pszDamaged);
        }
    }
    return true;
}

bool tvcElfChecker::CheckSymbols()
{
    if (m_uSymbolCount == 0) {
        // No hash table tells the count: only the first entry can be checked here, and each
        // symbol a relocation names is checked with it.
        if (!TableInFile("DT_SYMTAB", m_Dyn.symtab, sizeof(ElfW(Sym))))
            return false;
        return !m_Dyn.versym.bPresent || TableInFile("DT_VERSYM", m_Dyn.versym, sizeof(ElfW(Half)));
    }
    // The whole range is checked once before the loop, so a failure inside it can only come from
    // reading the file.
    if (!TableInFile("DT_SYMTAB", m_Dyn.symtab, m_uSymbolCount * sizeof(ElfW(Sym))))
        return false;
    if (m_Dyn.versym.bPresent && !TableInFile("DT_VERSYM", m_Dyn.versym, m_uSymbolCount * sizeof(ElfW(Half))))
        return false;
    // Symbols and their versions are read in step, the same index in both arrays. With 24-byte
    // symbols a piece holds 170 of each.
    ElfW(Sym) symbols[kChunk / sizeof(ElfW(Sym))];
    ElfW(Half) versions[sizeof symbols / sizeof symbols[0]];
    constexpr std::uint64_t kPerChunk = sizeof symbols / sizeof symbols[0];
    for (std::uint64_t first = 0; first < m_uSymbolCount; first += kPerChunk) {
        const std::uint64_t n = std::min(kPerChunk, m_uSymbolCount - first);
        if (!ReadImage(m_Dyn.symtab.uValue + first * sizeof(ElfW(Sym)), symbols,
                       static_cast<std::size_t>(n * sizeof(ElfW(Sym)))) ||
            (m_Dyn.versym.bPresent && !ReadImage(m_Dyn.versym.uValue + first * sizeof(ElfW(Half)), versions,
                                                 static_cast<std::size_t>(n * sizeof(ElfW(Half))))))
            return Fail("the file could not be read");
        for (std::uint64_t i = 0; i < n; ++i) {
            if (symbols[i].st_name >= m_Dyn.strsz.uValue)
                return Fail("the name of symbol " + std::to_string(first + i) +
                            " lies outside the string table");
            // The loader indexes its table of versions with this number without a bound.
            if (m_Dyn.versym.bPresent && (versions[i] & 0x7fffu) > m_uHighestVersion)
                return Fail("symbol " + std::to_string(first + i) + " has version " +
                            std::to_string(versions[i] & 0x7fffu) + ", which no version record defines");
        }
    }
    return true;
}

// Every table tag needs its size tag, while the entry size may be missing and must match the
// native format when it is given. The tables are then walked entry by entry, because the loader
// writes to each place they name.
bool tvcElfChecker::CheckRelocations()
{
    if (m_Dyn.rela.bPresent) {
        if (!m_Dyn.relasz.bPresent)
            return Fail("the dynamic entry DT_RELA comes without DT_RELASZ");
        if (m_Dyn.relaent.bPresent && m_Dyn.relaent.uValue != sizeof(ElfW(Rela)))
            return Fail("the dynamic entry DT_RELAENT is " + std::to_string(m_Dyn.relaent.uValue) +
                        ", expected " + std::to_string(sizeof(ElfW(Rela))));
        if (!CheckRelocationTable("DT_RELA", m_Dyn.rela, m_Dyn.relasz, true))
            return false;
    }
    if (m_Dyn.rel.bPresent) {
        if (!m_Dyn.relsz.bPresent)
            return Fail("the dynamic entry DT_REL comes without DT_RELSZ");
        if (m_Dyn.relent.bPresent && m_Dyn.relent.uValue != sizeof(ElfW(Rel)))
            return Fail("the dynamic entry DT_RELENT is " + std::to_string(m_Dyn.relent.uValue) +
                        ", expected " + std::to_string(sizeof(ElfW(Rel))));
        if (!CheckRelocationTable("DT_REL", m_Dyn.rel, m_Dyn.relsz, false))
            return false;
    }
    if (m_Dyn.jmprel.bPresent) {
        if (!m_Dyn.pltrelsz.bPresent)
            return Fail("the dynamic entry DT_JMPREL comes without DT_PLTRELSZ");
        // Unlike the two tables above, this one has no fixed format, so without a valid DT_PLTREL
        // its entries could not be told apart.
        if (!m_Dyn.pltrel.bPresent || (m_Dyn.pltrel.uValue != DT_RELA && m_Dyn.pltrel.uValue != DT_REL))
            return Fail("the dynamic entry DT_PLTREL names no relocation format");
        if (!CheckRelocationTable("DT_JMPREL", m_Dyn.jmprel, m_Dyn.pltrelsz, m_Dyn.pltrel.uValue == DT_RELA))
            return false;
    }
    if (m_Dyn.relr.bPresent) {
        if (!m_Dyn.relrsz.bPresent)
            return Fail("the dynamic entry DT_RELR comes without DT_RELRSZ");
        if (m_Dyn.relrent.bPresent && m_Dyn.relrent.uValue != kWord)
            return Fail("the dynamic entry DT_RELRENT is " + std::to_string(m_Dyn.relrent.uValue) +
                        ", expected " + std::to_string(kWord));
        if (!CheckRelrTable())
            return false;
    }
    return true;
}

// Needs the symbol count from CheckHashTables and the symbol table checked by CheckSymbols. Both
// formats go through the same loop; bAddends only changes the distance from one entry to the next.
bool tvcElfChecker::CheckRelocationTable(const char* pszName, const tvsTable& table, const tvsTable& size,
                                         bool bAddends)
{
    if (!TableInFile(pszName, table, size.uValue))
        return false;
    const std::size_t entrySize = bAddends ? sizeof(ElfW(Rela)) : sizeof(ElfW(Rel));
    // Whole entries only: 100 bytes of 24-byte entries count as 4, and the last 4 bytes are not
    // looked at.
    const std::uint64_t count = size.uValue / entrySize;
    // Without a count from a hash table, the symbol table reaches at most to the end of its
    // segment's file-backed part.
    std::uint64_t symbolLimit = m_uSymbolCount;
    // An upper limit, not the true count: with 0x1000 file-backed bytes left after the start of
    // the table and symbols of 24 bytes, indexes below 170 are accepted, and each symbol named is
    // then read and checked on its own.
    if (symbolLimit == 0) {
        for (const ElfW(Phdr) & segment : m_vecLoads) {
            const std::uint64_t symtab = m_Dyn.symtab.uValue;
            if (symtab >= segment.p_vaddr && symtab - segment.p_vaddr < segment.p_filesz)
                symbolLimit = (segment.p_filesz - (symtab - segment.p_vaddr)) / sizeof(ElfW(Sym));
        }
    }
    unsigned char chunk[kChunk];
    const std::uint64_t perChunk = sizeof chunk / entrySize;
    for (std::uint64_t first = 0; first < count; first += perChunk) {
        const std::uint64_t n = std::min(perChunk, count - first);
        if (!ReadImage(table.uValue + first * entrySize, chunk, static_cast<std::size_t>(n * entrySize)))
            return Fail("the file could not be read");
        for (std::uint64_t i = 0; i < n; ++i) {
            ElfW(Rel) entry{};
            // Copied out rather than read through a cast pointer, because the buffer holds plain
            // bytes without the alignment of the structure.
            std::memcpy(&entry, chunk + i * entrySize, sizeof entry); // r_offset and r_info lead both forms
            // The reason is spelt out only for a refusal: this loop runs once per relocation.
            const auto which = [&] { return "relocation " + std::to_string(first + i) + " of " + pszName; };
            // Tested against the size in memory, so a relocation may write to the zero-filled part
            // that has no bytes in the file.
            if (!InImage(entry.r_offset, kWord))
                return Fail(which() + " writes outside the loaded segments");
            const std::uint64_t symbol = TOV_ELF_NATIVE(R_SYM)(entry.r_info);
            // Index zero means that the relocation refers to no symbol, as with those that only
            // add the load base.
            if (symbol == 0)
                continue;
            if (symbol >= symbolLimit)
                return Fail(which() + " names symbol " + std::to_string(symbol) +
                            ", past the end of the symbol table");
            // CheckSymbols could look at the first entry only in this case, so the name offset of
            // every symbol used is checked here.
            if (m_uSymbolCount == 0) {
                ElfW(Sym) named{};
                if (!ReadImage(m_Dyn.symtab.uValue + symbol * sizeof(ElfW(Sym)), &named, sizeof named))
                    return Fail("the file could not be read");
                if (named.st_name >= m_Dyn.strsz.uValue)
                    return Fail("the name of symbol " + std::to_string(symbol) +
                                " lies outside the string table");
            }
        }
    }
    return true;
}

// An even entry is the address of one word to relocate; an odd one is a bitmap for the words that
// follow. With 8-byte words, 0x1000 relocates that word and sets next to 0x1008; a following 0xb
// has bits 1 and 3 set and relocates 0x1008 and 0x1018, after which next is 0x1200.
bool tvcElfChecker::CheckRelrTable()
{
    if (!TableInFile("DT_RELR", m_Dyn.relr, m_Dyn.relrsz.uValue))
        return false;
    const std::uint64_t count = m_Dyn.relrsz.uValue / kWord;
    ElfW(Addr) chunk[kChunk / sizeof(ElfW(Addr))];
    constexpr std::uint64_t kPerChunk = sizeof chunk / sizeof chunk[0];
    std::uint64_t next = 0; // the address the next bitmap starts at
    for (std::uint64_t first = 0; first < count; first += kPerChunk) {
        const std::uint64_t n = std::min(kPerChunk, count - first);
        if (!ReadImage(m_Dyn.relr.uValue + first * kWord, chunk, static_cast<std::size_t>(n * kWord)))
            return Fail("the file could not be read");
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t entry = chunk[i];
            const auto which = [&] { return "relocation " + std::to_string(first + i) + " of DT_RELR"; };
            if ((entry & 1u) == 0) {
                if (!InImage(entry, kWord))
                    return Fail(which() + " writes outside the loaded segments");
                next = entry + kWord;
                continue;
            }
            // Bit 0 only marks the entry as a bitmap, so the places start with bit 1, which stands
            // for the word at next itself.
            for (unsigned bit = 1; bit < kWord * 8; ++bit) {
                if (((entry >> bit) & 1u) == 0)
                    continue;
                std::uint64_t address = 0;
                if (!Add(next, (bit - 1) * kWord, address) || !InImage(address, kWord))
                    return Fail(which() + " writes outside the loaded segments");
            }
            // A bitmap covers 63 words of 8 bytes or 31 of 4, whether their bits are set or not.
            // If that step overflows, next stays at the highest address, where no word fits into a
            // segment: a later set bit is then refused instead of wrapping round to a low address.
            if (!Add(next, (kWord * 8 - 1) * kWord, next))
                next = std::numeric_limits<std::uint64_t>::max();
        }
    }
    return true;
}

// Looks at the places the loader calls into when it loads and unloads the module: the two
// functions must lie in an executable segment, the arrays only somewhere in the image.
bool tvcElfChecker::CheckCode()
{
    const struct {
        const char* pszName;
        const tvsTable& address;
    } functions[] = {{"DT_INIT", m_Dyn.init}, {"DT_FINI", m_Dyn.fini}};
    for (const auto& function : functions) {
        if (function.address.bPresent && !InCode(function.address.uValue))
            return Fail(std::string("the dynamic entry ") + function.pszName +
                        " does not lie in the module's code");
    }
    // The arrays are filled by relocations, so only where they lie can be checked here.
    const struct {
        const char* pszName;
        const char* pszSize;
        const tvsTable& array;
        const tvsTable& size;
    } arrays[] = {{"DT_INIT_ARRAY", "DT_INIT_ARRAYSZ", m_Dyn.initArray, m_Dyn.initArraysz},
                  {"DT_FINI_ARRAY", "DT_FINI_ARRAYSZ", m_Dyn.finiArray, m_Dyn.finiArraysz},
                  {"DT_PREINIT_ARRAY", "DT_PREINIT_ARRAYSZ", m_Dyn.preinitArray, m_Dyn.preinitArraysz}};
    for (const auto& array : arrays) {
        if (!array.array.bPresent)
            continue;
        // An array without its size cannot be bounded, so it is refused. A size without an array
        // is ignored, as there is nothing to locate.
        if (!array.size.bPresent)
            return Fail(std::string("the dynamic entry ") + array.pszName + " comes without " +
                        array.pszSize);
        if (!InImage(array.array.uValue, array.size.uValue))
            return Fail(std::string("the dynamic entry ") + array.pszName +
                        " points outside the loaded segments");
    }
    return true;
}

// Sets one bit in uExports for each entry point found. A missing one is no failure here: its bit
// stays clear and the module can still pass.
bool tvcElfChecker::FindEntryPoints()
{
    for (int i = 0; i < 4; ++i) {
        ElfW(Sym) symbol{};
        bool bFound = false;
        if (!LookUp(kEntryNames[i], symbol, bFound))
            return false;
        // An undefined symbol is one the module imports under this name, not one it offers, and
        // counts as missing.
        if (!bFound || symbol.st_shndx == SHN_UNDEF)
            continue;
        const unsigned binding = TOV_ELF_NATIVE(ST_BIND)(symbol.st_info);
        const unsigned visibility = TOV_ELF_NATIVE(ST_VISIBILITY)(symbol.st_other);
        // Local and hidden symbols cannot be looked up from outside the module, so they count as
        // missing and are not refused.
        if ((binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) ||
            visibility == STV_HIDDEN || visibility == STV_INTERNAL)
            continue;
        // An absolute or thread-local value is no address in the module's code at all.
        if (symbol.st_shndx == SHN_ABS || TOV_ELF_NATIVE(ST_TYPE)(symbol.st_info) == STT_TLS ||
            !InCode(symbol.st_value))
            return Fail(std::string(kEntryNames[i]) + " does not lie in the module's code");
        m_Result.uExports |= kEntryBits[i];
    }
    return true;
}

// The return value and bFound say different things: false means a failure with its reason set,
// true with bFound clear means that the name is not there. The symbol is meaningful only when
// bFound is set.
bool tvcElfChecker::LookUp(const char* pszName, ElfW(Sym) & symbol, bool& bFound)
{
    bFound = false;
    // The loader prefers the GNU table when there is one; so does the lookup here.
    if (m_Dyn.gnuHash.bPresent)
        return LookUpGnu(pszName, symbol, bFound);
    if (m_Dyn.hash.bPresent)
        return LookUpSysv(pszName, symbol, bFound);
    // With neither table there is nothing to search, so every name counts as not found.
    return true;
}

bool tvcElfChecker::LookUpGnu(const char* pszName, ElfW(Sym) & symbol, bool& bFound)
{
    const std::uint32_t hash = GnuHash(pszName);
    constexpr std::uint32_t kBits = kWord * 8;
    ElfW(Addr) word = 0;
    // The size is a power of two, checked in CheckHashTables, so the mask acts as a modulo. With
    // 64-bit words, a filter of 2 words and a shift of 6, the hash 200 gives 200 / 64 = 3 and so
    // word 1, with the bits 200 % 64 = 8 and (200 >> 6) % 64 = 3.
    const std::uint64_t wordIndex = (hash / kBits) & (m_uGnuBloomSize - 1);
    if (!ReadImage(m_uGnuBloom + wordIndex * kWord, &word, sizeof word))
        return Fail("the file could not be read");
    const ElfW(Addr) mask =
        (ElfW(Addr){1} << (hash % kBits)) | (ElfW(Addr){1} << ((hash >> m_uGnuBloomShift) % kBits));
    // One clear bit proves that the name is absent. Both being set proves nothing, so the chain
    // still has to be searched.
    if ((word & mask) != mask)
        return true;
    const std::uint32_t bucket = m_vecGnuBuckets[hash % m_vecGnuBuckets.size()];
    if (bucket == 0)
        return true;
    // Every chain ends by the symbol count, which the walk of the highest chain found.
    for (std::uint64_t index = bucket; index < m_uSymbolCount; ++index) {
        std::uint32_t chain = 0;
        if (!ReadImage(m_uGnuChains + (index - m_uGnuSymbolOffset) * sizeof chain, &chain, sizeof chain))
            return Fail("the symbol hash table DT_GNU_HASH is damaged");
        // The lowest bit is the end mark and not part of the stored hash, so only the upper 31
        // bits are compared. Equal hashes may belong to different names, which SymbolNamed
        // settles.
        if (((chain ^ hash) >> 1) == 0) {
            bool bMatch = false;
            if (!SymbolNamed(index, pszName, symbol, bMatch))
                return false;
            if (bMatch) {
                bFound = true;
                return true;
            }
        }
        if ((chain & 1u) != 0)
            break;
    }
    return true;
}

// A bucket holds the index of the first symbol of its chain, and the chain entry at a symbol's
// index holds the next one, until index zero ends the chain.
bool tvcElfChecker::LookUpSysv(const char* pszName, ElfW(Sym) & symbol, bool& bFound)
{
    const std::uint64_t hash = SysvHash(pszName);
    const std::uint64_t table = m_Dyn.hash.uValue;
    Elf_Symndx index = 0;
    // The 2 skips the bucket and chain counts at the head of the table.
    if (!ReadImage(table + (2 + hash % m_uHashBuckets) * sizeof index, &index, sizeof index))
        return Fail("the file could not be read");
    // At most one step per chain entry: a damaged chain that loops ends here.
    for (std::uint64_t steps = 0; index != STN_UNDEF; ++steps) {
        if (index >= m_uHashChains || steps >= m_uHashChains)
            return Fail("the symbol hash table DT_HASH is damaged");
        bool bMatch = false;
        if (!SymbolNamed(index, pszName, symbol, bMatch))
            return false;
        if (bMatch) {
            bFound = true;
            return true;
        }
        // Chain entries follow the buckets. The index was tested against the chain count above, so
        // this stays inside the range that CheckHashTables verified.
        if (!ReadImage(table + (2 + m_uHashBuckets + index) * sizeof index, &index, sizeof index))
            return Fail("the file could not be read");
    }
    return true;
}

bool tvcElfChecker::SymbolNamed(std::uint64_t index, const char* pszName, ElfW(Sym) & symbol, bool& bMatch)
{
    bMatch = false;
    if (!ReadImage(m_Dyn.symtab.uValue + index * sizeof(ElfW(Sym)), &symbol, sizeof symbol))
        return Fail("the dynamic entry DT_SYMTAB points outside the loaded segments");
    // The null is compared too, so that "tovRun" does not match a longer name such as "tovRunner".
    const std::size_t length = std::strlen(pszName) + 1;
    const std::uint64_t strsz = m_Dyn.strsz.uValue;
    // A name that would run past the end of the table cannot be equal. The first test keeps the
    // subtraction in the second from wrapping.
    if (symbol.st_name >= strsz || length > strsz - symbol.st_name)
        return true;
    char name[32];
    if (length > sizeof name || !ReadImage(m_Dyn.strtab.uValue + symbol.st_name, name, length))
        return true;
    bMatch = std::memcmp(name, pszName, length) == 0;
    return true;
}

// Turns an address of the image into a place in the file and tells how many bytes follow it there
// within the same segment. The zero-filled end of a segment has no place in the file, so an
// address inside it is not found.
bool tvcElfChecker::FileSpan(std::uint64_t address, std::uint64_t& offset, std::uint64_t& available) const
{
    for (const ElfW(Phdr) & segment : m_vecLoads) {
        if (address < segment.p_vaddr)
            break;
        const std::uint64_t into = address - segment.p_vaddr;
        if (into <= segment.p_filesz) {
            offset = segment.p_offset + into;
            available = segment.p_filesz - into;
            return true;
        }
    }
    return false;
}

// The whole range must lie in the file part of one segment; one that runs on into the next is
// refused, since the two need not be neighbours in the file.
bool tvcElfChecker::FileOffset(std::uint64_t address, std::uint64_t size, std::uint64_t& offset) const
{
    std::uint64_t available = 0;
    return FileSpan(address, offset, available) && size <= available;
}

// Sets the reason itself and tells a bad address from a failed read, whereas ReadImage reports
// both as a plain false and leaves the text to its caller.
bool tvcElfChecker::ReadTable(const char* pszName, std::uint64_t address, void* pBuffer, std::size_t size)
{
    std::uint64_t offset = 0;
    if (!FileOffset(address, size, offset))
        return Fail(std::string("the dynamic entry ") + pszName + " points outside the loaded segments");
    if (!m_Source.Read(offset, pBuffer, size))
        return Fail("the file could not be read");
    return true;
}

bool tvcElfChecker::ReadImage(std::uint64_t address, void* pBuffer, std::size_t size)
{
    std::uint64_t offset = 0;
    return FileOffset(address, size, offset) && m_Source.Read(offset, pBuffer, size);
}

// Measures against the size in memory, where FileOffset uses the size in the file: it suits places
// the loader writes to, not tables that must be read from the file.
bool tvcElfChecker::InImage(std::uint64_t address, std::uint64_t size) const
{
    for (const ElfW(Phdr) & segment : m_vecLoads) {
        if (address < segment.p_vaddr)
            break;
        const std::uint64_t into = address - segment.p_vaddr;
        // The size is compared with what is left after the address, so address plus size is never
        // formed and cannot overflow.
        if (into <= segment.p_memsz && size <= segment.p_memsz - into)
            return true;
    }
    return false;
}

// Asks about a single address, so the end of the segment is already outside: a segment at 0x1000
// of 0x200 bytes contains 0x11ff but not 0x1200.
bool tvcElfChecker::InCode(std::uint64_t address) const
{
    for (const ElfW(Phdr) & segment : m_vecLoads) {
        if ((segment.p_flags & PF_X) != 0 && address >= segment.p_vaddr &&
            address - segment.p_vaddr < segment.p_memsz)
            return true;
    }
    return false;
}

// Checks the place only and reads nothing. Callers use it to bound a table before they allocate
// for it or walk through it.
bool tvcElfChecker::TableInFile(const char* pszName, const tvsTable& table, std::uint64_t size)
{
    std::uint64_t offset = 0;
    if (!FileOffset(table.uValue, size, offset))
        return Fail(std::string("the dynamic entry ") + pszName + " points outside the loaded segments");
    return true;
}

} // namespace Platform
} // namespace TOV
