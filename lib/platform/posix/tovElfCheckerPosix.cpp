// ElfChecker: the ELF checks of a module file before glibc's loader maps it. Each rule is what
// the loader relies on when it reads the file, so that a file it would crash or assert on is
// refused here with the rule's reason instead.
#include "tovElfCheckerPosix.h"

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "../tovModuleCheckReasons.h"

namespace TOV {
namespace Platform {

namespace {

#ifndef DT_RELRSZ
#define DT_RELRSZ 35
#define DT_RELR 36
#define DT_RELRENT 37
#endif
#ifndef DF_1_PIE
// A position-independent program has the file type of a shared library, so CheckHeader lets it
// through. This flag is what CheckStrings tells it by.
#define DF_1_PIE 0x08000000
#endif
#ifndef EM_LOONGARCH
#define EM_LOONGARCH 258
#endif

// This process's own class, byte order and machine, fixed when the library is compiled, with
// the machine's relative relocation and the format of its PLT relocations (0: not known here,
// the loader alone judges them).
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
constexpr unsigned kOwnMachine = EM_X86_64, kOwnRelative = R_X86_64_RELATIVE, kOwnPltRel = DT_RELA;
#elif defined(__i386__)
constexpr unsigned kOwnMachine = EM_386, kOwnRelative = R_386_RELATIVE, kOwnPltRel = DT_REL;
#elif defined(__aarch64__)
constexpr unsigned kOwnMachine = EM_AARCH64, kOwnRelative = R_AARCH64_RELATIVE, kOwnPltRel = DT_RELA;
#elif defined(__arm__)
constexpr unsigned kOwnMachine = EM_ARM, kOwnRelative = R_ARM_RELATIVE, kOwnPltRel = DT_REL;
#elif defined(__riscv)
constexpr unsigned kOwnMachine = EM_RISCV, kOwnRelative = R_RISCV_RELATIVE, kOwnPltRel = DT_RELA;
#elif defined(__powerpc64__)
constexpr unsigned kOwnMachine = EM_PPC64, kOwnRelative = R_PPC64_RELATIVE, kOwnPltRel = DT_RELA;
#elif defined(__powerpc__)
constexpr unsigned kOwnMachine = EM_PPC, kOwnRelative = R_PPC_RELATIVE, kOwnPltRel = DT_RELA;
#elif defined(__s390__)
constexpr unsigned kOwnMachine = EM_S390, kOwnRelative = R_390_RELATIVE, kOwnPltRel = DT_RELA;
#elif defined(__mips__)
// A relative type of 0 turns off the test in CheckRelocationTable that the counted relocations are
// relative ones.
constexpr unsigned kOwnMachine = EM_MIPS, kOwnRelative = 0, kOwnPltRel = DT_REL;
#elif defined(__loongarch__)
// The relative type is a literal here, so that this branch needs no LoongArch relocation names
// from <elf.h>.
constexpr unsigned kOwnMachine = EM_LOONGARCH, kOwnRelative = 3, kOwnPltRel = DT_RELA;
#elif defined(__sparc__) && defined(__arch64__)
constexpr unsigned kOwnMachine = EM_SPARCV9, kOwnRelative = R_SPARC_RELATIVE, kOwnPltRel = DT_RELA;
#elif defined(__sparc__)
constexpr unsigned kOwnMachine = EM_SPARC, kOwnRelative = R_SPARC_RELATIVE, kOwnPltRel = DT_RELA;
#else
// On any other machine EM_NONE makes CheckHeader skip the machine comparison, and the zeros make
// CheckDynamic take either PLT relocation format and CheckRelocationTable skip the test for
// relative types.
constexpr unsigned kOwnMachine = EM_NONE, kOwnRelative = 0, kOwnPltRel = 0;
#endif

// The macros of this process's class, from <elf.h>: ELF64_R_SYM and the like.
#define TOV_ELF_NATIVE(name) _ElfW(ELF, __ELF_NATIVE_CLASS, name)

// The size of an address in this process, 8 or 4 bytes. It is also what a relocation is taken to
// write, the size of one bloom filter word and the step of a DT_RELR bitmap.
constexpr std::uint64_t kWord = sizeof(ElfW(Addr));
// Tables are read in pieces of this size, whatever their size in the file.
constexpr std::size_t kChunk = 4096;
// e_machine sits at the same place in both classes, so a foreign machine is named even when
// its class or byte order differs too.
constexpr std::uint64_t kMachineAt = offsetof(Elf64_Ehdr, e_machine);
// CheckHeader reads the machine at this offset before it knows the file's class, which is sound
// while both header layouts agree on it.
static_assert(offsetof(Elf32_Ehdr, e_machine) == kMachineAt, "e_machine moved");
// A symbol's version index, without the bit that hides it.
constexpr unsigned kVersionIndex = 0x7fff;
// Relocation type 0 (R_*_NONE on every machine) writes nothing.
constexpr std::uint64_t kNoRelocation = 0;
// The GNU hash table's header: bucket count, symbol offset, bloom size, bloom shift.
constexpr std::size_t kGnuHeaderWords = 4;
// The SysV hash table's header: bucket count, chain count.
constexpr std::size_t kSysvHeaderWords = 2;

// The tag and name of each field, in the order of ElfChecker::Field.
struct TagName {
    std::int64_t tag;
    const char* pszName;
};
// Indexed by Field, so a new field needs its row at the same position here. A row too few would
// leave a null name at the end, and a swapped pair would file values under the wrong field without
// any error.
constexpr TagName kTags[ElfChecker::kFieldCount] = {
    {DT_STRTAB, "DT_STRTAB"},
    {DT_STRSZ, "DT_STRSZ"},
    {DT_SYMTAB, "DT_SYMTAB"},
    {DT_SYMENT, "DT_SYMENT"},
    {DT_HASH, "DT_HASH"},
    {DT_GNU_HASH, "DT_GNU_HASH"},
    {DT_RELA, "DT_RELA"},
    {DT_RELASZ, "DT_RELASZ"},
    {DT_RELAENT, "DT_RELAENT"},
    {DT_RELACOUNT, "DT_RELACOUNT"},
    {DT_REL, "DT_REL"},
    {DT_RELSZ, "DT_RELSZ"},
    {DT_RELENT, "DT_RELENT"},
    {DT_RELCOUNT, "DT_RELCOUNT"},
    {DT_JMPREL, "DT_JMPREL"},
    {DT_PLTRELSZ, "DT_PLTRELSZ"},
    {DT_PLTREL, "DT_PLTREL"},
    {DT_RELR, "DT_RELR"},
    {DT_RELRSZ, "DT_RELRSZ"},
    {DT_RELRENT, "DT_RELRENT"},
    {DT_TEXTREL, "DT_TEXTREL"},
    {DT_FLAGS, "DT_FLAGS"},
    {DT_FLAGS_1, "DT_FLAGS_1"},
    {DT_INIT, "DT_INIT"},
    {DT_FINI, "DT_FINI"},
    {DT_INIT_ARRAY, "DT_INIT_ARRAY"},
    {DT_INIT_ARRAYSZ, "DT_INIT_ARRAYSZ"},
    {DT_FINI_ARRAY, "DT_FINI_ARRAY"},
    {DT_FINI_ARRAYSZ, "DT_FINI_ARRAYSZ"},
    {DT_PREINIT_ARRAY, "DT_PREINIT_ARRAY"},
    {DT_PREINIT_ARRAYSZ, "DT_PREINIT_ARRAYSZ"},
    {DT_VERSYM, "DT_VERSYM"},
    {DT_VERDEF, "DT_VERDEF"},
    {DT_VERDEFNUM, "DT_VERDEFNUM"},
    {DT_VERNEED, "DT_VERNEED"},
    {DT_VERNEEDNUM, "DT_VERNEEDNUM"},
    {DT_SONAME, "DT_SONAME"},
    {DT_RPATH, "DT_RPATH"},
    {DT_RUNPATH, "DT_RUNPATH"},
};

const char* NameOf(ElfChecker::Field field)
{
    return kTags[field].pszName;
}

// The field of a tag in one step: the generic tags are small numbers, the GNU ones lie in the
// range just below DT_VERNEEDNUM.
constexpr std::int64_t kLowTags = 64;
// The lower end of a window of 512 tags up to and including DT_VERNEEDNUM, wide enough for
// DT_GNU_HASH and the version and flag tags.
constexpr std::int64_t kGnuTagsFrom = DT_VERNEEDNUM - 0x1ff;
// One past the last field, so it can't be mistaken for a real one. Fields are stored as unsigned
// char, which means that kFieldCount must stay below 256.
constexpr unsigned char kNoField = ElfChecker::kFieldCount;
// Two direct lookup tables from tag to field, one for each range of tags. A slot whose tag is of
// no interest holds kNoField.
struct FieldIndex {
    unsigned char low[kLowTags];
    unsigned char gnu[DT_VERNEEDNUM - kGnuTagsFrom + 1];
};
// Inverts kTags at compile time. All slots are set to kNoField first, because zero is itself a
// valid field. A tag in kTags that lies in neither range would index outside an array, which a
// constant expression can't do, so the build stops there.
constexpr FieldIndex MakeFieldIndex()
{
    FieldIndex index{};
    for (unsigned char& field : index.low)
        field = kNoField;
    for (unsigned char& field : index.gnu)
        field = kNoField;
    for (unsigned field = 0; field < ElfChecker::kFieldCount; ++field) {
        const std::int64_t tag = kTags[field].tag;
        (tag < kLowTags ? index.low[tag] : index.gnu[tag - kGnuTagsFrom]) = static_cast<unsigned char>(field);
    }
    return index;
}
constexpr FieldIndex kFieldIndex = MakeFieldIndex();

// The tag comes straight from the file, so both ranges are bounded before they index. DT_GNU_HASH,
// 0x6ffffef5, less the window's start 0x6ffffe00 gives slot 0xf5, while a tag between the two
// ranges gives kNoField.
unsigned FieldOf(std::int64_t tag)
{
    if (tag >= 0 && tag < kLowTags)
        return kFieldIndex.low[tag];
    if (tag >= kGnuTagsFrom && tag <= DT_VERNEEDNUM)
        return kFieldIndex.gnu[tag - kGnuTagsFrom];
    return kNoField;
}

// A table that needs a companion entry, and the companion.
struct FieldPair {
    // The need runs one way, from table to companion. Where two entries need each other, as
    // DT_JMPREL and DT_PLTRELSZ do, the list holds a pair for each direction.
    ElfChecker::Field table;
    ElfChecker::Field companion;
};
constexpr FieldPair kCompanions[] = {
    // The loader reads the entry size of each relocation table it applies without a check.
    {ElfChecker::kRela, ElfChecker::kRelasz},
    {ElfChecker::kRela, ElfChecker::kRelaent},
    {ElfChecker::kRel, ElfChecker::kRelsz},
    {ElfChecker::kRel, ElfChecker::kRelent},
    // The loader reads the three PLT entries together.
    {ElfChecker::kJmprel, ElfChecker::kPltrelsz},
    {ElfChecker::kJmprel, ElfChecker::kPltrel},
    {ElfChecker::kPltrelsz, ElfChecker::kJmprel},
    {ElfChecker::kPltrel, ElfChecker::kJmprel},
    {ElfChecker::kRelr, ElfChecker::kRelrsz},
    {ElfChecker::kRelr, ElfChecker::kRelrent},
    {ElfChecker::kInitArray, ElfChecker::kInitArraysz},
    {ElfChecker::kFiniArray, ElfChecker::kFiniArraysz},
    {ElfChecker::kPreinitArray, ElfChecker::kPreinitArraysz},
    // With version records the loader reads each symbol's version from DT_VERSYM unchecked.
    {ElfChecker::kVerneed, ElfChecker::kVersym},
    {ElfChecker::kVerdef, ElfChecker::kVersym},
};

// The arrays of functions the loader calls, and their sizes.
constexpr FieldPair kArrays[] = {
    {ElfChecker::kInitArray, ElfChecker::kInitArraysz},
    {ElfChecker::kFiniArray, ElfChecker::kFiniArraysz},
    {ElfChecker::kPreinitArray, ElfChecker::kPreinitArraysz},
};

// The entry sizes the tables must have.
struct FieldSize {
    // Applies when the entry is present. Whether it has to be present is the business of
    // kCompanions, which asks for the relocation entry sizes but not for DT_SYMENT.
    ElfChecker::Field field;
    std::uint64_t uSize;
};
constexpr FieldSize kEntrySizes[] = {
    {ElfChecker::kSyment, sizeof(ElfW(Sym))},
    {ElfChecker::kRelaent, sizeof(ElfW(Rela))},
    {ElfChecker::kRelent, sizeof(ElfW(Rel))},
    {ElfChecker::kRelrent, kWord},
};

// Names for the refusal message alone. A machine missing from this list is still refused or
// accepted by its number.
struct MachineName {
    unsigned machine;
    const char* pszName;
};
constexpr MachineName kMachines[] = {
    {EM_X86_64, "x86-64"},   {EM_386, "i386"},
    {EM_AARCH64, "aarch64"}, {EM_ARM, "arm"},
    {EM_RISCV, "riscv"},     {EM_PPC64, "powerpc64"},
    {EM_PPC, "powerpc"},     {EM_S390, "s390"},
    {EM_MIPS, "mips"},       {EM_LOONGARCH, "loongarch"},
    {EM_SPARCV9, "sparc64"}, {EM_SPARC, "sparc"},
    {EM_IA_64, "ia64"},      {EM_ALPHA, "alpha"},
    {EM_68K, "m68k"},        {EM_SH, "superh"},
    {EM_PARISC, "hppa"},     {EM_NONE, "no machine"},
};

std::string NameOfMachine(unsigned machine)
{
    for (const MachineName& known : kMachines) {
        if (known.machine == machine)
            return known.pszName;
    }
    return "machine " + std::to_string(machine);
}

// Called for a type other than ET_DYN, which is why a shared library has no case here.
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

// Anything but ELFCLASS64 reads as 32-bit, so the caller must have refused unknown classes first,
// as CheckHeader does. ByteOrderName relies on the same order of checks.
std::string ClassName(unsigned char elfClass)
{
    return elfClass == ELFCLASS64 ? "64-bit" : "32-bit";
}

std::string ByteOrderName(unsigned char byteOrder)
{
    return byteOrder == ELFDATA2LSB ? "little-endian" : "big-endian";
}

// true when end = start + size does not overflow.
bool Add(std::uint64_t start, std::uint64_t size, std::uint64_t& end)
{
    // Compares against the room left above start, since start + size could itself wrap round. With
    // 15 bytes of room a size of 16 is refused, so an end of exactly 2^64 counts as overflow. On
    // false, end keeps its old value.
    if (size > std::numeric_limits<std::uint64_t>::max() - start)
        return false;
    end = start + size;
    return true;
}

// The hash functions of the two symbol hash tables, as the loader computes them.
std::uint32_t GnuHash(const char* pszName)
{
    // The arithmetic wraps at 32 bits, as the table's stored hashes do. Bytes are taken unsigned,
    // or a character above 127 would be subtracted where char is signed. For "a" the result is
    // 5381 * 33 + 97 = 177670.
    std::uint32_t h = 5381;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszName); *p != 0; ++p)
        h = h * 33 + *p;
    return h;
}

std::uint32_t SysvHash(const char* pszName)
{
    // Each round shifts in four bits and folds the top four back into bits 4 to 7 before clearing
    // them, so the hash stays below 2^28. For "ab" it is 97 * 16 + 98 = 1650.
    std::uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszName); *p != 0; ++p) {
        h = (h << 4) + *p;
        const std::uint32_t g = h & 0xf0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

// A function the host looks for in a module, and the bit in uExports that records it was found.
// The name with its terminator must fit the 32-byte buffer in SymbolNamed, or it would count as
// not found.
struct EntryPoint {
    const char* pszName;
    unsigned uBit;
};
constexpr EntryPoint kEntryPoints[] = {{"tovGetInfo", kExportsGetInfo},
                                       {"tovInitialize", kExportsInitialize},
                                       {"tovRun", kExportsRun},
                                       {"tovShutdown", kExportsShutdown}};

} // namespace

// Runs the checks in an order that matters, since each relies on what the earlier ones proved and
// stored: the segments make addresses readable, the dynamic entries locate the tables, and the
// hash tables and version records give the bounds for CheckSymbols. The first failure ends the
// chain and its reason stands. The result is moved out and the collected lists are not reset, so
// one checker serves one call.
ModuleInspection ElfChecker::Check()
{
    if (CheckHeader() && CheckSegments() && ReadDynamic() && CheckDynamic() && CheckStrings() &&
        CheckHashTables() && CheckVersions() && CheckSymbols() && CheckRelocations() && CheckCode() &&
        FindEntryPoints()) {
        m_Result.bLoadable = true;
        m_Result.strReason.clear();
    } else {
        // Code ranges and exports may have been collected before a later check failed. They are
        // dropped, so that a refused module carries just its reason.
        m_Result.bLoadable = false;
        m_Result.uExports = 0;
        m_Result.vecCode.clear();
    }
    return std::move(m_Result);
}

// Returns false so that a check can record its reason and leave in a single statement.
bool ElfChecker::Fail(std::string strReason)
{
    m_Result.strReason = std::move(strReason);
    return false;
}

// Fail for the visitors of ForEachInFile, which answer with a Step. The kFail it returns makes the
// walk return false with this reason left in place.
ElfChecker::Step ElfChecker::Stop(std::string strReason)
{
    Fail(std::move(strReason));
    return Step::kFail;
}

// Visits count entries of type T from a file offset, through one fixed buffer on the stack, so
// that the counts in a file can't drive memory use. kNext goes on, kStop ends the walk as a
// success and kFail ends it as a failure whose reason the visitor has set. A count of zero
// succeeds without a read. The caller has to have checked that the range lies in the file.
template <class T, class Visit>
bool ElfChecker::ForEachInFile(std::uint64_t offset, std::uint64_t count, Visit visit)
{
    // Rounded down to whole entries, so no entry is split between two reads. With 24-byte symbols
    // a piece holds 170, and 400 symbols are read as 170, 170 and 60.
    T chunk[kChunk / sizeof(T)];
    constexpr std::uint64_t kPerChunk = sizeof chunk / sizeof chunk[0];
    for (std::uint64_t first = 0; first < count; first += kPerChunk) {
        const std::uint64_t n = std::min(kPerChunk, count - first);
        if (!m_Source.Read(offset + first * sizeof(T), chunk, static_cast<std::size_t>(n * sizeof(T))))
            return Fail(Reason::kUnreadable);
        for (std::uint64_t i = 0; i < n; ++i) {
            const Step step = visit(chunk[i], first + i);
            if (step != Step::kNext)
                return step == Step::kStop;
        }
    }
    return true;
}

// The same walk for a table given by its dynamic entry, with size in bytes. TableInFile comes
// first, so the whole table is known to be file-backed before the first entry is visited.
template <class T, class Visit> bool ElfChecker::ForEachOfTable(Field table, std::uint64_t size, Visit visit)
{
    std::uint64_t offset = 0;
    return TableInFile(table, size, offset) && ForEachInFile<T>(offset, size / sizeof(T), visit);
}

// Goes from what any file can be asked to what needs a matching layout: magic, machine, class,
// byte order, and then the full header. This way a file for another system is refused by the most
// telling reason, not as a damaged header.
bool ElfChecker::CheckHeader()
{
    const std::uint64_t size = m_Source.Size();
    if (size == 0)
        return Fail(Reason::kEmptyFile);
    unsigned char ident[EI_NIDENT] = {};
    // A file shorter than the identification is read as far as it goes. Three bytes are not ELF,
    // while ten bytes that start with the magic are a truncated ELF file.
    const auto identSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, EI_NIDENT));
    if (!m_Source.Read(0, ident, identSize))
        return Fail(Reason::kUnreadable);
    if (identSize < SELFMAG || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return Fail(Reason::kNotElf);
    unsigned char machineBytes[sizeof(ElfW(Half))] = {};
    if (identSize < EI_NIDENT || !m_Source.Read(kMachineAt, machineBytes, sizeof machineBytes))
        return Fail(Reason::Truncated("the ELF header"));
    const unsigned char elfClass = ident[EI_CLASS];
    const unsigned char byteOrder = ident[EI_DATA];
    if (elfClass != ELFCLASS32 && elfClass != ELFCLASS64)
        return Fail(Reason::DamagedHeader("unknown class " + std::to_string(elfClass)));
    if (byteOrder != ELFDATA2LSB && byteOrder != ELFDATA2MSB)
        return Fail(Reason::DamagedHeader("unknown byte order " + std::to_string(byteOrder)));
    // Put together by the file's own byte order, not the host's. Bytes 3e 00 in a little-endian
    // file and 00 3e in a big-endian one both give 0x3e.
    const unsigned machine = byteOrder == ELFDATA2LSB ? machineBytes[0] | (machineBytes[1] << 8)
                                                      : machineBytes[1] | (machineBytes[0] << 8);
    // Before the class, so that an i386 module in an x86-64 process is reported as i386 and not
    // merely as 32-bit code. The class test then catches machines that have both classes under one
    // number, such as RISC-V.
    if (kOwnMachine != EM_NONE && machine != kOwnMachine)
        return Fail(Reason::BuiltFor(NameOfMachine(machine), NameOfMachine(kOwnMachine)));
    if (elfClass != kOwnClass)
        return Fail(Reason::BuiltFor(ClassName(elfClass) + " code", ClassName(kOwnClass)));
    if (byteOrder != kOwnByteOrder)
        return Fail(Reason::BuiltFor(ByteOrderName(byteOrder) + " machines", ByteOrderName(kOwnByteOrder)));
    // Class and byte order are now known to be this process's own, so the header can be read
    // straight into the native structure and its fields used as they are.
    if (size < sizeof m_Header || !m_Source.Read(0, &m_Header, sizeof m_Header))
        return Fail(Reason::Truncated("the ELF header"));
    if (ident[EI_VERSION] != EV_CURRENT || m_Header.e_version != EV_CURRENT)
        return Fail(Reason::kUnknownVersion);
    // A position-independent program also has the type ET_DYN and gets past this. CheckStrings
    // refuses it once the dynamic flags have been read.
    if (m_Header.e_type != ET_DYN)
        return Fail(Reason::NotSharedLibrary(KindOfObject(m_Header.e_type)));
    if (m_Header.e_phnum == 0)
        return Fail(Reason::kNoProgramHeaders);
    // CheckSegments reads the table as an array of native program headers, so any other entry size
    // would shift every entry after the first.
    if (m_Header.e_phentsize != sizeof(ElfW(Phdr)))
        return Fail(Reason::DamagedHeader("program headers of " + std::to_string(m_Header.e_phentsize) +
                                          " bytes, expected " + std::to_string(sizeof(ElfW(Phdr)))));
    return true;
}

// One pass over the program headers checks each by itself and sorts out those needed later. What
// depends on all the loadable segments, such as where the dynamic section and the relro range lie,
// has to wait until the pass is over.
bool ElfChecker::CheckSegments()
{
    const std::uint64_t size = m_Source.Size();
    std::uint64_t tableEnd = 0;
    // The table's offset is whatever the file says, so the end is computed with an overflow check.
    // Nine 64-bit headers of 56 bytes at offset 64 end at 568, and the file must be at least that
    // long.
    if (!Add(m_Header.e_phoff, std::uint64_t{m_Header.e_phnum} * sizeof(ElfW(Phdr)), tableEnd) ||
        tableEnd > size)
        return Fail(Reason::Truncated("the program header table"));
    bool bDynamic = false;
    const bool bRead = ForEachInFile<ElfW(Phdr)>(
        m_Header.e_phoff, m_Header.e_phnum, [&](const ElfW(Phdr) & segment, std::uint64_t i) {
            // The range in the file is checked for every type of segment, including those that are
            // otherwise ignored.
            std::uint64_t end = 0;
            if (!Add(segment.p_offset, segment.p_filesz, end) || end > size)
                return Stop(Reason::Truncated(Reason::Segment(i, "")));
            if (segment.p_type == PT_LOAD) {
                // Memory beyond the file's part is zero-filled, so the file's part can't be the
                // larger one. FileSpan and InLoaded rely on it to describe the same segment
                // consistently.
                if (segment.p_filesz > segment.p_memsz)
                    return Stop(Reason::Segment(i, " is larger in the file than in memory"));
                if (!Add(segment.p_vaddr, segment.p_memsz, end))
                    return Stop(Reason::Segment(i, " ends past the end of the address space"));
                // Ascending segments without overlap let FileSpan and InLoaded stop at the first
                // one that starts above an address. A segment of 0x1000 bytes at 0 allows the next
                // to start at 0x1000 but not at 0xfff. The sum can't wrap, as Add accepted it
                // before that segment was stored.
                if (!m_vecLoads.empty() &&
                    segment.p_vaddr < m_vecLoads.back().p_vaddr + m_vecLoads.back().p_memsz)
                    return Stop(Reason::Segment(i, " is out of order or overlaps the segment before it"));
                m_vecLoads.push_back(segment);
            } else if (segment.p_type == PT_DYNAMIC) {
                // With two of them it would be open which one the loader follows, and the checks
                // could then be made on the other.
                if (bDynamic)
                    return Stop(Reason::kTwoDynamicSections);
                bDynamic = true;
                m_Dynamic = segment;
            } else if (segment.p_type == PT_GNU_RELRO) {
                m_Relro = segment;
            } else if (segment.p_type == PT_NOTE) {
                // Kept as a place in the file, not as an address, and already known to end within
                // the file.
                m_vecNotes.push_back(FileRange{segment.p_offset, segment.p_filesz});
            }
            return Step::kNext;
        });
    if (!bRead)
        return false;
    if (m_vecLoads.empty())
        return Fail(Reason::kNoLoadableSegment);
    if (!bDynamic)
        return Fail(Reason::kNoDynamicSection);
    // The dynamic section is looked up by its address, not by its p_offset, because the loader
    // reads it from the mapped image. It must hold at least one entry and lie wholly in the
    // file-backed part of one segment.
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
    if (m_Dynamic.p_filesz < sizeof(ElfW(Dyn)) || !FileSpan(m_Dynamic.p_vaddr, offset, available) ||
        m_Dynamic.p_filesz > available)
        return Fail(Reason::kDynamicOutside);
    // A dynamic section that says it is writable has its addresses adjusted in place by the
    // loader as soon as the file is mapped, before any relocation.
    if ((m_Dynamic.p_flags & PF_W) != 0 && !InLoaded(m_Dynamic.p_vaddr, m_Dynamic.p_memsz, PF_W))
        return Fail(Reason::kDynamicReadOnly);
    // The loader makes this range read-only after relocating, whatever else lies there.
    if (m_Relro.p_memsz != 0 &&
        (m_Relro.p_vaddr < m_vecLoads.front().p_vaddr || !Add(m_Relro.p_vaddr, m_Relro.p_memsz, tableEnd) ||
         tableEnd > m_vecLoads.back().p_vaddr + m_vecLoads.back().p_memsz))
        return Fail(Reason::kRelroOutside);
    // The ranges take the size in memory and are image-relative addresses, before any load address
    // is added.
    for (const ElfW(Phdr) & segment : m_vecLoads) {
        if ((segment.p_flags & PF_X) != 0)
            m_Result.vecCode.push_back(ImageRange{segment.p_vaddr, segment.p_memsz});
    }
    return true;
}

// Collects the dynamic entries up to DT_NULL and ignores what follows it. Nothing is judged here
// except that the end exists, since an entry's meaning can depend on one that comes later.
bool ElfChecker::ReadDynamic()
{
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
    // The result needs no test: CheckSegments made the same call with the same address and refused
    // the file if it failed.
    FileSpan(m_Dynamic.p_vaddr, offset, available);
    bool bEnd = false;
    return ForEachInFile<ElfW(Dyn)>(offset, m_Dynamic.p_filesz / sizeof(ElfW(Dyn)),
                                    [&](const ElfW(Dyn) & entry, std::uint64_t) {
                                        if (entry.d_tag == DT_NULL) {
                                            bEnd = true;
                                            return Step::kStop;
                                        }
                                        if (entry.d_tag == DT_NEEDED) {
                                            // The one tag that may properly occur many times, so
                                            // it goes to a list and stays out of the
                                            // one-value-per-tag array. The values are offsets into
                                            // the string table, which CheckStrings checks later.
                                            m_vecNeeded.push_back(entry.d_un.d_val);
                                            return Step::kNext;
                                        }
                                        const unsigned field = FieldOf(entry.d_tag);
                                        if (field != kNoField) {
                                            // A repeated tag overwrites the value but raises the
                                            // count, and the count is what CheckDynamic refuses it
                                            // by.
                                            m_aDyn[field].uValue = entry.d_un.d_val;
                                            ++m_aDyn[field].uCount;
                                        }
                                        return Step::kNext;
                                    }) &&
           (bEnd || Fail(Reason::kDynamicEndless));
}

// Settles which entries exist and agree with each other, before any of them is followed. After
// this a later check may take the value of a companion without asking whether it is there.
bool ElfChecker::CheckDynamic()
{
    // The loader keeps one value per tag: a second one would have it read one table with the
    // size or format of another.
    for (unsigned field = 0; field < kFieldCount; ++field) {
        if (m_aDyn[field].uCount > 1)
            return Fail(Reason::EntryTwice(kTags[field].pszName));
    }
    for (const FieldPair& pair : kCompanions) {
        if (Has(pair.table) && !Has(pair.companion))
            return Fail(Reason::EntryWithout(NameOf(pair.table), NameOf(pair.companion)));
    }
    // An entry that is absent is not an error here. If a table needs it, the loop over the
    // companions has already refused the file.
    for (const FieldSize& entry : kEntrySizes) {
        if (Has(entry.field) && Value(entry.field) != entry.uSize)
            return Fail(Reason::EntrySize(NameOf(entry.field), Value(entry.field), entry.uSize));
    }
    // The loader applies the PLT relocations only in its own machine's format.
    if (Has(kPltrel) && (kOwnPltRel != 0 ? Value(kPltrel) != kOwnPltRel
                                         : Value(kPltrel) != DT_RELA && Value(kPltrel) != DT_REL))
        return Fail(Reason::kPltRelKind);
    // Either form announces relocations in read-only segments, which the loader makes writable
    // while it relocates. The relocation checks then no longer ask for a writable target.
    m_bTextRel = Has(kTextrel) || (Has(kFlags) && (Value(kFlags) & DF_TEXTREL) != 0);
    return true;
}

// Proves that the string table is file-backed and ends in a zero byte. From here on an offset
// below DT_STRSZ is all it takes for a name to be readable and to end within the table, and the
// later checks test just that.
bool ElfChecker::CheckStrings()
{
    if (Has(kFlags1) && (Value(kFlags1) & DF_1_PIE) != 0)
        return Fail(Reason::kExecutable);
    if (!Has(kStrtab) || !Has(kStrsz) || Value(kStrsz) == 0)
        return Fail(Reason::kNoStringTable);
    if (!Has(kSymtab))
        return Fail(Reason::kNoSymbolTable);
    std::uint64_t offset = 0;
    if (!TableInFile(kStrtab, Value(kStrsz), offset))
        return false;
    // Every name ends inside the table when its last byte ends one.
    char last = 1;
    // For a table of 100 bytes at file offset 0x400 this is the byte at 0x463. The size is at
    // least 1 by the test above, so the subtraction can't wrap.
    if (!m_Source.Read(offset + Value(kStrsz) - 1, &last, 1) || last != '\0')
        return Fail(Reason::kStringsUnended);
    for (const std::uint64_t needed : m_vecNeeded) {
        if (needed >= Value(kStrsz))
            return Fail(Reason::EntryOutsideStrings("DT_NEEDED"));
    }
    // All three are optional, and as offsets into the string table they follow the same rule as
    // DT_NEEDED.
    for (const Field field : {kSoname, kRpath, kRunpath}) {
        if (Has(field) && Value(field) >= Value(kStrsz))
            return Fail(Reason::EntryOutsideStrings(NameOf(field)));
    }
    return true;
}

// Checks the tables by which symbols are found and derives the symbol count, which no dynamic
// entry states. The GNU table is tried first and DT_HASH fills in when it gave no count. A count
// of 0 afterwards means unknown, and CheckSymbols and CheckRelocationTable have a separate path
// for that.
bool ElfChecker::CheckHashTables()
{
    if (Has(kGnuHash)) {
        const std::string strDamaged = Reason::HashDamaged("DT_GNU_HASH");
        std::uint32_t head[kGnuHeaderWords] = {};
        std::uint64_t offset = 0;
        if (!TableInFile(kGnuHash, sizeof head, offset))
            return false;
        if (!m_Source.Read(offset, head, sizeof head))
            return Fail(Reason::kUnreadable);
        const std::uint32_t bucketCount = head[0];
        // Symbols below this index are not in the table. The first chain entry belongs to the
        // symbol with this index.
        m_uGnuSymbolOffset = head[1];
        m_uGnuBloomSize = head[2];
        m_uGnuBloomShift = head[3];
        // The loader divides by the bucket count, masks with the bloom size less one and shifts
        // the 32-bit hash by the bloom shift.
        if (bucketCount == 0 || m_uGnuBloomSize == 0 || (m_uGnuBloomSize & (m_uGnuBloomSize - 1)) != 0 ||
            m_uGnuBloomShift >= 32)
            return Fail(strDamaged);
        m_uGnuBloom = Value(kGnuHash) + sizeof head;
        // The parts follow each other without gaps: header, bloom words, buckets, chains. For a
        // 64-bit table at 0x300 with 2 bloom words and 3 buckets, the bloom filter starts at
        // 0x310, the buckets at 0x320 and the chains at 0x32c.
        const std::uint64_t bucketsAddress = m_uGnuBloom + std::uint64_t{m_uGnuBloomSize} * kWord;
        // Widened before multiplying, as a 32-bit count times four could wrap and make a huge
        // table look small.
        const std::uint64_t bucketsSize = std::uint64_t{bucketCount} * sizeof(std::uint32_t);
        // Checked against the file before anything is allocated by the count.
        if (!TableInFile(kGnuHash, sizeof head + m_uGnuBloomSize * kWord + bucketsSize, offset))
            return false;
        m_vecGnuBuckets.resize(bucketCount);
        if (!ReadImage(bucketsAddress, m_vecGnuBuckets.data(), static_cast<std::size_t>(bucketsSize)))
            return Fail(Reason::kUnreadable);
        m_uGnuChains = bucketsAddress + bucketsSize;
        std::uint32_t highest = 0;
        for (const std::uint32_t bucket : m_vecGnuBuckets) {
            // Zero marks an empty bucket. Any other value below the offset would make the
            // subtraction that finds its chain entry wrap round.
            if (bucket != 0 && bucket < m_uGnuSymbolOffset)
                return Fail(strDamaged);
            highest = std::max(highest, bucket);
        }
        // The symbol count: the end of the chain of the highest bucket, which must end inside
        // the file-backed part of its segment. With every bucket empty the table tells no count
        // (the symbols below the offset need not end there).
        m_uSymbolCount = 0;
        if (highest != 0) {
            std::uint64_t chainAddress = 0;
            std::uint64_t available = 0;
            // With an offset of 10 and a highest bucket of 40, the chain starts 30 entries, or 120
            // bytes, into the chains.
            if (!Add(m_uGnuChains, (std::uint64_t{highest} - m_uGnuSymbolOffset) * sizeof(std::uint32_t),
                     chainAddress) ||
                !FileSpan(chainAddress, offset, available))
                return Fail(Reason::EntryOutside("DT_GNU_HASH"));
            bool bEnd = false;
            // No length is given for the chains, so the walk is bounded by the end of the
            // segment's file-backed part instead.
            if (!ForEachInFile<std::uint32_t>(offset, available / sizeof(std::uint32_t),
                                              [&](std::uint32_t chain, std::uint64_t i) {
                                                  // The lowest bit of a chain entry marks the last
                                                  // one. If the chain from symbol 40 ends at its third
                                                  // entry, i is 2 and the count is 43.
                                                  if ((chain & 1u) == 0)
                                                      return Step::kNext;
                                                  bEnd = true;
                                                  m_uSymbolCount = highest + i + 1;
                                                  return Step::kStop;
                                              }))
                return false;
            if (!bEnd)
                return Fail(Reason::EntryOutside("DT_GNU_HASH"));
        }
    }
    if (Has(kHash)) {
        // Elf_Symndx is the platform's own type for the words of this table. They are 32 bits wide
        // on most machines but 64 on a few, so the sizes below are taken from the type.
        Elf_Symndx head[kSysvHeaderWords] = {};
        std::uint64_t offset = 0;
        if (!TableInFile(kHash, sizeof head, offset))
            return false;
        if (!m_Source.Read(offset, head, sizeof head))
            return Fail(Reason::kUnreadable);
        // LookUpSysv takes the hash modulo this count.
        if (head[0] == 0)
            return Fail(Reason::HashDamaged("DT_HASH"));
        m_uHashBuckets = head[0];
        m_uHashChains = head[1];
        // With 3 buckets and 10 chain entries of 4 bytes, the table is (2 + 3 + 10) * 4 = 60
        // bytes.
        const std::uint64_t size = (kSysvHeaderWords + m_uHashBuckets + m_uHashChains) * sizeof(Elf_Symndx);
        if (!TableInFile(kHash, size, offset))
            return false;
        // This table has one chain entry per symbol, so the chain count is the symbol count. A
        // count the GNU table has given is kept.
        if (!Has(kGnuHash) || m_uSymbolCount == 0)
            m_uSymbolCount = m_uHashChains;
    }
    return true;
}

// Compares two names in the string table by their offsets. The answer is in bSame, while the
// return value tells whether the file could be read. Equal offsets are the same name without a
// read.
bool ElfChecker::SameString(std::uint64_t first, std::uint64_t second, bool& bSame)
{
    // Both lie inside the string table, whose last byte ends every name.
    bSame = first == second;
    const std::uint64_t strsz = Value(kStrsz);
    while (!bSame) {
        char a[64];
        char b[sizeof a];
        // Bounded by the distance from the later offset to the end of the table. With 100 bytes of
        // strings and offsets 10 and 90, ten bytes are compared. The tenth byte of the later name
        // is the table's closing zero, so the loop has returned before n could become 0.
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof a, strsz - std::max(first, second)));
        if (!ReadImage(Value(kStrtab) + first, a, n) || !ReadImage(Value(kStrtab) + second, b, n))
            return Fail(Reason::kUnreadable);
        for (std::size_t k = 0; k < n; ++k) {
            // Stops at the first difference or where both names end together. If one name is just
            // the start of the other, its zero meets a letter and they differ.
            if (a[k] != b[k] || a[k] == '\0') {
                bSame = a[k] == b[k];
                return true;
            }
        }
        first += n;
        second += n;
    }
    return true;
}

// Besides checking the records, this finds the highest version index they define or need, which
// CheckSymbols then uses as the bound for DT_VERSYM.
bool ElfChecker::CheckVersions()
{
    // The loader walks the version records by their links, not by their counts; so do these
    // checks. A link shorter than a record would make the walk a byte-by-byte crawl, and each
    // link leads forward, so every walk ends.
    const std::uint64_t strsz = Value(kStrsz);
    if (Has(kVerneed)) {
        const std::string strDamaged = Reason::VersionsDamaged("DT_VERNEED");
        std::uint64_t address = Value(kVerneed);
        for (;;) {
            ElfW(Verneed) need{};
            // The test of vn_file is also what SameString requires of its arguments.
            if (!ReadImage(address, &need, sizeof need) || need.vn_file >= strsz)
                return Fail(strDamaged);
            // The loader asserts that each needed file is among the loaded ones.
            bool bNeeded = false;
            // The same file name may be stored at two offsets, so names are compared and not just
            // offsets. The loop ends as soon as SameString sets bNeeded.
            for (std::size_t i = 0; i < m_vecNeeded.size() && !bNeeded; ++i) {
                if (!SameString(need.vn_file, m_vecNeeded[i], bNeeded))
                    return false;
            }
            if (!bNeeded)
                return Fail(Reason::kVersionFileNotNeeded);
            std::uint64_t auxAddress = 0;
            // The links in these records count from the start of the record that holds them, not
            // from the start of the table.
            if (!Add(address, need.vn_aux, auxAddress))
                return Fail(strDamaged);
            for (;;) {
                ElfW(Vernaux) aux{};
                if (!ReadImage(auxAddress, &aux, sizeof aux) || aux.vna_name >= strsz)
                    return Fail(strDamaged);
                // Bit 15 just hides the version, so 0x8003 counts as index 3. With the bit left
                // in, the bound would be far too high.
                m_uHighestVersion = std::max<std::uint64_t>(m_uHighestVersion, aux.vna_other & kVersionIndex);
                if (aux.vna_next == 0)
                    break;
                // Zero has ended the list above, so what is left must reach at least past this
                // record. Add also refuses a link that would wrap back to a lower address.
                if (aux.vna_next < sizeof aux || !Add(auxAddress, aux.vna_next, auxAddress))
                    return Fail(strDamaged);
            }
            if (need.vn_next == 0)
                break;
            if (need.vn_next < sizeof need || !Add(address, need.vn_next, address))
                return Fail(strDamaged);
        }
    }
    if (Has(kVerdef)) {
        const std::string strDamaged = Reason::VersionsDamaged("DT_VERDEF");
        std::uint64_t address = Value(kVerdef);
        for (;;) {
            ElfW(Verdef) def{};
            if (!ReadImage(address, &def, sizeof def))
                return Fail(strDamaged);
            m_uHighestVersion = std::max<std::uint64_t>(m_uHighestVersion, def.vd_ndx & kVersionIndex);
            std::uint64_t auxAddress = 0;
            if (!Add(address, def.vd_aux, auxAddress))
                return Fail(strDamaged);
            // Ends at the count or at a zero link, whichever comes first. A definition with a
            // count of zero has no name record read at all.
            for (unsigned i = 0; i < def.vd_cnt; ++i) {
                ElfW(Verdaux) aux{};
                if (!ReadImage(auxAddress, &aux, sizeof aux) || aux.vda_name >= strsz)
                    return Fail(strDamaged);
                if (aux.vda_next == 0)
                    break;
                if (aux.vda_next < sizeof aux || !Add(auxAddress, aux.vda_next, auxAddress))
                    return Fail(strDamaged);
            }
            if (def.vd_next == 0)
                break;
            if (def.vd_next < sizeof def || !Add(address, def.vd_next, address))
                return Fail(strDamaged);
        }
    }
    return true;
}

// Checks every symbol's name and version once, against bounds that CheckStrings and CheckVersions
// have established. It must run after CheckHashTables, which supplies the count.
bool ElfChecker::CheckSymbols()
{
    // No hash table tells the count: only the first entry can be checked here, and each symbol
    // a relocation names is checked with it.
    std::uint64_t offset = 0;
    if (m_uSymbolCount == 0)
        return TableInFile(kSymtab, sizeof(ElfW(Sym)), offset) &&
               (!Has(kVersym) || TableInFile(kVersym, sizeof(ElfW(Half)), offset));
    const std::uint64_t count = m_uSymbolCount;
    // Both tables are proven to hold the full count before either is walked.
    if (!TableInFile(kSymtab, count * sizeof(ElfW(Sym)), offset) ||
        (Has(kVersym) && !TableInFile(kVersym, count * sizeof(ElfW(Half)), offset)))
        return false;
    const std::uint64_t strsz = Value(kStrsz);
    if (!ForEachOfTable<ElfW(Sym)>(
            kSymtab, count * sizeof(ElfW(Sym)), [&](const ElfW(Sym) & symbol, std::uint64_t i) {
                return symbol.st_name < strsz ? Step::kNext : Stop(Reason::SymbolNameOutside(i));
            }))
        return false;
    // The loader indexes its table of versions with each symbol's version without a bound.
    return !Has(kVersym) ||
           ForEachOfTable<ElfW(Half)>(
               kVersym, count * sizeof(ElfW(Half)), [&](ElfW(Half) version, std::uint64_t i) {
                   // With a highest version of 3, an entry of 0x8002 is the hidden version 2 and
                   // passes, while 4 is refused.
                   const unsigned index = version & kVersionIndex;
                   return index <= m_uHighestVersion ? Step::kNext
                                                     : Stop(Reason::SymbolVersionUndefined(i, index));
               });
}

// A module may have tables in both formats, and each is checked in its own. For the PLT table
// DT_PLTREL names the format, and CheckDynamic has made sure that it is there.
bool ElfChecker::CheckRelocations()
{
    if (Has(kRela) && !CheckRelocationTable<ElfW(Rela)>(kRela, kRelasz, Value(kRelacount)))
        return false;
    if (Has(kRel) && !CheckRelocationTable<ElfW(Rel)>(kRel, kRelsz, Value(kRelcount)))
        return false;
    if (Has(kJmprel) && !(Value(kPltrel) == DT_RELA ? CheckRelocationTable<ElfW(Rela)>(kJmprel, kPltrelsz, 0)
                                                    : CheckRelocationTable<ElfW(Rel)>(kJmprel, kPltrelsz, 0)))
        return false;
    return !Has(kRelr) || CheckRelrTable();
}

// Checks where each relocation writes and which symbol it names, for either entry format. The
// first entries, as many as relative says, must also be of the machine's relative type; the PLT
// table passes 0, because the counts don't cover it.
template <class Relocation>
bool ElfChecker::CheckRelocationTable(Field table, Field size, std::uint64_t relative)
{
    const char* const pszTable = NameOf(table);
    const char* const pszCount = table == kRela ? "DT_RELACOUNT" : "DT_RELCOUNT";
    // Without a count from a hash table, the symbol table reaches at most to the end of its
    // segment's file-backed part.
    std::uint64_t symbolLimit = m_uSymbolCount;
    // An upper bound, not the true count: 2400 file-backed bytes of 24-byte symbols allow the
    // indexes 0 to 99. If the address isn't file-backed, the limit stays 0 and any relocation that
    // names a symbol is refused.
    if (symbolLimit == 0) {
        std::uint64_t offset = 0;
        std::uint64_t available = 0;
        if (FileSpan(Value(kSymtab), offset, available))
            symbolLimit = available / sizeof(ElfW(Sym));
    }
    // With text relocations no flag is demanded, so lying in some loaded segment is enough.
    const unsigned writable = m_bTextRel ? 0 : PF_W;
    return ForEachOfTable<Relocation>(table, Value(size), [&](const Relocation& entry, std::uint64_t i) {
        // The reason is spelt out only for a refusal: this runs once per relocation.
        const std::uint64_t type = TOV_ELF_NATIVE(R_TYPE)(entry.r_info);
        // Tested without the write flag first, so that a target outside the module and one in
        // read-only memory give different reasons. The first test holds for type 0 as well, the
        // second one doesn't.
        if (!InLoaded(entry.r_offset, kWord, 0))
            return Stop(Reason::Relocation(i, pszTable, Reason::kWritesOutside));
        if (type != kNoRelocation && !InLoaded(entry.r_offset, kWord, writable))
            return Stop(Reason::Relocation(i, pszTable, Reason::kWritesReadOnly));
        // The loader applies the counted ones as relative without looking at their type.
        if (i < relative && kOwnRelative != 0 && type != kOwnRelative)
            return Stop(Reason::Relocation(i, pszTable, Reason::NotRelative(pszCount)));
        const std::uint64_t symbol = TOV_ELF_NATIVE(R_SYM)(entry.r_info);
        // Index 0 is the undefined symbol and means that the relocation names none.
        if (symbol == 0)
            return Step::kNext;
        if (symbol >= symbolLimit)
            return Stop(Reason::Relocation(i, pszTable, Reason::SymbolPastTable(symbol)));
        // With a known count, CheckSymbols has already been over every symbol. Without one, the
        // symbols named here are checked one at a time as they turn up.
        if (m_uSymbolCount == 0) {
            ElfW(Sym) named{};
            if (!ReadImage(Value(kSymtab) + symbol * sizeof(ElfW(Sym)), &named, sizeof named))
                return Stop(Reason::kUnreadable);
            if (named.st_name >= Value(kStrsz))
                return Stop(Reason::SymbolNameOutside(symbol));
        }
        return Step::kNext;
    });
}

// Unpacks DT_RELR as the loader does. An even entry is an address to relocate and an odd one is a
// bitmap for the words after it. In a 64-bit module 0x1000 writes at 0x1000; a following bitmap of
// 0x7 writes at 0x1008 and 0x1010, and the next bitmap starts at 0x1200.
bool ElfChecker::CheckRelrTable()
{
    const unsigned writable = m_bTextRel ? 0 : PF_W;
    std::uint64_t next = 0; // the address the next bitmap starts at
    // Where one packed relocation writes, and whether it may.
    const auto target = [&](std::uint64_t address, std::uint64_t i) {
        if (!InLoaded(address, kWord, 0))
            return Stop(Reason::Relocation(i, "DT_RELR", Reason::kWritesOutside));
        if (!InLoaded(address, kWord, writable))
            return Stop(Reason::Relocation(i, "DT_RELR", Reason::kWritesReadOnly));
        return Step::kNext;
    };
    return ForEachOfTable<ElfW(Addr)>(kRelr, Value(kRelrsz), [&](ElfW(Addr) entry, std::uint64_t i) {
        if ((entry & 1u) == 0) {
            next = entry + kWord;
            return target(entry, i);
        }
        // Bit 0 is the mark of a bitmap, so bit 1 stands for the word at next itself. That leaves
        // 63 words for each 64-bit entry, or 31 for each 32-bit one.
        for (unsigned bit = 1; bit < kWord * 8; ++bit) {
            std::uint64_t address = 0;
            if (((entry >> bit) & 1u) == 0)
                continue;
            if (!Add(next, (bit - 1) * kWord, address))
                return Stop(Reason::Relocation(i, "DT_RELR", Reason::kWritesOutside));
            if (target(address, i) == Step::kFail)
                return Step::kFail;
        }
        // Running off the top of the address space is harmless while no bit is set there. The
        // start is pinned to the highest address, which lies in no segment, so a set bit in a
        // further bitmap is refused.
        if (!Add(next, (kWord * 8 - 1) * kWord, next))
            next = std::numeric_limits<std::uint64_t>::max();
        return Step::kNext;
    });
}

bool ElfChecker::CheckCode()
{
    for (const Field function : {kInit, kFini}) {
        // A size of 1 asks that the function's first byte lies in an executable segment. How far
        // the function reaches isn't known here.
        if (Has(function) && !InLoaded(Value(function), 1, PF_X))
            return Fail(Reason::EntryNotCode(NameOf(function)));
    }
    // The arrays are filled by relocations, so only where they lie can be checked here.
    for (const FieldPair& array : kArrays) {
        // The size entry is sure to be present because of kCompanions. No flag is asked for, and
        // an empty array may lie right at the end of a segment.
        if (Has(array.table) && !InLoaded(Value(array.table), Value(array.companion), 0))
            return Fail(Reason::EntryOutside(NameOf(array.table)));
    }
    return true;
}

// Finds out which entry points the module exports, without loading it. A missing one is no failure
// and just leaves its bit clear, but one that is exported and isn't code refuses the whole module.
bool ElfChecker::FindEntryPoints()
{
    for (const EntryPoint& entry : kEntryPoints) {
        ElfW(Sym) symbol{};
        bool bFound = false;
        if (!LookUp(entry.pszName, symbol, bFound))
            return false;
        // An undefined symbol is a name the module itself wants from elsewhere, not one it offers.
        if (!bFound || symbol.st_shndx == SHN_UNDEF)
            continue;
        // Local and hidden symbols can't be found from outside the module, so they count as
        // missing even though the table lists them.
        const unsigned binding = TOV_ELF_NATIVE(ST_BIND)(symbol.st_info);
        const unsigned visibility = TOV_ELF_NATIVE(ST_VISIBILITY)(symbol.st_other);
        if ((binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) ||
            visibility == STV_HIDDEN || visibility == STV_INTERNAL)
            continue;
        // An absolute or thread-local value is no address in the module's code at all.
        if (symbol.st_shndx == SHN_ABS || TOV_ELF_NATIVE(ST_TYPE)(symbol.st_info) == STT_TLS ||
            !InLoaded(symbol.st_value, 1, PF_X))
            return Fail(Reason::EntryPointNotCode(entry.pszName));
        m_Result.uExports |= entry.uBit;
    }
    return true;
}

// False means a damaged or unreadable table, and a name that isn't there is a success with bFound
// false. A module without any hash table exports nothing that could be found.
bool ElfChecker::LookUp(const char* pszName, ElfW(Sym) & symbol, bool& bFound)
{
    bFound = false;
    // The loader prefers the GNU table when there is one; so does the lookup here.
    if (Has(kGnuHash))
        return LookUpGnu(pszName, symbol, bFound);
    if (Has(kHash))
        return LookUpSysv(pszName, symbol, bFound);
    return true;
}

// Follows the loader's path: the bloom filter, then the bucket, then the chain. The sizes it
// divides and masks by were checked in CheckHashTables.
bool ElfChecker::LookUpGnu(const char* pszName, ElfW(Sym) & symbol, bool& bFound)
{
    const std::uint32_t hash = GnuHash(pszName);
    constexpr std::uint32_t kBits = kWord * 8;
    ElfW(Addr) word = 0;
    // The bloom size is a power of two, so the mask acts as a modulo. For the hash 177670 of "a"
    // and 64-bit words, 177670 / 64 is 2776, which falls on word 0 of a filter of two.
    const std::uint64_t wordIndex = (hash / kBits) & (m_uGnuBloomSize - 1);
    if (!ReadImage(m_uGnuBloom + wordIndex * kWord, &word, sizeof word))
        return Fail(Reason::kUnreadable);
    // Two bits of one word stand for each name. For 177670 and a shift of 6 they are bit 6 and bit
    // 24.
    const ElfW(Addr) mask =
        (ElfW(Addr){1} << (hash % kBits)) | (ElfW(Addr){1} << ((hash >> m_uGnuBloomShift) % kBits));
    // A clear bit proves that the name is absent. Two set bits may come from other names, so they
    // merely mean that the search goes on.
    if ((word & mask) != mask)
        return true;
    const std::uint32_t bucket = m_vecGnuBuckets[hash % m_vecGnuBuckets.size()];
    if (bucket == 0)
        return true;
    // Every chain ends by the symbol count, which the walk of the highest chain found.
    for (std::uint64_t index = bucket; index < m_uSymbolCount; ++index) {
        std::uint32_t chain = 0;
        if (!ReadImage(m_uGnuChains + (index - m_uGnuSymbolOffset) * sizeof chain, &chain, sizeof chain))
            return Fail(Reason::HashDamaged("DT_GNU_HASH"));
        // A chain entry is the symbol's hash with the lowest bit given over to the end mark, so
        // the upper 31 bits are compared. The hash 0x2b606 matches both 0x2b606 and 0x2b607.
        if (((chain ^ hash) >> 1) == 0) {
            bool bMatch = false;
            // Different names can share a hash, so the name decides, and without a match the walk
            // continues.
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

// The bucket gives the first symbol of a chain, and the chain entry of each symbol gives the next
// one, until STN_UNDEF.
bool ElfChecker::LookUpSysv(const char* pszName, ElfW(Sym) & symbol, bool& bFound)
{
    const std::uint64_t hash = SysvHash(pszName);
    const std::uint64_t table = Value(kHash);
    Elf_Symndx index = 0;
    // Counted in words from the table's start. With 3 buckets, bucket 1 is word 3 and the chain
    // entry of symbol 4 is word 2 + 3 + 4 = 9.
    if (!ReadImage(table + (kSysvHeaderWords + hash % m_uHashBuckets) * sizeof index, &index, sizeof index))
        return Fail(Reason::kUnreadable);
    // At most one step per chain entry: a damaged chain that loops ends here.
    for (std::uint64_t steps = 0; index != STN_UNDEF; ++steps) {
        // The index is checked before it is used for the symbol or for the next chain entry, which
        // keeps both chain reads inside the table that CheckHashTables measured.
        if (index >= m_uHashChains || steps >= m_uHashChains)
            return Fail(Reason::HashDamaged("DT_HASH"));
        bool bMatch = false;
        if (!SymbolNamed(index, pszName, symbol, bMatch))
            return false;
        if (bMatch) {
            bFound = true;
            return true;
        }
        if (!ReadImage(table + (kSysvHeaderWords + m_uHashBuckets + index) * sizeof index, &index,
                       sizeof index))
            return Fail(Reason::kUnreadable);
    }
    return true;
}

// Reads one symbol and compares its name. False means that the symbol itself couldn't be read. The
// symbol is filled in even without a match, so callers must go by bMatch.
bool ElfChecker::SymbolNamed(std::uint64_t index, const char* pszName, ElfW(Sym) & symbol, bool& bMatch)
{
    bMatch = false;
    if (!ReadImage(Value(kSymtab) + index * sizeof(ElfW(Sym)), &symbol, sizeof symbol))
        return Fail(Reason::EntryOutside("DT_SYMTAB"));
    // The terminator is part of the comparison, so "tovRun" doesn't match a longer name that
    // starts with it.
    const std::size_t length = std::strlen(pszName) + 1;
    const std::uint64_t strsz = Value(kStrsz);
    // The first test keeps the subtraction from wrapping. A name with too little room left before
    // the end of the table can't be the one looked for.
    if (symbol.st_name >= strsz || length > strsz - symbol.st_name)
        return true;
    char name[32];
    if (length > sizeof name || !ReadImage(Value(kStrtab) + symbol.st_name, name, length))
        return true;
    bMatch = std::memcmp(name, pszName, length) == 0;
    return true;
}

// Turns an image address into a file offset and the number of bytes from there to the end of the
// segment's part in the file. For a segment at 0x2000 with file offset 0x1000 and 0x500 bytes,
// address 0x2100 gives 0x1100 and 0x400. Zero-filled memory has no place in the file and gives
// false.
bool ElfChecker::FileSpan(std::uint64_t address, std::uint64_t& offset, std::uint64_t& available) const
{
    for (const ElfW(Phdr) & segment : m_vecLoads) {
        if (address < segment.p_vaddr)
            break;
        const std::uint64_t into = address - segment.p_vaddr;
        // The address just past the last byte is accepted with nothing available, so an empty
        // table may lie there. Callers compare their size with available.
        if (into <= segment.p_filesz) {
            offset = segment.p_offset + into;
            available = segment.p_filesz - into;
            return true;
        }
    }
    return false;
}

// Reads by image address. The bytes must come from one segment, since neighbours in memory need
// not be neighbours in the file. It sets no reason, so each caller gives its own.
bool ElfChecker::ReadImage(std::uint64_t address, void* pBuffer, std::size_t size)
{
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
    return FileSpan(address, offset, available) && size <= available && m_Source.Read(offset, pBuffer, size);
}

// The counterpart of FileSpan for memory: it includes the zero-filled part, which relocations may
// write to. All the given flags must be set on the segment, and 0 asks for none.
bool ElfChecker::InLoaded(std::uint64_t address, std::uint64_t size, unsigned flags) const
{
    for (const ElfW(Phdr) & segment : m_vecLoads) {
        if (address < segment.p_vaddr)
            break;
        const std::uint64_t into = address - segment.p_vaddr;
        // The size is compared with what is left, so nothing can overflow: 8 bytes at 0xffc of a
        // 0x1000-byte segment find 4 left and are refused. At the very end only an empty range
        // fits.
        if (into < segment.p_memsz || (into == segment.p_memsz && size == 0))
            return size <= segment.p_memsz - into && (segment.p_flags & flags) == flags;
    }
    return false;
}

// Sets the offset for the caller and, on failure, a reason that names the table's entry. The whole
// table has to lie in the file-backed part of a single segment.
bool ElfChecker::TableInFile(Field table, std::uint64_t size, std::uint64_t& offset)
{
    std::uint64_t available = 0;
    if (!FileSpan(Value(table), offset, available) || size > available)
        return Fail(Reason::EntryOutside(NameOf(table)));
    return true;
}

} // namespace Platform
} // namespace TOV
