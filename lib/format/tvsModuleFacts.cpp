// tvsModuleFacts: the names a module's file needs and imports, in facts; and the rule that holds
// them against the module's note and the host.
#include "format/tvsModuleFacts.h"

#include <cstring>

#include "format/tovBuildKeyNames.h"
#include "format/tovModuleCheckReasons.h"

namespace TOV {

namespace {

namespace R = Platform::Reason;

bool StartsWith(const char* pszName, std::size_t length, const char* pszStart)
{
    const std::size_t n = std::strlen(pszStart);
    return length >= n && std::memcmp(pszName, pszStart, n) == 0;
}

// The parts of mangled names that show the string ABI and the debug containers, looked for in
// a whole table at once (or in one name).
bool Contains(const char* pszName, std::size_t length, const char* pszPart)
{
    const std::size_t n = std::strlen(pszPart);
    for (std::size_t i = 0; n <= length && i <= length - n; ++i) {
        if (pszName[i] == pszPart[0] && std::memcmp(pszName + i, pszPart, n) == 0)
            return true;
    }
    return false;
}

// What a name's start says: the old string's members, the sanitizers' calls, the versions of
// libstdc++, a linked-in unwinder's look-up of frames.
void MarkStart(tvsModuleFacts& facts, const char* pszName, std::size_t length);

// Whether pszName starts with pszStart (lower case), ignoring case: Windows names are compared
// without it.
bool StartsWithNoCase(const char* pszName, const char* pszStart)
{
    for (; *pszStart != '\0'; ++pszName, ++pszStart) {
        const char c = *pszName >= 'A' && *pszName <= 'Z' ? static_cast<char>(*pszName - 'A' + 'a') : *pszName;
        if (c != *pszStart)
            return false;
    }
    return true;
}

// A version of pszBase ("GLIBCXX_3.4"): 1 for the base itself, N + 2 for "BASE.N"; 0 when the
// name is no version of it.
std::uint32_t VersionOf(const char* pszName, std::size_t length, const char* pszBase)
{
    const std::size_t n = std::strlen(pszBase);
    if (length < n || length > n + 7 || std::memcmp(pszName, pszBase, n) != 0)
        return 0;
    if (length == n)
        return 1;
    if (pszName[n] != '.' || length == n + 1)
        return 0;
    std::uint32_t u = 0;
    for (std::size_t i = n + 1; i < length; ++i) {
        if (pszName[i] < '0' || pszName[i] > '9')
            return 0;
        u = u * 10 + static_cast<std::uint32_t>(pszName[i] - '0');
    }
    return u + 2;
}

struct NeededFile {
    const char* pszStart; // the start of the file's name, lower case
    std::uint32_t uNeeds;
    std::uint32_t uSanitizer;
};
// clang-format off
constexpr NeededFile kNeededFiles[] = {
    {"libstdc++.so", tvnLibstdcxx, 0}, {"libstdc++-", tvnLibstdcxx, 0}, {"libc++.so", tvnLibcxx, 0},
    {"libc++.dll", tvnLibcxx, 0}, {"libc++abi.so", tvnLibcxxabi, 0}, {"msvcp", tvnMsvcStl, 0},
    {"libgcc_s", tvnUnwinder, 0}, {"libunwind", tvnUnwinder, 0}, {"msvcrt.dll", tvnMsvcrt, 0},
    {"ucrtbase", tvnUcrt, 0}, {"api-ms-win-crt-", tvnUcrt, 0},
    {"libasan.so", 0, tvkAddressSanitizer}, {"libclang_rt.asan", 0, tvkAddressSanitizer},
    {"libtsan.so", 0, tvkThreadSanitizer}, {"libclang_rt.tsan", 0, tvkThreadSanitizer},
    {"libclang_rt.msan", 0, tvkMemorySanitizer},
    {"libubsan.so", 0, tvkUndefinedSanitizer}, {"libclang_rt.ubsan", 0, tvkUndefinedSanitizer},
};
// clang-format on

struct SanitizerCall {
    const char* pszStart;
    std::uint32_t uSanitizer;
};
constexpr SanitizerCall kSanitizerCalls[] = {{"__asan_", tvkAddressSanitizer},
                                             {"__tsan_", tvkThreadSanitizer},
                                             {"__msan_", tvkMemorySanitizer},
                                             {"__ubsan_", tvkUndefinedSanitizer}};

struct SanitizerRule {
    std::uint32_t uSanitizer;
    const char* pszWhy;
};
constexpr SanitizerRule kSanitizerRules[] = {{tvkAddressSanitizer, R::kAddressSanitizerWhy},
                                             {tvkThreadSanitizer, R::kThreadSanitizerWhy},
                                             {tvkMemorySanitizer, R::kMemorySanitizerWhy}};

std::string Version(const char* pszBase, std::uint32_t uVersion)
{
    return uVersion == 1 ? std::string(pszBase) : pszBase + ("." + std::to_string(uVersion - 2));
}

bool Refuse(std::string& strReason, std::string strText)
{
    strReason = std::move(strText);
    return false;
}

// The sanitizers: a run time that must be in the process before the module comes.
bool SanitizersFit(const tvsNoteContents& note, const tvsModuleFacts& facts, const tvsHostFacts& host,
                   std::string& strReason)
{
    const std::uint32_t uNoted = note.bFound && note.bHasBoundary ? note.Boundary.uSanitizers : 0;
    const std::uint32_t uModule = uNoted | facts.uSanitizerFiles | facts.uSanitizerImports;
    for (const SanitizerRule& rule : kSanitizerRules) {
        if ((uModule & rule.uSanitizer) != 0 && (host.uSanitizers & rule.uSanitizer) == 0)
            return Refuse(strReason, R::SanitizerMissing(SanitizerNames(rule.uSanitizer), rule.pszWhy));
    }
    // UndefinedBehaviorSanitizer's own run time (GCC's libubsan) loads late without harm; calls
    // of it without the run time among the needed files expect the process to have it.
    if ((facts.uSanitizerImports & tvkUndefinedSanitizer) != 0 &&
        (facts.uSanitizerFiles & tvkUndefinedSanitizer) == 0 && (host.uSanitizers & tvkUndefinedSanitizer) == 0)
        return Refuse(strReason,
                      R::SanitizerMissing(SanitizerNames(tvkUndefinedSanitizer), R::kUndefinedSanitizerWhy));
    if ((uNoted & ~tvkKnownSanitizers) != 0)
        return Refuse(strReason, "built with " + SanitizerNames(uNoted & ~tvkKnownSanitizers));
    return true;
}

// The C++ run time the file needs, as a key's value; tvkOtherCxxRunTime when it needs none.
std::uint32_t FileCxxRunTime(const tvsModuleFacts& facts)
{
    return (facts.uNeeds & tvnLibstdcxx) != 0 ? tvkLibstdcxx
           : (facts.uNeeds & tvnLibcxx) != 0  ? tvkLibcxx
           : (facts.uNeeds & tvnMsvcStl) != 0 ? tvkMsvcStl
                                              : tvkOtherCxxRunTime;
}

// The C run time the file imports (PE), as a key's value; tvkOtherCRunTime when it shows none.
std::uint32_t FileCRunTime(const tvsModuleFacts& facts)
{
    return (facts.uNeeds & tvnUcrt) != 0 ? tvkUcrt : (facts.uNeeds & tvnMsvcrt) != 0 ? tvkMsvcrt : tvkOtherCRunTime;
}

// What the file shows of the run times and the string and container layouts, against the note
// when there is one (both named), else against the host.
bool RunTimesFit(const tvsNoteContents& note, const tvsModuleFacts& facts, const tvsHostFacts& host,
                 std::string& strReason)
{
    const bool bNote = note.bFound && note.Key.uFormat <= kNoteFormat;
    const tvsBuildKey& said = bNote ? note.Key : host.Key;
    const auto differs = [&](const std::string& strSaid, const std::string& strFile) {
        return Refuse(strReason, bNote ? R::NoteContradicted(strSaid, strFile) : R::FileDiffers(strFile, strSaid));
    };
    const std::uint32_t uFileCxx = FileCxxRunTime(facts);
    if (uFileCxx != tvkOtherCxxRunTime && uFileCxx != said.uCxxRunTime)
        return differs(CxxRunTimeName(said.uCxxRunTime), R::Needs(facts.strCxxFile));
    const std::uint32_t uFileC = FileCRunTime(facts);
    if (uFileC != tvkOtherCRunTime && uFileC != said.uCRunTime)
        return differs(CRunTimeName(said.uCRunTime), R::Imports(facts.strCRunTimeFile));
    if (said.uCxxRunTime != tvkLibstdcxx || (uFileCxx != tvkLibstdcxx && uFileCxx != tvkOtherCxxRunTime))
        return true;
    if (said.uStringAbi == 1 && facts.bOldStringAbi && !facts.bNewStringAbi)
        return differs("libstdc++ with " + StringAbiName(said), R::kImportsOldStringAbi);
    if (said.uDebugLayout == 0 && facts.bDebugContainers)
        return differs(DebugName(said), R::kImportsDebugContainers);
    return true;
}

// The versions of libstdc++ the file needs, against those of the host's (when known).
bool VersionsFit(const tvsModuleFacts& facts, const tvsHostFacts& host, std::string& strReason)
{
    if (host.uGlibcxx != 0 && facts.uGlibcxx > host.uGlibcxx)
        return Refuse(strReason, R::VersionTooNew(Version("GLIBCXX_3.4", facts.uGlibcxx),
                                                  Version("GLIBCXX_3.4", host.uGlibcxx)));
    if (host.uCxxabi != 0 && facts.uCxxabi > host.uCxxabi)
        return Refuse(strReason, R::VersionTooNew(Version("CXXABI_1.3", facts.uCxxabi),
                                                  Version("CXXABI_1.3", host.uCxxabi)));
    return true;
}

// A run time linked into the module: the file needs none of the shared ones, or the note says so.
bool StaticRunTimesFit(const tvsNoteContents& note, const tvsModuleFacts& facts, const tvsHostFacts& host,
                       std::string& strReason)
{
    // With SEH, unwinding goes through the system's tables, which every copy of a run time
    // reads: 64-bit Windows modules carry their own copy by design.
    if (host.Key.uUnwinding != tvkDwarf)
        return true;
    const std::uint32_t uNoted = note.bFound && note.bHasBoundary ? note.Boundary.uStaticRunTimes : 0;
    const bool bCxx = (uNoted & tvkStaticCxxRunTime) != 0 || (facts.bRead && (facts.uNeeds & tvnCxxRunTimes) == 0);
    const bool bUnwinder = (uNoted & tvkStaticUnwinder) != 0 ||
                           (facts.bRead && (facts.uNeeds & tvnUnwinder) == 0 && (facts.bOwnUnwinderSigns || bCxx));
    if (!bCxx && !bUnwinder)
        return true;
    return Refuse(strReason, R::StaticRunTime(bCxx && bUnwinder ? "C++ run time and unwinder"
                                              : bCxx            ? "C++ run time"
                                                                : "unwinder"));
}

} // namespace

void AddNeededFile(tvsModuleFacts& facts, const char* pszName)
{
    for (const NeededFile& file : kNeededFiles) {
        if (!StartsWithNoCase(pszName, file.pszStart))
            continue;
        if ((file.uNeeds & tvnCxxRunTimes) != 0 && (facts.uNeeds & tvnCxxRunTimes) == 0)
            facts.strCxxFile = pszName;
        if ((file.uNeeds & (tvnMsvcrt | tvnUcrt)) != 0 && (facts.uNeeds & (tvnMsvcrt | tvnUcrt)) == 0)
            facts.strCRunTimeFile = pszName;
        facts.uNeeds |= file.uNeeds;
        facts.uSanitizerFiles |= file.uSanitizer;
        return;
    }
}

void AddDynamicName(tvsModuleFacts& facts, const char* pszName, std::size_t length)
{
    facts.bNewStringAbi = facts.bNewStringAbi || Contains(pszName, length, kNewStringPart);
    facts.bDebugContainers = facts.bDebugContainers || Contains(pszName, length, kDebugPart);
    MarkStart(facts, pszName, length);
}

void AddDynamicStarts(tvsModuleFacts& facts, const char* pData, std::size_t size)
{
    for (std::size_t at = 0; at < size;) {
        const void* pZero = std::memchr(pData + at, '\0', size - at);
        const std::size_t length =
            pZero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(pZero) - (pData + at)) : size - at;
        MarkStart(facts, pData + at, length);
        at += length + 1;
    }
}

namespace {

void MarkStart(tvsModuleFacts& facts, const char* pszName, std::size_t length)
{
    if (length < 4)
        return;
    if (pszName[0] == '_' && pszName[1] == 'Z') {
        if (StartsWith(pszName, length, "_ZNSs") || StartsWith(pszName, length, "_ZNKSs"))
            facts.bOldStringAbi = true;
        return;
    }
    if (pszName[0] == '_' && pszName[1] == '_') {
        for (const SanitizerCall& call : kSanitizerCalls) {
            if (StartsWith(pszName, length, call.pszStart))
                facts.uSanitizerImports |= call.uSanitizer;
        }
        return;
    }
    if (pszName[0] == 'G') {
        const std::uint32_t u = VersionOf(pszName, length, "GLIBCXX_3.4");
        facts.uGlibcxx = u > facts.uGlibcxx ? u : facts.uGlibcxx;
        return;
    }
    if (pszName[0] == 'C') {
        const std::uint32_t u = VersionOf(pszName, length, "CXXABI_1.3");
        facts.uCxxabi = u > facts.uCxxabi ? u : facts.uCxxabi;
        return;
    }
    // How a linked-in unwinder finds the frame tables of the modules (glibc 2.35 and later,
    // and before).
    if ((length == 15 && std::memcmp(pszName, "_dl_find_object", 15) == 0) ||
        (length == 15 && std::memcmp(pszName, "dl_iterate_phdr", 15) == 0))
        facts.bOwnUnwinderSigns = true;
}

} // namespace

bool FactsFitHost(const tvsNoteContents& note, const tvsModuleFacts& facts, const tvsHostFacts& host,
                  bool bPlugin, bool bStaticRunTimes, std::string& strReason)
{
    strReason.clear();
    if (!SanitizersFit(note, facts, host, strReason))
        return false;
    if (facts.bRead && (!RunTimesFit(note, facts, host, strReason) || !VersionsFit(facts, host, strReason)))
        return false;
    return !bPlugin || bStaticRunTimes || StaticRunTimesFit(note, facts, host, strReason);
}

} // namespace TOV
