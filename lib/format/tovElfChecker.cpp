// ElfChecker: the ELF checks of a module file before glibc's loader maps it. Each rule is what
// the loader relies on when it reads the file, so that a file it would crash or assert on is
// refused here with the rule's reason instead.
#include "format/tovElfChecker.h"

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "format/tovModuleCheckReasons.h"
#include "format/tvcBuildNoteParser.h"

namespace TOV {
namespace Platform {

namespace {

#ifndef DT_RELRSZ
#define DT_RELRSZ 35
#define DT_RELR 36
#define DT_RELRENT 37
#endif
#ifndef DF_1_PIE
#define DF_1_PIE 0x08000000
#endif
#ifndef EM_LOONGARCH
#define EM_LOONGARCH 258
#endif
#ifndef R_LARCH_RELATIVE
#define R_LARCH_RELATIVE 3
#endif
#ifndef R_LARCH_IRELATIVE
#define R_LARCH_TLS_DTPMOD32 6
#define R_LARCH_TLS_DTPMOD64 7
#define R_LARCH_TLS_DTPREL32 8
#define R_LARCH_TLS_DTPREL64 9
#define R_LARCH_TLS_TPREL32 10
#define R_LARCH_TLS_TPREL64 11
#define R_LARCH_IRELATIVE 12
#endif
#ifndef R_RISCV_TLSDESC
#define R_RISCV_TLSDESC 12
#endif

// This process's own class, byte order and machine, fixed when the library is compiled.
constexpr unsigned char kOwnClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kOwnByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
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
constexpr unsigned kOwnMachine = EM_SPARCV9;
#elif defined(__sparc__)
constexpr unsigned kOwnMachine = EM_SPARC;
#else
constexpr unsigned kOwnMachine = EM_NONE; // unknown here: the loader alone judges the machine
#endif

// The machines the reasons name, with the type of their relative relocation and the format of
// their PLT relocations where the checks hold the loader to them (0 where they do not).
struct Machine {
    unsigned machine;
    const char* pszName;
    unsigned relative;
    unsigned pltRel;
};
// clang-format off
constexpr Machine kMachines[] = {
    {EM_X86_64, "x86-64", R_X86_64_RELATIVE, DT_RELA},  {EM_386, "i386", R_386_RELATIVE, DT_REL},
    {EM_AARCH64, "aarch64", R_AARCH64_RELATIVE, DT_RELA}, {EM_ARM, "arm", R_ARM_RELATIVE, DT_REL},
    {EM_RISCV, "riscv", R_RISCV_RELATIVE, DT_RELA},   {EM_PPC64, "powerpc64", R_PPC64_RELATIVE, DT_RELA},
    {EM_PPC, "powerpc", R_PPC_RELATIVE, DT_RELA},     {EM_S390, "s390", R_390_RELATIVE, DT_RELA},
    {EM_MIPS, "mips", 0, DT_REL},                     {EM_LOONGARCH, "loongarch", R_LARCH_RELATIVE, DT_RELA},
    {EM_SPARCV9, "sparc64", R_SPARC_RELATIVE, DT_RELA}, {EM_SPARC, "sparc", R_SPARC_RELATIVE, DT_RELA},
    {EM_IA_64, "ia64", 0, 0}, {EM_ALPHA, "alpha", 0, 0}, {EM_68K, "m68k", 0, 0}, {EM_SH, "superh", 0, 0},
    {EM_PARISC, "hppa", 0, 0}, {EM_NONE, "no machine", 0, 0},
};
// clang-format on
constexpr Machine FindMachine(unsigned machine)
{
    for (const Machine& known : kMachines) {
        if (known.machine == machine)
            return known;
    }
    return Machine{machine, nullptr, 0, 0};
}
constexpr Machine kOwn = FindMachine(kOwnMachine);

// The relocation types of the machines whose loader the checks follow further: the one whose
// resolver the loader calls while it relocates (0 where a machine has none), and the dynamic
// ones that reach thread-local storage, through a symbol or the module's own (0 where a
// machine has fewer).
struct MachineTypes {
    unsigned machine;
    unsigned irelative;
    unsigned tls[8];
};
// clang-format off
constexpr MachineTypes kMachineTypes[] = {
    {EM_X86_64, R_X86_64_IRELATIVE, {R_X86_64_DTPMOD64, R_X86_64_DTPOFF64, R_X86_64_TPOFF64, R_X86_64_TLSDESC}},
    {EM_386, R_386_IRELATIVE,
     {R_386_TLS_TPOFF, R_386_TLS_DTPMOD32, R_386_TLS_DTPOFF32, R_386_TLS_TPOFF32, R_386_TLS_DESC}},
    {EM_AARCH64, R_AARCH64_IRELATIVE,
     {R_AARCH64_TLS_DTPMOD, R_AARCH64_TLS_DTPREL, R_AARCH64_TLS_TPREL, R_AARCH64_TLSDESC}},
    {EM_ARM, R_ARM_IRELATIVE, {R_ARM_TLS_DTPMOD32, R_ARM_TLS_DTPOFF32, R_ARM_TLS_TPOFF32, R_ARM_TLS_DESC}},
    {EM_RISCV, R_RISCV_IRELATIVE,
     {R_RISCV_TLS_DTPMOD32, R_RISCV_TLS_DTPMOD64, R_RISCV_TLS_DTPREL32, R_RISCV_TLS_DTPREL64,
      R_RISCV_TLS_TPREL32, R_RISCV_TLS_TPREL64, R_RISCV_TLSDESC}},
    {EM_PPC64, R_PPC64_IRELATIVE, {R_PPC64_DTPMOD64, R_PPC64_DTPREL64, R_PPC64_TPREL64}},
    {EM_PPC, R_PPC_IRELATIVE, {R_PPC_DTPMOD32, R_PPC_DTPREL32, R_PPC_TPREL32}},
    {EM_S390, R_390_IRELATIVE, {R_390_TLS_DTPMOD, R_390_TLS_DTPOFF, R_390_TLS_TPOFF}},
    {EM_MIPS, 0,
     {R_MIPS_TLS_DTPMOD32, R_MIPS_TLS_DTPREL32, R_MIPS_TLS_DTPMOD64, R_MIPS_TLS_DTPREL64,
      R_MIPS_TLS_TPREL32, R_MIPS_TLS_TPREL64}},
    {EM_LOONGARCH, R_LARCH_IRELATIVE,
     {R_LARCH_TLS_DTPMOD32, R_LARCH_TLS_DTPMOD64, R_LARCH_TLS_DTPREL32, R_LARCH_TLS_DTPREL64,
      R_LARCH_TLS_TPREL32, R_LARCH_TLS_TPREL64}},
    {EM_SPARCV9, R_SPARC_IRELATIVE,
     {R_SPARC_TLS_DTPMOD32, R_SPARC_TLS_DTPMOD64, R_SPARC_TLS_DTPOFF32, R_SPARC_TLS_DTPOFF64,
      R_SPARC_TLS_TPOFF32, R_SPARC_TLS_TPOFF64}},
    {EM_SPARC, R_SPARC_IRELATIVE,
     {R_SPARC_TLS_DTPMOD32, R_SPARC_TLS_DTPOFF32, R_SPARC_TLS_TPOFF32}},
};
// clang-format on
constexpr MachineTypes FindTypes(unsigned machine)
{
    for (const MachineTypes& known : kMachineTypes) {
        if (known.machine == machine)
            return known;
    }
    return MachineTypes{machine, 0, {}};
}
constexpr MachineTypes kOwnTypes = FindTypes(kOwnMachine);

// The types below 64 as bits, for the test that runs once per relocation.
constexpr std::uint64_t TlsTypeBits()
{
    std::uint64_t bits = 0;
    for (const unsigned type : kOwnTypes.tls)
        bits |= type != 0 && type < 64 ? std::uint64_t{1} << type : 0;
    return bits;
}
constexpr std::uint64_t kTlsTypeBits = TlsTypeBits();

inline bool IsTlsType(std::uint64_t type)
{
    return type < 64 ? ((kTlsTypeBits >> type) & 1u) != 0
                     : std::find(std::begin(kOwnTypes.tls), std::end(kOwnTypes.tls), type) !=
                           std::end(kOwnTypes.tls);
}

// The visits of the table reader that run once per entry of a large table, folded into its
// loop (the compilers of this platform's C++ run time, GCC and clang, know the attribute).
#define TOV_PER_ENTRY __attribute__((always_inline))

// The macros of this process's class, from <elf.h>: ELF64_R_SYM and the like.
#define TOV_ELF_NATIVE(name) _ElfW(ELF, __ELF_NATIVE_CLASS, name)

constexpr std::uint64_t kWord = sizeof(ElfW(Addr));
// Tables are read in pieces of this size, whatever their size in the file.
constexpr std::size_t kChunk = 4096;
// e_machine sits at the same place in both classes, so a foreign machine is named even when
// its class or byte order differs too.
constexpr std::uint64_t kMachineAt = offsetof(Elf64_Ehdr, e_machine);
static_assert(offsetof(Elf32_Ehdr, e_machine) == kMachineAt, "e_machine moved");
// A symbol's version index, without the bit that hides it.
constexpr unsigned kVersionIndex = 0x7fff;
// Relocation type 0 (R_*_NONE on every machine) writes nothing.
constexpr std::uint64_t kNoRelocation = 0;
// The hash tables' headers: bucket count, symbol offset, bloom size and shift (GNU); bucket
// count and chain count (SysV).
constexpr std::size_t kGnuHeaderWords = 4;
constexpr std::size_t kSysvHeaderWords = 2;

// The tag and name of each field, in the order of ElfChecker::Field.
struct TagName {
    std::int64_t tag;
    const char* pszName;
};
// clang-format off
#define TOV_TAG(tag) {tag, #tag}
constexpr TagName kTags[ElfChecker::kFieldCount] = {
    TOV_TAG(DT_STRTAB), TOV_TAG(DT_STRSZ), TOV_TAG(DT_SYMTAB), TOV_TAG(DT_SYMENT), TOV_TAG(DT_HASH),
    TOV_TAG(DT_GNU_HASH), TOV_TAG(DT_RELA), TOV_TAG(DT_RELASZ), TOV_TAG(DT_RELAENT), TOV_TAG(DT_RELACOUNT),
    TOV_TAG(DT_REL), TOV_TAG(DT_RELSZ), TOV_TAG(DT_RELENT), TOV_TAG(DT_RELCOUNT), TOV_TAG(DT_JMPREL),
    TOV_TAG(DT_PLTRELSZ), TOV_TAG(DT_PLTREL), TOV_TAG(DT_RELR), TOV_TAG(DT_RELRSZ), TOV_TAG(DT_RELRENT),
    TOV_TAG(DT_TEXTREL), TOV_TAG(DT_FLAGS), TOV_TAG(DT_FLAGS_1), TOV_TAG(DT_INIT), TOV_TAG(DT_FINI),
    TOV_TAG(DT_INIT_ARRAY), TOV_TAG(DT_INIT_ARRAYSZ), TOV_TAG(DT_FINI_ARRAY), TOV_TAG(DT_FINI_ARRAYSZ),
    TOV_TAG(DT_PREINIT_ARRAY), TOV_TAG(DT_PREINIT_ARRAYSZ), TOV_TAG(DT_VERSYM), TOV_TAG(DT_VERDEF),
    TOV_TAG(DT_VERDEFNUM), TOV_TAG(DT_VERNEED), TOV_TAG(DT_VERNEEDNUM), TOV_TAG(DT_SONAME), TOV_TAG(DT_RPATH),
    TOV_TAG(DT_RUNPATH),
};
// clang-format on
#undef TOV_TAG

const char* NameOf(ElfChecker::Field field)
{
    return kTags[field].pszName;
}

// The field of a tag in one step: the generic tags are small numbers, the GNU ones lie just
// below DT_VERNEEDNUM.
constexpr std::int64_t kLowTags = 64;
constexpr std::int64_t kGnuTags = 0x200;
constexpr unsigned char kNoField = ElfChecker::kFieldCount;
constexpr std::int64_t SlotOf(std::int64_t tag)
{
    return tag >= 0 && tag < kLowTags                               ? tag
           : tag <= DT_VERNEEDNUM && tag > DT_VERNEEDNUM - kGnuTags ? kLowTags + (DT_VERNEEDNUM - tag)
                                                                    : -1;
}
struct FieldIndex {
    unsigned char aField[kLowTags + kGnuTags];
};
constexpr FieldIndex MakeFieldIndex()
{
    FieldIndex index{};
    for (unsigned char& field : index.aField)
        field = kNoField;
    for (unsigned field = 0; field < ElfChecker::kFieldCount; ++field)
        index.aField[SlotOf(kTags[field].tag)] = static_cast<unsigned char>(field);
    return index;
}
constexpr FieldIndex kFieldIndex = MakeFieldIndex();

unsigned FieldOf(std::int64_t tag)
{
    const std::int64_t slot = SlotOf(tag);
    return slot < 0 ? kNoField : kFieldIndex.aField[slot];
}

// A table, and an entry it cannot go without.
struct FieldPair {
    ElfChecker::Field table;
    ElfChecker::Field companion;
};
// clang-format off
constexpr FieldPair kCompanions[] = {
    // The loader reads the size of the entries of each relocation table it applies unchecked,
    // the three PLT entries together, and each symbol's version when there are version records.
    {ElfChecker::kRela, ElfChecker::kRelasz}, {ElfChecker::kRela, ElfChecker::kRelaent},
    {ElfChecker::kRel, ElfChecker::kRelsz}, {ElfChecker::kRel, ElfChecker::kRelent},
    {ElfChecker::kJmprel, ElfChecker::kPltrelsz}, {ElfChecker::kJmprel, ElfChecker::kPltrel},
    {ElfChecker::kPltrelsz, ElfChecker::kJmprel}, {ElfChecker::kPltrel, ElfChecker::kJmprel},
    {ElfChecker::kRelr, ElfChecker::kRelrsz}, {ElfChecker::kRelr, ElfChecker::kRelrent},
    {ElfChecker::kInitArray, ElfChecker::kInitArraysz}, {ElfChecker::kFiniArray, ElfChecker::kFiniArraysz},
    {ElfChecker::kPreinitArray, ElfChecker::kPreinitArraysz},
    {ElfChecker::kVerneed, ElfChecker::kVersym}, {ElfChecker::kVerdef, ElfChecker::kVersym},
};
// The arrays of functions the loader calls, with their sizes.
constexpr FieldPair kArrays[] = {{ElfChecker::kInitArray, ElfChecker::kInitArraysz},
    {ElfChecker::kFiniArray, ElfChecker::kFiniArraysz}, {ElfChecker::kPreinitArray, ElfChecker::kPreinitArraysz}};
// The sizes of the entries of the tables.
struct FieldSize {
    ElfChecker::Field field;
    std::uint64_t uSize;
};
constexpr FieldSize kEntrySizes[] = {{ElfChecker::kSyment, sizeof(ElfW(Sym))},
    {ElfChecker::kRelaent, sizeof(ElfW(Rela))}, {ElfChecker::kRelent, sizeof(ElfW(Rel))},
    {ElfChecker::kRelrent, kWord}};
// clang-format on

std::string NameOfMachine(unsigned machine)
{
    const Machine known = FindMachine(machine);
    return known.pszName != nullptr ? known.pszName : "machine " + std::to_string(machine);
}

std::string KindOfObject(unsigned type)
{
    const char* const apszKinds[] = {"a file of no type", "an object file", "an executable program", nullptr,
                                     "a core dump"};
    return type < 5 && apszKinds[type] != nullptr ? apszKinds[type]
                                                  : "a file of type " + std::to_string(type);
}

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
    if (size > std::numeric_limits<std::uint64_t>::max() - start)
        return false;
    end = start + size;
    return true;
}

// The hash functions of the two symbol hash tables, as the loader computes them.
std::uint32_t GnuHash(const char* pszName)
{
    std::uint32_t h = 5381;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pszName); *p != 0; ++p)
        h = h * 33 + *p;
    return h;
}

std::uint32_t SysvHash(const char* pszName)
{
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

// The next link of a version record or of its auxiliary entry.
std::uint64_t NextOf(const ElfW(Verneed) & record)
{
    return record.vn_next;
}
std::uint64_t NextOf(const ElfW(Vernaux) & record)
{
    return record.vna_next;
}
std::uint64_t NextOf(const ElfW(Verdef) & record)
{
    return record.vd_next;
}
std::uint64_t NextOf(const ElfW(Verdaux) & record)
{
    return record.vda_next;
}

// What a relocation may not do.
enum eRelocationFault {
    kOutside,
    kReadOnly,
    kIntoDynamic,
    kResolver,
    kNoTls,
    kNotRelative,
    kPastTable,
    kNameOutside,
    kResolverSymbol,
    kResolverUndefined,
    kNotTlsSymbol,
    kUnread,
    kNone
};

// The reason for relocation at of pszTable (counted by pszCount) that broke the rule fault,
// naming symbol where the symbol broke it.
std::string RelocationFaultReason(eRelocationFault fault, std::uint64_t at, std::uint64_t symbol,
                                  const char* pszTable, const char* pszCount)
{
    const char* const apszFaults[] = {Reason::kWritesOutside, Reason::kWritesReadOnly, Reason::kWritesDynamic,
                                      Reason::kResolverOutside, Reason::kNoOwnTls};
    switch (fault) {
    case kNotRelative:
        return Reason::Relocation(at, pszTable, Reason::NotRelative(pszCount));
    case kPastTable:
        return Reason::Relocation(at, pszTable, Reason::SymbolPastTable(symbol));
    case kNameOutside:
        return Reason::SymbolNameOutside(symbol);
    case kResolverSymbol:
        return Reason::SymbolResolverOutside(symbol);
    case kResolverUndefined:
        return Reason::SymbolResolverUndefined(symbol);
    case kNotTlsSymbol:
        return Reason::Relocation(at, pszTable, Reason::NotTlsSymbol(symbol));
    case kUnread:
        return Reason::kUnreadable;
    default:
        return Reason::Relocation(at, pszTable, apszFaults[fault]);
    }
}

// Whether the loader settles a reference to the symbol in the module itself, without looking
// at the libraries before it: it defines the symbol, or the symbol is local or not visible
// outside (a protected one the loader takes from the module whatever it finds elsewhere).
bool BindsHere(const ElfW(Sym) & symbol)
{
    return symbol.st_shndx != SHN_UNDEF || TOV_ELF_NATIVE(ST_BIND)(symbol.st_info) == STB_LOCAL ||
           TOV_ELF_NATIVE(ST_VISIBILITY)(symbol.st_other) != STV_DEFAULT;
}

} // namespace

ModuleInspection ElfChecker::Check()
{
    // The notes right after the segments: they lie near the headers, in the part of the file
    // read first.
    if (CheckHeader() && CheckSegments() && ReadNotes() && ReadDynamic() && CheckDynamic() &&
        CheckStrings() && CheckHashTables() && CheckVersions() && CheckSymbols() && CheckRelocations() &&
        CheckCode() && FindEntryPoints()) {
        m_Result.bLoadable = true;
        m_Result.strReason.clear();
    } else {
        m_Result.bLoadable = false;
        m_Result.uExports = 0;
        m_Result.vecCode.clear();
    }
    return std::move(m_Result);
}

bool ElfChecker::ReadNotes()
{
    // Each PT_NOTE segment lies inside the file (checked with the segments) and is read whole:
    // the usual few hundred bytes on the stack, for no heap allocation between two loads.
    tvcBuildNoteParser parser(m_bRecordTexts);
    unsigned char aSmall[2048];
    std::vector<unsigned char> vecLarge;
    const bool bRead = ForEachInFile<ElfW(Phdr)>(
        m_Header.e_phoff, m_Header.e_phnum, [&](const ElfW(Phdr) & segment, std::uint64_t) {
            if (segment.p_type != PT_NOTE)
                return Step::kNext;
            if (segment.p_filesz > tvcBuildNoteParser::kMaxArea)
                return Stop(Reason::NotesTooLarge("segment", segment.p_filesz, tvcBuildNoteParser::kMaxArea));
            const auto size = static_cast<std::size_t>(segment.p_filesz);
            unsigned char* pArea = aSmall;
            if (size > sizeof aSmall) {
                vecLarge.resize(size);
                pArea = vecLarge.data();
            }
            if (size > 0 && !m_Source.Read(segment.p_offset, pArea, size))
                return Stop(Reason::kUnreadable);
            if (!parser.AddArea(pArea, size, segment.p_align))
                return Stop(parser.Reason());
            return Step::kNext;
        });
    if (!bRead)
        return false;
    m_Result.Note = parser.TakeContents();
    return true;
}

bool ElfChecker::Fail(std::string strReason)
{
    m_Result.strReason = std::move(strReason);
    return false;
}

ElfChecker::Step ElfChecker::Stop(std::string strReason)
{
    Fail(std::move(strReason));
    return Step::kFail;
}

template <class T, class Visit>
bool ElfChecker::ForEachInFile(std::uint64_t offset, std::uint64_t count, Visit visit)
{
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

template <class T, class Visit> bool ElfChecker::ForEachOfTable(Field table, std::uint64_t size, Visit visit)
{
    std::uint64_t offset = 0;
    return TableInFile(table, size, offset) && ForEachInFile<T>(offset, size / sizeof(T), visit);
}

bool ElfChecker::CheckHeader()
{
    const std::uint64_t size = m_Source.Size();
    if (size == 0)
        return Fail(Reason::kEmptyFile);
    unsigned char ident[EI_NIDENT] = {};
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
    const unsigned machine = byteOrder == ELFDATA2LSB ? machineBytes[0] | (machineBytes[1] << 8)
                                                      : machineBytes[1] | (machineBytes[0] << 8);
    if (kOwnMachine != EM_NONE && machine != kOwnMachine)
        return Fail(Reason::BuiltFor(NameOfMachine(machine), NameOfMachine(kOwnMachine)));
    if (elfClass != kOwnClass)
        return Fail(Reason::BuiltFor(ClassName(elfClass) + " code", ClassName(kOwnClass)));
    if (byteOrder != kOwnByteOrder)
        return Fail(Reason::BuiltFor(ByteOrderName(byteOrder) + " machines", ByteOrderName(kOwnByteOrder)));
    if (size < sizeof m_Header || !m_Source.Read(0, &m_Header, sizeof m_Header))
        return Fail(Reason::Truncated("the ELF header"));
    if (ident[EI_VERSION] != EV_CURRENT || m_Header.e_version != EV_CURRENT)
        return Fail(Reason::kUnknownVersion);
    if (m_Header.e_type != ET_DYN)
        return Fail(Reason::NotSharedLibrary(KindOfObject(m_Header.e_type)));
    if (m_Header.e_phnum == 0)
        return Fail(Reason::kNoProgramHeaders);
    if (m_Header.e_phentsize != sizeof(ElfW(Phdr)))
        return Fail(Reason::DamagedHeader("program headers of " + std::to_string(m_Header.e_phentsize) +
                                          " bytes, expected " + std::to_string(sizeof(ElfW(Phdr)))));
    return true;
}

bool ElfChecker::CheckSegments()
{
    const std::uint64_t size = m_Source.Size();
    std::uint64_t tableEnd = 0;
    if (!Add(m_Header.e_phoff, std::uint64_t{m_Header.e_phnum} * sizeof(ElfW(Phdr)), tableEnd) ||
        tableEnd > size)
        return Fail(Reason::Truncated("the program header table"));
    bool bDynamic = false;
    const bool bRead = ForEachInFile<ElfW(Phdr)>(
        m_Header.e_phoff, m_Header.e_phnum, [&](const ElfW(Phdr) & segment, std::uint64_t i) {
            std::uint64_t end = 0;
            // The loader never reads a processor's own segments (RISC-V's attributes, which the
            // linker puts after the loaded part): a file cut into one still loads.
            const bool bProcessor = segment.p_type >= PT_LOPROC && segment.p_type <= PT_HIPROC;
            if (!bProcessor && (!Add(segment.p_offset, segment.p_filesz, end) || end > size))
                return Stop(Reason::Truncated(Reason::Segment(i, "")));
            if (segment.p_type == PT_LOAD) {
                if (segment.p_filesz > segment.p_memsz)
                    return Stop(Reason::Segment(i, " is larger in the file than in memory"));
                if (!Add(segment.p_vaddr, segment.p_memsz, end))
                    return Stop(Reason::Segment(i, " ends past the end of the address space"));
                if (!m_vecLoads.empty() &&
                    segment.p_vaddr < m_vecLoads.back().p_vaddr + m_vecLoads.back().p_memsz)
                    return Stop(Reason::Segment(i, " is out of order or overlaps the segment before it"));
                m_vecLoads.push_back(segment);
            } else if (segment.p_type == PT_DYNAMIC) {
                if (bDynamic)
                    return Stop(Reason::kTwoDynamicSections);
                bDynamic = true;
                m_Dynamic = segment;
            } else if (segment.p_type == PT_TLS) {
                // The loader takes an empty block for none, and rounds by the alignment of one
                // that is not empty, dividing by it.
                if (segment.p_memsz != 0 && (segment.p_align == 0 || segment.p_filesz > segment.p_memsz))
                    return Stop(Reason::Segment(i, ", the thread-local storage, has no alignment or is "
                                                   "larger in the file than in memory"));
                m_bTls = segment.p_memsz != 0;
                m_Tls = segment;
                m_uTlsIndex = i;
            } else if (segment.p_type == PT_GNU_RELRO) {
                m_Relro = segment;
            } else if (segment.p_type == PT_PHDR) {
                m_Phdr = segment;
            } else if (segment.p_type == PT_GNU_PROPERTY) {
                m_Property = segment;
                m_uPropertyIndex = i;
            }
            return Step::kNext;
        });
    if (!bRead)
        return false;
    if (m_vecLoads.empty())
        return Fail(Reason::kNoLoadableSegment);
    if (!bDynamic)
        return Fail(Reason::kNoDynamicSection);
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
    if (m_Dynamic.p_filesz < sizeof(ElfW(Dyn)) || !FileSpan(m_Dynamic.p_vaddr, offset, available) ||
        m_Dynamic.p_filesz > available)
        return Fail(Reason::kDynamicOutside);
    // What the loader reads in the mapped image rather than through the file: the dynamic
    // section, the program headers (where PT_PHDR says, else in the segment that maps them),
    // the properties and the image of the thread-local storage.
    if (!InReadable(m_Dynamic.p_vaddr, m_Dynamic.p_filesz))
        return Fail(Reason::kDynamicUnreadable);
    const std::uint64_t headersSize = std::uint64_t{m_Header.e_phnum} * sizeof(ElfW(Phdr));
    if (m_Phdr.p_type == PT_PHDR) {
        if (!InReadable(m_Phdr.p_vaddr, headersSize) || !FileSpan(m_Phdr.p_vaddr, offset, available) ||
            offset != m_Header.e_phoff)
            return Fail(Reason::kHeadersElsewhere);
    } else {
        for (const ElfW(Phdr) & segment : m_vecLoads) {
            if (segment.p_offset <= m_Header.e_phoff &&
                m_Header.e_phoff + headersSize <= segment.p_offset + segment.p_filesz &&
                (segment.p_flags & (PF_R | PF_W)) == 0)
                return Fail(Reason::kHeadersUnreadable);
        }
    }
    if (m_Property.p_type == PT_GNU_PROPERTY && !InReadable(m_Property.p_vaddr, m_Property.p_filesz))
        return Fail(Reason::Segment(m_uPropertyIndex, ", the properties, lies outside the readable segments"));
    if (m_bTls && m_Tls.p_filesz != 0 && !InReadable(m_Tls.p_vaddr, m_Tls.p_filesz))
        return Fail(Reason::Segment(m_uTlsIndex, ", the thread-local storage, lies outside the readable segments"));
    // A dynamic section that says it is writable has its addresses adjusted in place by the
    // loader as soon as the file is mapped, before any relocation.
    if ((m_Dynamic.p_flags & PF_W) != 0 && !InLoaded(m_Dynamic.p_vaddr, m_Dynamic.p_memsz, PF_W))
        return Fail(Reason::kDynamicReadOnly);
    // The loader makes this range read-only after relocating, whatever else lies there.
    if (m_Relro.p_memsz != 0 &&
        (m_Relro.p_vaddr < m_vecLoads.front().p_vaddr || !Add(m_Relro.p_vaddr, m_Relro.p_memsz, tableEnd) ||
         tableEnd > m_vecLoads.back().p_vaddr + m_vecLoads.back().p_memsz))
        return Fail(Reason::kRelroOutside);
    for (const ElfW(Phdr) & segment : m_vecLoads) {
        if ((segment.p_flags & PF_X) != 0)
            m_Result.vecCode.push_back(ImageRange{segment.p_vaddr, segment.p_memsz});
    }
    return true;
}

bool ElfChecker::ReadDynamic()
{
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
    FileSpan(m_Dynamic.p_vaddr, offset, available);
    bool bEnd = false;
    return ForEachInFile<ElfW(Dyn)>(offset, m_Dynamic.p_filesz / sizeof(ElfW(Dyn)),
                                    [&](const ElfW(Dyn) & entry, std::uint64_t) TOV_PER_ENTRY {
                                        if (entry.d_tag == DT_NULL) {
                                            bEnd = true;
                                            return Step::kStop;
                                        }
                                        if (entry.d_tag == DT_NEEDED) {
                                            m_vecNeeded.push_back(entry.d_un.d_val);
                                            return Step::kNext;
                                        }
                                        const unsigned field = FieldOf(entry.d_tag);
                                        if (field != kNoField) {
                                            m_aDyn[field].uValue = entry.d_un.d_val;
                                            if (m_aDyn[field].uCount++ == 1 && m_uTwice == kNoField)
                                                m_uTwice = field;
                                        }
                                        return Step::kNext;
                                    }) &&
           (bEnd || Fail(Reason::kDynamicEndless));
}

bool ElfChecker::CheckDynamic()
{
    // The loader keeps one value per tag: a second one would have it read one table with the
    // size or format of another.
    if (m_uTwice != kNoField)
        return Fail(Reason::EntryTwice(kTags[m_uTwice].pszName));
    for (const FieldPair& pair : kCompanions) {
        if (Has(pair.table) && !Has(pair.companion))
            return Fail(Reason::EntryWithout(NameOf(pair.table), NameOf(pair.companion)));
    }
    for (const FieldSize& entry : kEntrySizes) {
        if (Has(entry.field) && Value(entry.field) != entry.uSize)
            return Fail(Reason::EntrySize(NameOf(entry.field), Value(entry.field), entry.uSize));
    }
    // The loader applies the PLT relocations only in its own machine's format.
    if (Has(kPltrel) && (kOwn.pltRel != 0 ? Value(kPltrel) != kOwn.pltRel
                                          : Value(kPltrel) != DT_RELA && Value(kPltrel) != DT_REL))
        return Fail(Reason::kPltRelKind);
    m_bTextRel = Has(kTextrel) || (Has(kFlags) && (Value(kFlags) & DF_TEXTREL) != 0);
    return true;
}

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
    if (!m_Source.Read(offset + Value(kStrsz) - 1, &last, 1) || last != '\0')
        return Fail(Reason::kStringsUnended);
    for (const std::uint64_t needed : m_vecNeeded) {
        if (needed >= Value(kStrsz))
            return Fail(Reason::EntryOutsideStrings("DT_NEEDED"));
    }
    for (const Field field : {kSoname, kRpath, kRunpath}) {
        if (Has(field) && Value(field) >= Value(kStrsz))
            return Fail(Reason::EntryOutsideStrings(NameOf(field)));
    }
    return true;
}

bool ElfChecker::CheckHashTables()
{
    return (!Has(kGnuHash) || CheckGnuHash()) && (!Has(kHash) || CheckSysvHash());
}

bool ElfChecker::CheckGnuHash()
{
    std::uint32_t head[kGnuHeaderWords] = {};
    std::uint64_t offset = 0;
    if (!TableInFile(kGnuHash, sizeof head, offset))
        return false;
    if (!m_Source.Read(offset, head, sizeof head))
        return Fail(Reason::kUnreadable);
    const std::uint32_t bucketCount = head[0];
    m_uGnuSymbolOffset = head[1];
    m_uGnuBloomSize = head[2];
    m_uGnuBloomShift = head[3];
    // The loader divides by the bucket count, masks with the bloom size less one and shifts
    // the 32-bit hash by the bloom shift.
    if (bucketCount == 0 || m_uGnuBloomSize == 0 || (m_uGnuBloomSize & (m_uGnuBloomSize - 1)) != 0 ||
        m_uGnuBloomShift >= 32)
        return Fail(Reason::HashDamaged("DT_GNU_HASH"));
    m_uGnuBloom = Value(kGnuHash) + sizeof head;
    const std::uint64_t bucketsAddress = m_uGnuBloom + std::uint64_t{m_uGnuBloomSize} * kWord;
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
        if (bucket != 0 && bucket < m_uGnuSymbolOffset)
            return Fail(Reason::HashDamaged("DT_GNU_HASH"));
        highest = std::max(highest, bucket);
    }
    // The symbol count: the end of the chain of the highest bucket, which must end inside
    // the file-backed part of its segment. With every bucket empty the table tells no count
    // (the symbols below the offset need not end there).
    m_uSymbolCount = 0;
    if (highest != 0) {
        std::uint64_t chainAddress = 0;
        std::uint64_t available = 0;
        if (!Add(m_uGnuChains, (std::uint64_t{highest} - m_uGnuSymbolOffset) * sizeof(std::uint32_t),
                 chainAddress) ||
            !FileSpan(chainAddress, offset, available))
            return Fail(Reason::EntryOutside("DT_GNU_HASH"));
        bool bEnd = false;
        if (!ForEachInFile<std::uint32_t>(offset, available / sizeof(std::uint32_t),
                                          [&](std::uint32_t chain, std::uint64_t i) {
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
    return true;
}

bool ElfChecker::CheckSysvHash()
{
    Elf_Symndx head[kSysvHeaderWords] = {};
    std::uint64_t offset = 0;
    if (!TableInFile(kHash, sizeof head, offset))
        return false;
    if (!m_Source.Read(offset, head, sizeof head))
        return Fail(Reason::kUnreadable);
    if (head[0] == 0)
        return Fail(Reason::HashDamaged("DT_HASH"));
    m_uHashBuckets = head[0];
    m_uHashChains = head[1];
    const std::uint64_t size = (kSysvHeaderWords + m_uHashBuckets + m_uHashChains) * sizeof(Elf_Symndx);
    if (!TableInFile(kHash, size, offset))
        return false;
    if (!Has(kGnuHash) || m_uSymbolCount == 0)
        m_uSymbolCount = m_uHashChains;
    return true;
}

bool ElfChecker::SameString(std::uint64_t first, std::uint64_t second, bool& bSame)
{
    // Both lie inside the string table, whose last byte ends every name.
    bSame = first == second;
    const std::uint64_t strsz = Value(kStrsz);
    while (!bSame) {
        char a[64];
        char b[sizeof a];
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof a, strsz - std::max(first, second)));
        if (!ReadImage(Value(kStrtab) + first, a, n) || !ReadImage(Value(kStrtab) + second, b, n))
            return Fail(Reason::kUnreadable);
        for (std::size_t k = 0; k < n; ++k) {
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

template <class Record, class Visit>
bool ElfChecker::WalkRecords(std::uint64_t address, const char* pszTable, Visit visit)
{
    // A link shorter than a record would make the walk a byte-by-byte crawl; each link leads
    // forward, so every walk ends.
    for (;;) {
        Record record{};
        if (!ReadImage(address, &record, sizeof record) || !InReadable(address, sizeof record) ||
            !visit(record, address))
            return m_Result.strReason.empty() ? Fail(Reason::VersionsDamaged(pszTable)) : false;
        const std::uint64_t next = NextOf(record);
        if (next == 0)
            return true;
        if (next < sizeof record || !Add(address, next, address))
            return Fail(Reason::VersionsDamaged(pszTable));
    }
}

bool ElfChecker::CheckVersions()
{
    // The loader walks the version records by their links, not by their counts; so do these
    // checks.
    const std::uint64_t strsz = Value(kStrsz);
    const auto version = [&](unsigned index) {
        m_uHighestVersion = std::max<std::uint64_t>(m_uHighestVersion, index & kVersionIndex);
        return true;
    };
    const auto needed = [&](const ElfW(Verneed) & need, std::uint64_t at) {
        // The loader asserts that each needed file is among the loaded ones. A linker shares
        // the string of both entries; only another offset needs its bytes compared.
        bool bNeeded = std::find(m_vecNeeded.begin(), m_vecNeeded.end(), need.vn_file) != m_vecNeeded.end();
        for (std::size_t i = 0; i < m_vecNeeded.size() && !bNeeded && need.vn_file < strsz; ++i) {
            if (!SameString(need.vn_file, m_vecNeeded[i], bNeeded))
                return false;
        }
        if (need.vn_file < strsz && !bNeeded)
            return Fail(Reason::kVersionFileNotNeeded);
        return need.vn_file < strsz && Add(at, need.vn_aux, at) &&
               WalkRecords<ElfW(Vernaux)>(at, "DT_VERNEED", [&](const ElfW(Vernaux) & aux, std::uint64_t) {
                   return aux.vna_name < strsz && version(aux.vna_other);
               });
    };
    const auto defined = [&](const ElfW(Verdef) & def, std::uint64_t at) {
        return version(def.vd_ndx) && Add(at, def.vd_aux, at) &&
               WalkRecords<ElfW(Verdaux)>(at, "DT_VERDEF", [&](const ElfW(Verdaux) & aux, std::uint64_t) {
                   return aux.vda_name < strsz;
               });
    };
    return (!Has(kVerneed) || WalkRecords<ElfW(Verneed)>(Value(kVerneed), "DT_VERNEED", needed)) &&
           (!Has(kVerdef) || WalkRecords<ElfW(Verdef)>(Value(kVerdef), "DT_VERDEF", defined));
}

bool ElfChecker::CheckSymbols()
{
    // No hash table tells the count: only the first entry can be checked here, and each symbol
    // a relocation names is checked with it.
    std::uint64_t offset = 0;
    if (m_uSymbolCount == 0) {
        // Symbol 0 is the one the relocations without a symbol name; the loader takes it for
        // an indirect function like any other.
        ElfW(Sym) first{};
        if (!TableInFile(kSymtab, sizeof first, offset) ||
            (Has(kVersym) && !TableInFile(kVersym, sizeof(ElfW(Half)), offset)))
            return false;
        if (!ReadImage(Value(kSymtab), &first, sizeof first))
            return Fail(Reason::kUnreadable);
        return ResolverInCode(first) || Fail(first.st_shndx == SHN_UNDEF ? Reason::SymbolResolverUndefined(0)
                                                                          : Reason::SymbolResolverOutside(0));
    }
    const std::uint64_t count = m_uSymbolCount;
    const std::uint64_t strsz = Value(kStrsz);
    // The walks note the first symbol that fails; its reason is spelt out after them.
    std::uint64_t failed = count;
    bool bName = false;
    bool bUndefined = false;
    if (!ForEachOfTable<ElfW(Sym)>(kSymtab, count * sizeof(ElfW(Sym)),
                                   [&](const ElfW(Sym) & symbol, std::uint64_t i) TOV_PER_ENTRY {
                                       if (symbol.st_name < strsz && ResolverInCode(symbol))
                                           return Step::kNext;
                                       failed = i;
                                       bName = symbol.st_name >= strsz;
                                       bUndefined = symbol.st_shndx == SHN_UNDEF;
                                       return Step::kFail;
                                   }))
        return failed == count ? false
               : bName         ? Fail(Reason::SymbolNameOutside(failed))
               : bUndefined    ? Fail(Reason::SymbolResolverUndefined(failed))
                               : Fail(Reason::SymbolResolverOutside(failed));
    // The loader indexes its table of versions with each symbol's version without a bound.
    unsigned version = 0;
    const std::uint64_t highest = m_uHighestVersion;
    if (Has(kVersym) && !ForEachOfTable<ElfW(Half)>(kVersym, count * sizeof(ElfW(Half)),
                                                    [&](ElfW(Half) entry, std::uint64_t i) TOV_PER_ENTRY {
                                                        if ((entry & kVersionIndex) <= highest)
                                                            return Step::kNext;
                                                        version = entry & kVersionIndex;
                                                        failed = i;
                                                        return Step::kFail;
                                                    }))
        return version == 0 ? false : Fail(Reason::SymbolVersionUndefined(failed, version));
    return true;
}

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

// One function, longer than most: the walk below is the inspection's hottest loop, one inlined
// pass over every relocation of the table with the limits it compares with kept in registers.
template <class Relocation>
bool ElfChecker::CheckRelocationTable(Field table, Field size, std::uint64_t relative)
{
    const char* const pszTable = NameOf(table);
    const char* const pszCount = table == kRela ? "DT_RELACOUNT" : "DT_RELCOUNT";
    // Without a count from a hash table, the symbol table reaches at most to the end of its
    // segment's file-backed part.
    std::uint64_t symbolLimit = m_uSymbolCount;
    if (symbolLimit == 0) {
        std::uint64_t offset = 0;
        std::uint64_t available = 0;
        if (FileSpan(Value(kSymtab), offset, available))
            symbolLimit = available / sizeof(ElfW(Sym));
    }
    const unsigned writable = m_bTextRel ? 0 : PF_W;
    const ElfW(Phdr)* pWritable = nullptr; // where the last target lay, when it may be written
    const std::uint64_t dynamicStart = m_Dynamic.p_vaddr;
    const std::uint64_t dynamicEnd = m_Dynamic.p_vaddr + m_Dynamic.p_memsz;
    const bool bOwnTls = m_bTls;
    const bool bSymbolsCounted = m_uSymbolCount != 0;
    // The loader walks the table to its end address: a part of an entry at its end would be
    // read with the bytes after it.
    std::uint64_t offset = 0;
    if (!TableInFile(table, Value(size), offset))
        return false;
    if (Value(size) % sizeof(Relocation) != 0)
        return Fail(Reason::EntryNotWhole(NameOf(size), Value(size), sizeof(Relocation)));
    // The walk runs once per relocation and only notes the fault; the reason is spelt out after it.
    eRelocationFault fault = kNone;
    std::uint64_t at = 0;
    std::uint64_t symbol = 0;
    const auto refuse = [&](eRelocationFault why, std::uint64_t i) {
        fault = why;
        at = i;
        return Step::kFail;
    };
    const bool bPassed = ForEachInFile<Relocation>(
        offset, Value(size) / sizeof(Relocation),
        [&](const Relocation& entry, std::uint64_t i) TOV_PER_ENTRY {
            // Most targets lie in the segment of the one before.
            const std::uint64_t type = TOV_ELF_NATIVE(R_TYPE)(entry.r_info);
            const std::uint64_t into = entry.r_offset - (pWritable != nullptr ? pWritable->p_vaddr : 0);
            if (pWritable == nullptr || into >= pWritable->p_memsz || pWritable->p_memsz - into < kWord) {
                const ElfW(Phdr)* pTarget = SegmentHolding(entry.r_offset, kWord);
                if (pTarget == nullptr)
                    return refuse(kOutside, i);
                if ((pTarget->p_flags & writable) == writable)
                    pWritable = pTarget;
                else if (type != kNoRelocation)
                    return refuse(kReadOnly, i);
            }
            // The loader reads the dynamic section again after relocating.
            if (entry.r_offset + kWord > dynamicStart && entry.r_offset < dynamicEnd)
                return refuse(kIntoDynamic, i);
            // It applies the counted ones as relative without looking at their type, and calls
            // the resolver an IRELATIVE one names.
            if (i < relative && kOwn.relative != 0 && type != kOwn.relative)
                return refuse(kNotRelative, i);
            if constexpr (sizeof(Relocation) == sizeof(ElfW(Rela))) {
                if (type == kOwnTypes.irelative && type != 0 && !InLoaded(entry.r_addend, 1, PF_X))
                    return refuse(kResolver, i);
            } else if (type == kOwnTypes.irelative && type != 0) {
                // Without an addend the resolver's address is the word the relocation writes
                // over (zero past the file's part of its segment), as i386's loader reads it.
                ElfW(Addr) resolver = 0;
                if (!ReadImage(entry.r_offset, &resolver, sizeof resolver))
                    resolver = 0;
                if (!InLoaded(resolver, 1, PF_X))
                    return refuse(kResolver, i);
            }
            symbol = TOV_ELF_NATIVE(R_SYM)(entry.r_info);
            if (symbol >= symbolLimit && symbol != 0)
                return refuse(kPastTable, i);
            // A relocation that reaches thread-local storage takes the block of the module
            // that defines its symbol: the loader divides by that block's alignment, zero in
            // a module without one. Symbol 0 and the symbols that bind here are this module's;
            // a symbol that is no thread-local variable may be found in any library.
            const bool bTls = IsTlsType(type);
            if (bTls && symbol == 0 && !bOwnTls)
                return refuse(kNoTls, i);
            if ((!bSymbolsCounted || bTls) && symbol != 0) {
                ElfW(Sym) named{};
                if (!ReadImage(Value(kSymtab) + symbol * sizeof(ElfW(Sym)), &named, sizeof named))
                    return refuse(kUnread, i);
                if (bTls && TOV_ELF_NATIVE(ST_TYPE)(named.st_info) != STT_TLS)
                    return refuse(kNotTlsSymbol, i);
                if (bTls && !bOwnTls && BindsHere(named))
                    return refuse(kNoTls, i);
                if (!bSymbolsCounted && named.st_name >= Value(kStrsz))
                    return refuse(kNameOutside, i);
                if (!bSymbolsCounted && !ResolverInCode(named))
                    return refuse(named.st_shndx == SHN_UNDEF ? kResolverUndefined : kResolverSymbol, i);
            }
            return Step::kNext;
        });
    return fault == kNone ? bPassed : Fail(RelocationFaultReason(fault, at, symbol, pszTable, pszCount));
}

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
        if (address + kWord > m_Dynamic.p_vaddr && address < m_Dynamic.p_vaddr + m_Dynamic.p_memsz)
            return Stop(Reason::Relocation(i, "DT_RELR", Reason::kWritesDynamic));
        return Step::kNext;
    };
    std::uint64_t offset = 0;
    if (!TableInFile(kRelr, Value(kRelrsz), offset))
        return false;
    if (Value(kRelrsz) % kWord != 0)
        return Fail(Reason::EntryNotWhole("DT_RELRSZ", Value(kRelrsz), kWord));
    return ForEachInFile<ElfW(Addr)>(offset, Value(kRelrsz) / kWord, [&](ElfW(Addr) entry, std::uint64_t i) {
        if ((entry & 1u) == 0) {
            next = entry + kWord;
            return target(entry, i);
        }
        for (unsigned bit = 1; bit < kWord * 8; ++bit) {
            std::uint64_t address = 0;
            if (((entry >> bit) & 1u) == 0)
                continue;
            if (!Add(next, (bit - 1) * kWord, address))
                return Stop(Reason::Relocation(i, "DT_RELR", Reason::kWritesOutside));
            if (target(address, i) == Step::kFail)
                return Step::kFail;
        }
        if (!Add(next, (kWord * 8 - 1) * kWord, next))
            next = std::numeric_limits<std::uint64_t>::max();
        return Step::kNext;
    });
}

bool ElfChecker::CheckCode()
{
    for (const Field function : {kInit, kFini}) {
        if (Has(function) && !InLoaded(Value(function), 1, PF_X))
            return Fail(Reason::EntryNotCode(NameOf(function)));
    }
    // The arrays are filled by relocations, so only where they lie can be checked here.
    for (const FieldPair& array : kArrays) {
        if (Has(array.table) && !InLoaded(Value(array.table), Value(array.companion), 0))
            return Fail(Reason::EntryOutside(NameOf(array.table)));
        if (Has(array.table) && !InReadable(Value(array.table), Value(array.companion)))
            return Fail(Reason::EntryUnreadable(NameOf(array.table)));
    }
    return true;
}

bool ElfChecker::FindEntryPoints()
{
    for (const tvsEntryPoint& entry : g_aEntryPoints) {
        ElfW(Sym) symbol{};
        bool bFound = false;
        if (!LookUp(entry.pszName, symbol, bFound))
            return false;
        if (!bFound || symbol.st_shndx == SHN_UNDEF)
            continue;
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

bool ElfChecker::LookUpGnu(const char* pszName, ElfW(Sym) & symbol, bool& bFound)
{
    const std::uint32_t hash = GnuHash(pszName);
    constexpr std::uint32_t kBits = kWord * 8;
    ElfW(Addr) word = 0;
    const std::uint64_t wordIndex = (hash / kBits) & (m_uGnuBloomSize - 1);
    if (!ReadImage(m_uGnuBloom + wordIndex * kWord, &word, sizeof word))
        return Fail(Reason::kUnreadable);
    const ElfW(Addr) mask =
        (ElfW(Addr){1} << (hash % kBits)) | (ElfW(Addr){1} << ((hash >> m_uGnuBloomShift) % kBits));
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

bool ElfChecker::LookUpSysv(const char* pszName, ElfW(Sym) & symbol, bool& bFound)
{
    const std::uint64_t hash = SysvHash(pszName);
    const std::uint64_t table = Value(kHash);
    Elf_Symndx index = 0;
    if (!ReadImage(table + (kSysvHeaderWords + hash % m_uHashBuckets) * sizeof index, &index, sizeof index))
        return Fail(Reason::kUnreadable);
    // At most one step per chain entry: a damaged chain that loops ends here.
    for (std::uint64_t steps = 0; index != STN_UNDEF; ++steps) {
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

bool ElfChecker::SymbolNamed(std::uint64_t index, const char* pszName, ElfW(Sym) & symbol, bool& bMatch)
{
    bMatch = false;
    if (!ReadImage(Value(kSymtab) + index * sizeof(ElfW(Sym)), &symbol, sizeof symbol))
        return Fail(Reason::EntryOutside("DT_SYMTAB"));
    const std::size_t length = std::strlen(pszName) + 1;
    const std::uint64_t strsz = Value(kStrsz);
    if (symbol.st_name >= strsz || length > strsz - symbol.st_name)
        return true;
    char name[32];
    if (length > sizeof name || !ReadImage(Value(kStrtab) + symbol.st_name, name, length))
        return true;
    bMatch = std::memcmp(name, pszName, length) == 0;
    return true;
}

bool ElfChecker::ResolverInCode(const ElfW(Sym) & symbol) const
{
    // The loader calls the resolver of an indirect function that binds in the module to find
    // the function, at the symbol's value in the module whether or not the module defines it
    // (an undefined one that is local, hidden or protected: the ELF header); no linker writes
    // an indirect function the module does not define, nor an absolute one.
    return TOV_ELF_NATIVE(ST_TYPE)(symbol.st_info) != STT_GNU_IFUNC ||
           (symbol.st_shndx != SHN_UNDEF && symbol.st_shndx != SHN_ABS && InLoaded(symbol.st_value, 1, PF_X));
}

bool ElfChecker::FileSpan(std::uint64_t address, std::uint64_t& offset, std::uint64_t& available) const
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

bool ElfChecker::ReadImage(std::uint64_t address, void* pBuffer, std::size_t size)
{
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
    return FileSpan(address, offset, available) && size <= available && m_Source.Read(offset, pBuffer, size);
}

const ElfW(Phdr) * ElfChecker::SegmentHolding(std::uint64_t address, std::uint64_t size) const
{
    for (const ElfW(Phdr) & segment : m_vecLoads) {
        if (address < segment.p_vaddr)
            break;
        const std::uint64_t into = address - segment.p_vaddr;
        if (into < segment.p_memsz || (into == segment.p_memsz && size == 0))
            return size <= segment.p_memsz - into ? &segment : nullptr;
    }
    return nullptr;
}

bool ElfChecker::InReadable(std::uint64_t address, std::uint64_t size) const
{
    // A writable page can be read wherever this loader runs; one only for code need not be.
    const ElfW(Phdr)* pSegment = SegmentHolding(address, size);
    return pSegment != nullptr && (pSegment->p_flags & (PF_R | PF_W)) != 0;
}

bool ElfChecker::InLoaded(std::uint64_t address, std::uint64_t size, unsigned flags) const
{
    const ElfW(Phdr)* pSegment = SegmentHolding(address, size);
    return pSegment != nullptr && (pSegment->p_flags & flags) == flags;
}

bool ElfChecker::TableInFile(Field table, std::uint64_t size, std::uint64_t& offset)
{
    std::uint64_t available = 0;
    if (!FileSpan(Value(table), offset, available) || size > available)
        return Fail(Reason::EntryOutside(NameOf(table)));
    // The loader reads the table where it mapped it.
    if (!InReadable(Value(table), std::max<std::uint64_t>(size, 1)))
        return Fail(Reason::EntryUnreadable(NameOf(table)));
    return true;
}

} // namespace Platform
} // namespace TOV
