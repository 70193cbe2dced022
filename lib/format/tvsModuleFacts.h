// tvsModuleFacts: what a module file itself says about the run times it was built for (the
// files it needs, the names and versions it imports), read before loading; and the rule that
// holds those facts against its build note and against the host.
#ifndef TOV_FORMAT_TVSMODULEFACTS_H
#define TOV_FORMAT_TVSMODULEFACTS_H

#include <cstdint>
#include <string>

#include <tov/tvsBoundaryKey.h>
#include <tov/tvsBuildKey.h>

#include "format/tvsNoteContents.h"

namespace TOV {

// The bits of tvsModuleFacts::uNeeds: the run-time files a module needs (ELF DT_NEEDED, the
// DLLs a PE module imports).
enum : std::uint32_t {
    tvnLibstdcxx = 1u << 0, // libstdc++.so.*, libstdc++-6.dll
    tvnLibcxx = 1u << 1,    // libc++.so.*, libc++.dll
    tvnLibcxxabi = 1u << 2, // libc++abi.so.*
    tvnMsvcStl = 1u << 3,   // msvcp*.dll
    tvnUnwinder = 1u << 4,  // libgcc_s.so.*, libunwind.so.*, libgcc_s_*.dll, libunwind.dll
    tvnMsvcrt = 1u << 5,    // msvcrt.dll
    tvnUcrt = 1u << 6,      // ucrtbase.dll, api-ms-win-crt-*.dll
    tvnCxxRunTimes = tvnLibstdcxx | tvnLibcxx | tvnMsvcStl
};

struct tvsModuleFacts {
    bool bRead = false;              // the file's dependencies were read
    std::uint32_t uNeeds = 0;        // tvn... bits
    std::string strCxxFile;          // the first C++ run-time file it needs, as the file names it
    std::string strCRunTimeFile;     // the first C run-time DLL it imports, as named
    std::uint32_t uSanitizerFiles = 0;   // tvk...Sanitizer: the sanitizer run times it needs
    std::uint32_t uSanitizerImports = 0; // tvk...Sanitizer: the sanitizer calls it expects the process to have
    bool bOldStringAbi = false;      // imports names of libstdc++'s old std::string (_ZNSs, _ZNKSs)
    bool bNewStringAbi = false;      // imports names of the C++11 std::string (__cxx11)
    bool bDebugContainers = false;   // imports names of libstdc++'s debug containers (__gnu_debug)
    // Signs of an unwinder of its own, should it need no unwinder's file: an ELF module that
    // imports _dl_find_object or dl_iterate_phdr (as libgcc's linked-in unwinder does to find
    // frame tables); any mingw DLL (libgcc is linked in unless libgcc_s_*.dll is imported).
    bool bOwnUnwinderSigns = false;
    // The newest version names of libstdc++ it needs (or, read from a libstdc++, it defines):
    // 1 for GLIBCXX_3.4, N + 2 for GLIBCXX_3.4.N; 0 none. The same for CXXABI_1.3.
    std::uint32_t uGlibcxx = 0;
    std::uint32_t uCxxabi = 0;
};

// Adds what a needed file's name (DT_NEEDED, an imported DLL) says.
void AddNeededFile(tvsModuleFacts& facts, const char* pszName);
// Adds what one name of the module's dynamic string table says (an imported symbol, a version
// it needs). Takes the name's length so that the table need not be copied.
void AddDynamicName(tvsModuleFacts& facts, const char* pszName, std::size_t length);
// The parts of a mangled name that show the C++11 string and the debug containers.
constexpr char kNewStringPart[] = "__cxx11";
constexpr char kDebugPart[] = "__gnu_debug";
// What the starts of the names of a whole dynamic string table of size bytes say (names ending
// with a zero; a last one without its zero ends at the table's end): AddDynamicName but for the
// two parts above, which a reader of a whole table looks for in it at once.
void AddDynamicStarts(tvsModuleFacts& facts, const char* pData, std::size_t size);

// What the host's process is: its build key and boundary fields, the sanitizer run times it
// has, whether its unwinding lets a module's own run time throw into it, and the newest
// versions of its libstdc++ (0 when unknown).
struct tvsHostFacts {
    tvsBuildKey Key{};
    tvsBoundaryKey Boundary{};
    std::uint32_t uSanitizers = 0;
    std::uint32_t uGlibcxx = 0; // as in tvsModuleFacts
    std::uint32_t uCxxabi = 0;
};

// The rule that holds a module's note and its file against each other and against the host,
// after the note alone fitted (NoteFitsHost). false with the reason when:
// - the module needs a sanitizer run time that must be in the process first, and the host
//   has none (AddressSanitizer, ThreadSanitizer, MemorySanitizer; UndefinedBehaviorSanitizer
//   only when the module expects its run time from the process);
// - the note and the file disagree (a key of libstdc++ on a file that needs libc++.so.1, the new
//   string ABI on a file that imports only the old one, normal containers on a file that
//   imports the debug ones, a C run time the file does not import), naming both;
// - without a note, the file alone shows one of those against the host;
// - the file needs versions of libstdc++ newer than the host's;
// - bPlugin and the module carries its own C++ run time or unwinder where the host unwinds with
//   DWARF tables, unless bStaticRunTimes.
// Facts not read (bRead false) are judged by the note alone.
bool FactsFitHost(const tvsNoteContents& note, const tvsModuleFacts& facts, const tvsHostFacts& host,
                  bool bPlugin, bool bStaticRunTimes, std::string& strReason);

} // namespace TOV

#endif
