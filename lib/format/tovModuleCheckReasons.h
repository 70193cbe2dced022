// The reasons the checks of module files give for a refusal, every text in one place, and the
// refusal they make of one.
#ifndef TOV_FORMAT_TOVMODULECHECKREASONS_H
#define TOV_FORMAT_TOVMODULECHECKREASONS_H

#include <cstdint>
#include <string>

#include "format/tovCheckedModule.h"

namespace TOV {
namespace Platform {

// A refusal with its reason.
inline ModuleInspection Refusal(std::string strReason)
{
    // Only the reason is filled in. PeReader::Inspect sets bLoadable as its last step, so a
    // refusal leaves that flag at its default and drops whatever the checks had gathered before
    // they failed.
    ModuleInspection result;
    result.strReason = std::move(strReason);
    return result;
}

namespace Reason {

// ---- Every format -------------------------------------------------------------------------

// The one wording of a value that a note or a file gives and this host does not know: "an
// unknown string ABI (7)". Damage (a note that cannot be read as a note) is worded apart.
inline std::string UnknownValue(const char* pszWhat, std::uint64_t uValue)
{
    // The std::string has to come first: two char pointers cannot be added, and every + after it
    // then appends to a string.
    return std::string("an unknown ") + pszWhat + " (" + std::to_string(uValue) + ")";
}

// Texts without a variable part are constant arrays, which serve both as const char* and as
// std::string. Each source file that includes them gets its own copy, so compare them by content,
// not by address.
constexpr char kEmptyFile[] = "an empty file";
constexpr char kNotRegular[] = "not a regular file";
constexpr char kFolder[] = "a folder, not a file";
constexpr char kUnreadable[] = "the file could not be read";

// PeReader gives this where a part does not fit in the file: a section of 0x200 bytes at 0x400 in
// a file of 0x500 bytes is refused, since 0x200 is more than the 0x100 bytes left.
inline std::string Truncated(const std::string& strWhat)
{
    return "truncated: " + strWhat + " ends past the end of the file";
}
// pszKind: "segment" or "section".
inline std::string NotesTooLarge(const char* pszKind, std::uint64_t size, std::uint64_t maximum)
{
    // The size is what the file claims. PeReader refuses it before making a buffer, so a huge
    // claim costs no memory; a size equal to the maximum passes.
    return std::string("a note ") + pszKind + " of " + std::to_string(size) + " bytes; notes take at most " +
           std::to_string(maximum);
}

// ---- What a file shows of its run times, against its note and the host ---------------------

// "the note says libstdc++; the file needs libc++.so.1": a note that the file contradicts.
inline std::string NoteContradicted(const std::string& strNote, const std::string& strFile)
{
    // strFile is a predicate without a subject, as Needs and Imports return it, because "the file
    // " is put before it here.
    return "the note says " + strNote + "; the file " + strFile;
}
// "the file needs libc++.so.1; this host uses libstdc++", for a module without a note.
inline std::string FileDiffers(const std::string& strFile, const std::string& strHost)
{
    // Takes the same kind of predicate as NoteContradicted, while strHost is a bare name that
    // follows "uses".
    return "no build note, and the file " + strFile + "; this host uses " + strHost;
}
// Returns only the predicate, so that one text fits both NoteContradicted and FileDiffers.
inline std::string Needs(const std::string& strFile)
{
    return "needs " + strFile;
}
constexpr char kImportsOldStringAbi[] =
    "imports the names of the old string ABI (_ZNSs...) and none of the new one (__cxx11)";
// The debug containers have another layout than the plain ones, so an object passed between the
// two kinds would be misread.
constexpr char kImportsDebugContainers[] = "imports libstdc++'s debug containers (__gnu_debug names)";
inline std::string Imports(const std::string& strFile)
{
    return "imports " + strFile;
}
// The sanitizer run time of pszName that the process lacks; pszWhy says what that breaks.
inline std::string SanitizerMissing(const std::string& strName, const char* pszWhy)
{
    // pszWhy is a relative clause, such as the four constants below, set between a comma and a
    // semicolon; it needs no punctuation of its own.
    return "built with " + strName + ", " + pszWhy + "; this host runs without it";
}
constexpr char kAddressSanitizerWhy[] = "whose run time must come first in the process";
constexpr char kThreadSanitizerWhy[] = "whose run time cannot be loaded into a running process";
// Code built without MemorySanitizer does not record which memory it initializes, so its results
// would be reported as uninitialized.
constexpr char kMemorySanitizerWhy[] = "which needs every module of the process built with it";
constexpr char kUndefinedSanitizerWhy[] = "whose run time it expects from the process";
// pszLibrary "libstdc++", strVersion "GLIBCXX_3.4.32".
inline std::string VersionTooNew(const std::string& strVersion, const std::string& strNewest)
{
    return "the file needs " + strVersion + "; this host's libstdc++ provides up to " + strNewest;
}
// A module that carries its own C++ run time or unwinder, in a host that unwinds with DWARF
// tables; strWhat: "C++ run time", "unwinder" or both.
inline std::string StaticRunTime(const std::string& strWhat)
{
    return "it carries its own " + strWhat +
           ", linked in statically: an exception or a standard-library object that crosses between it "
           "and this host meets two copies of it, which can abort the host (a host may allow static "
           "run times)";
}

// ---- ELF ----------------------------------------------------------------------------------

constexpr char kNotElf[] = "not an ELF file";
constexpr char kUnknownVersion[] = "a damaged ELF header: unknown version";
constexpr char kNoProgramHeaders[] = "no program headers";
constexpr char kTwoDynamicSections[] = "more than one dynamic section";
constexpr char kNoLoadableSegment[] = "no loadable segment";
constexpr char kNoDynamicSection[] = "no dynamic section";
constexpr char kDynamicOutside[] = "the dynamic section lies outside the loaded segments";
// The dynamic loader of glibc, on most machines, relocates addresses in this section in place; a
// write to a read-only page would crash the host.
constexpr char kDynamicReadOnly[] = "the dynamic section lies in a read-only segment";
constexpr char kDynamicUnreadable[] = "the dynamic section lies in a segment that cannot be read";
constexpr char kHeadersUnreadable[] = "the program headers lie in a segment that cannot be read";
constexpr char kHeadersElsewhere[] =
    "the segment PT_PHDR does not lie where the program headers are loaded";
constexpr char kRelroOutside[] = "the range made read-only after relocation lies outside the loaded segments";
// The section ends with a DT_NULL entry, not with a count; a loader that finds none would walk on
// past it.
constexpr char kDynamicEndless[] = "the dynamic section has no end";
constexpr char kExecutable[] = "an executable program, not a library";
constexpr char kNoStringTable[] = "the dynamic section names no string table";
constexpr char kNoSymbolTable[] = "the dynamic section names no symbol table";
// Names are read up to their null byte. With a null as the table's last byte, any name that starts
// inside the table also ends inside it.
constexpr char kStringsUnended[] = "the string table does not end with a null byte";
constexpr char kPltRelKind[] = "the dynamic entry DT_PLTREL names no relocation format of this machine";
constexpr char kVersionFileNotNeeded[] =
    "the version table DT_VERNEED names a file that no DT_NEEDED entry names";

inline std::string DamagedHeader(const std::string& strWhat)
{
    return "a damaged ELF header: " + strWhat;
}
inline std::string BuiltFor(const std::string& strFile, const std::string& strProcess)
{
    return "built for " + strFile + ", this process is " + strProcess;
}
inline std::string NotSharedLibrary(const std::string& strKind)
{
    return "not a shared library: " + strKind;
}
// pszWhat is appended without a separator, so it must begin with its own space; the same holds for
// Entry and Relocation.
inline std::string Segment(std::uint64_t index, const char* pszWhat)
{
    return "segment " + std::to_string(index) + pszWhat;
}
inline std::string Entry(const char* pszTag, const char* pszWhat)
{
    return std::string("the dynamic entry ") + pszTag + pszWhat;
}
inline std::string EntryTwice(const char* pszTag)
{
    return Entry(pszTag, " appears more than once");
}
// Entry already returns a string, so the second tag can be appended to it directly.
inline std::string EntryWithout(const char* pszTag, const char* pszOther)
{
    return Entry(pszTag, " comes without ") + pszOther;
}
inline std::string EntrySize(const char* pszTag, std::uint64_t value, std::uint64_t expected)
{
    return Entry(pszTag, " is ") + std::to_string(value) + ", expected " + std::to_string(expected);
}
// For example, a DT_RELASZ of 50 with 24-byte entries leaves 2 bytes over after two entries and
// reads "is 50, not a whole number of 24-byte entries".
inline std::string EntryNotWhole(const char* pszTag, std::uint64_t value, std::uint64_t entrySize)
{
    return Entry(pszTag, " is ") + std::to_string(value) + ", not a whole number of " +
           std::to_string(entrySize) + "-byte entries";
}
inline std::string EntryOutside(const char* pszTag)
{
    return Entry(pszTag, " points outside the loaded segments");
}
inline std::string EntryUnreadable(const char* pszTag)
{
    return Entry(pszTag, " points into a segment that cannot be read");
}
inline std::string EntryOutsideStrings(const char* pszTag)
{
    return Entry(pszTag, " lies outside the string table");
}
inline std::string EntryNotCode(const char* pszTag)
{
    return Entry(pszTag, " does not lie in the module's code");
}
inline std::string HashDamaged(const char* pszTag)
{
    return std::string("the symbol hash table ") + pszTag + " is damaged";
}
inline std::string VersionsDamaged(const char* pszTag)
{
    return std::string("the version table ") + pszTag + " is damaged";
}
inline std::string SymbolNameOutside(std::uint64_t symbol)
{
    return "the name of symbol " + std::to_string(symbol) + " lies outside the string table";
}
inline std::string SymbolVersionUndefined(std::uint64_t symbol, unsigned version)
{
    return "symbol " + std::to_string(symbol) + " has version " + std::to_string(version) +
           ", which no version record defines";
}
// pszWhat follows "relocation N of TABLE".
inline std::string Relocation(std::uint64_t index, const char* pszTable, const std::string& strWhat)
{
    // With index 3, table "DT_RELA" and kWritesReadOnly this gives "relocation 3 of DT_RELA writes
    // into a read-only segment".
    return "relocation " + std::to_string(index) + " of " + pszTable + strWhat;
}
constexpr char kWritesOutside[] = " writes outside the loaded segments";
constexpr char kWritesReadOnly[] = " writes into a read-only segment";
constexpr char kWritesDynamic[] = " writes into the dynamic section";
// The loader calls a resolver while it relocates the module, so a wrong address would be executed
// before any entry point is called.
constexpr char kResolverOutside[] = " names a resolver outside the module's code";
constexpr char kNoOwnTls[] = " reaches thread-local storage the module does not have";
inline std::string NotTlsSymbol(std::uint64_t symbol)
{
    return " reaches thread-local storage through symbol " + std::to_string(symbol) +
           ", which is no thread-local variable";
}
// Unlike NotTlsSymbol, this is a whole sentence with no leading space, and is not meant to follow
// Relocation's prefix.
inline std::string SymbolResolverOutside(std::uint64_t symbol)
{
    return "symbol " + std::to_string(symbol) +
           " is an indirect function whose resolver lies outside the module's code";
}
inline std::string SymbolResolverUndefined(std::uint64_t symbol)
{
    return "symbol " + std::to_string(symbol) + " is an indirect function the module does not define";
}
// Loaders may apply the first relocations, as many as the count says, as relative without looking
// at their type, so one of another kind among them would be applied wrongly.
inline std::string NotRelative(const char* pszCount)
{
    return std::string(" is not relative, though ") + pszCount + " counts it";
}
inline std::string SymbolPastTable(std::uint64_t symbol)
{
    return " names symbol " + std::to_string(symbol) + ", past the end of the symbol table";
}
inline std::string EntryPointNotCode(const char* pszName)
{
    return std::string(pszName) + " does not lie in the module's code";
}

// ---- PE -----------------------------------------------------------------------------------

constexpr char kNoImage[] = "no image";
// Also the answer for a file shorter than the 64-byte DOS header, since the read then fails before
// the signature is compared.
constexpr char kNoMzHeader[] = "not a Windows module (no MZ header)";
constexpr char kNoPeHeader[] = "not a Windows module (no PE header)";
// PeReader asks for both the executable-image and the DLL flag; either one missing leads here.
constexpr char kNotDll[] = "not a DLL";
// The end is computed in 64 bits, so it cannot wrap: a section at 0x3000 of 0x1500 bytes ends at
// 0x4500 and is refused in an image of 0x4000.
constexpr char kSectionOutsideImage[] = "damaged: a section lies outside the image";
constexpr char kExportsOutside[] = "damaged: the export directory lies outside the file";
// Also covers a name count above a quarter of the file size, as each name takes a 4-byte address.
// A 4096-byte file may claim at most 1024 names; a larger claim is refused before the arrays are
// sized by it.
constexpr char kExportNamesOutside[] = "damaged: the export names lie outside the file";
constexpr char kExportNameOutside[] = "damaged: an export name lies outside the file";

// The machine named is the one the check wanted, not the one the file was built for.
inline std::string OtherMachine(const char* pszMachine)
{
    return std::string("built for another machine than ") + pszMachine;
}
inline std::string NotOwnClass(const char* pszClass)
{
    return std::string("not ") + pszClass + ", the class of this process";
}
// An ordinal not below the number of functions also ends here, because it would index past the
// address table.
inline std::string ExportAddressOutside(const char* pszName)
{
    return std::string("damaged: the address of ") + pszName + " lies outside the file";
}
// An address inside the export directory itself refers to a forwarder text, not to code. With the
// directory at 0x2000 and 0x100 bytes long, 0x2080 is forwarded and 0x2100 is not. PeReader tests
// this before ExportNotCode, so that a forwarder gets the more exact reason.
inline std::string ExportForwarded(const char* pszName)
{
    return std::string(pszName) + " is forwarded to another module";
}
inline std::string ExportNotCode(const char* pszName)
{
    return std::string(pszName) + " does not lie in executable code";
}

// ---- The signature block at the file's end ------------------------------------------------

inline std::string DamagedSignature(const std::string& strWhy)
{
    return "damaged signature block: " + strWhy;
}
constexpr char kTwoSignatures[] = "two signature blocks: a module carries one signature";
// A signed file that changed between its check and the loading.
constexpr char kChangedSinceCheck[] = "the file was written to between its signature check and its loading";

} // namespace Reason
} // namespace Platform
} // namespace TOV

#endif
