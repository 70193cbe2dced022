// ElfDependencyReader: the bounded reading of a shared object's needed files and imported names.
#include "format/tovElfDependencies.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "tvcInlineVector.h"

namespace TOV {
namespace Platform {

namespace {

constexpr unsigned char kOwnClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kOwnByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
// Tables are read in pieces of this many entries.
constexpr std::size_t kPiece = 64;
// The string tables read without a heap block.
constexpr std::size_t kSmallStrings = 16384;

// The reasons, each the rule it breaks.
constexpr char kNoElf[] = "not an ELF file of this process's class and byte order";
constexpr char kHeadersOutside[] = "the program headers lie outside the file";
constexpr char kDynamicOutside[] = "the dynamic section lies outside the file";
constexpr char kNoStrings[] = "the dynamic section names no string table";
constexpr char kStringsOutside[] = "the dynamic string table lies outside the file-backed part of the loaded segments";
constexpr char kStringsTooLarge[] = "the dynamic string table is larger than any module's";
constexpr char kNeededOutside[] = "a DT_NEEDED entry lies outside the dynamic string table";
constexpr char kUnreadable[] = "the file could not be read";

bool Fail(std::string& strReason, const char* pszReason)
{
    strReason = pszReason;
    return false;
}

// [offset, offset + size) inside a file of fileSize bytes, without overflow.
bool InFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

} // namespace

bool ElfDependencyReader::Read(tvsModuleFacts& facts, std::string& strReason)
{
    const std::uint64_t fileSize = m_Source.Size();
    ElfW(Ehdr) header{};
    if (!m_Source.Read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != kOwnClass || header.e_ident[EI_DATA] != kOwnByteOrder ||
        header.e_phentsize != sizeof(ElfW(Phdr)))
        return Fail(strReason, kNoElf);
    if (!InFile(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)), fileSize))
        return Fail(strReason, kHeadersOutside);

    // The loaded segments and the first dynamic segment, as the loader takes them.
    tvcInlineVector<ElfW(Phdr), 8> vecLoads;
    ElfW(Phdr) dynamic{};
    bool bDynamic = false;
    ElfW(Phdr) piece[kPiece];
    for (std::size_t first = 0; first < header.e_phnum; first += kPiece) {
        const std::size_t n = std::min<std::size_t>(kPiece, header.e_phnum - first);
        if (!m_Source.Read(header.e_phoff + first * sizeof(ElfW(Phdr)), piece, n * sizeof(ElfW(Phdr))))
            return Fail(strReason, kUnreadable);
        for (std::size_t i = 0; i < n; ++i) {
            if (piece[i].p_type == PT_LOAD)
                vecLoads.push_back(piece[i]);
            else if (piece[i].p_type == PT_DYNAMIC && !bDynamic) {
                dynamic = piece[i];
                bDynamic = true;
            }
        }
    }
    // A module without a dynamic section needs nothing: its facts are empty.
    if (!bDynamic) {
        facts.bRead = true;
        return true;
    }
    if (!InFile(dynamic.p_offset, dynamic.p_filesz, fileSize))
        return Fail(strReason, kDynamicOutside);

    tvcInlineVector<std::uint64_t, 16> vecNeeded;
    std::uint64_t strtab = 0;
    std::uint64_t strsz = 0;
    bool bStrtab = false;
    bool bStrsz = false;
    bool bEnd = false;
    ElfW(Dyn) entries[kPiece];
    const std::uint64_t count = dynamic.p_filesz / sizeof(ElfW(Dyn));
    for (std::uint64_t first = 0; first < count && !bEnd; first += kPiece) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, count - first));
        if (!m_Source.Read(dynamic.p_offset + first * sizeof(ElfW(Dyn)), entries, n * sizeof(ElfW(Dyn))))
            return Fail(strReason, kUnreadable);
        for (std::size_t i = 0; i < n && !bEnd; ++i) {
            switch (entries[i].d_tag) {
            case DT_NULL:
                bEnd = true;
                break;
            case DT_NEEDED:
                vecNeeded.push_back(entries[i].d_un.d_val);
                break;
            case DT_STRTAB:
                // The loader keeps the last value of a tag; ElfChecker refuses a tag twice.
                strtab = entries[i].d_un.d_ptr;
                bStrtab = true;
                break;
            case DT_STRSZ:
                strsz = entries[i].d_un.d_val;
                bStrsz = true;
                break;
            default:
                break;
            }
        }
    }
    if (!bStrtab || !bStrsz || strsz == 0) {
        if (!vecNeeded.empty())
            return Fail(strReason, kNoStrings);
        facts.bRead = true;
        return true;
    }
    if (strsz > kMaxStrings)
        return Fail(strReason, kStringsTooLarge);

    // The string table, inside the file-backed part of one loaded segment.
    std::uint64_t offset = 0;
    bool bFound = false;
    for (const ElfW(Phdr)& load : vecLoads) {
        if (strtab >= load.p_vaddr && strtab - load.p_vaddr <= load.p_filesz &&
            strsz <= load.p_filesz - (strtab - load.p_vaddr) && InFile(load.p_offset, load.p_filesz, fileSize)) {
            offset = load.p_offset + (strtab - load.p_vaddr);
            bFound = true;
            break;
        }
    }
    if (!bFound)
        return Fail(strReason, kStringsOutside);
    const auto size = static_cast<std::size_t>(strsz);
    char aSmall[kSmallStrings];
    std::unique_ptr<char[]> pLarge;
    char* pStrings = aSmall;
    if (size > sizeof aSmall) {
        pLarge.reset(new char[size]);
        pStrings = pLarge.get();
    }
    if (pStrings == nullptr || !m_Source.Read(offset, pStrings, size))
        return Fail(strReason, kUnreadable);

    tvsModuleFacts read = facts;
    for (const std::uint64_t needed : vecNeeded) {
        if (needed >= strsz)
            return Fail(strReason, kNeededOutside);
        // A name without its zero before the table's end is cut there.
        const char* pName = pStrings + needed;
        const void* pZero = std::memchr(pName, '\0', size - static_cast<std::size_t>(needed));
        if (pZero != nullptr)
            AddNeededFile(read, pName);
        else
            AddNeededFile(read, std::string(pName, size - static_cast<std::size_t>(needed)).c_str());
    }
    // The parts of the mangled names, in the whole table at once (glibc's memmem).
    read.bNewStringAbi = memmem(pStrings, size, kNewStringPart, sizeof kNewStringPart - 1) != nullptr;
    read.bDebugContainers = memmem(pStrings, size, kDebugPart, sizeof kDebugPart - 1) != nullptr;
    AddDynamicStarts(read, pStrings, size);
    read.bRead = true;
    facts = std::move(read);
    return true;
}

} // namespace Platform
} // namespace TOV
