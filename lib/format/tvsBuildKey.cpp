// tvsBuildKey: the compatibility rule between a module's build key and the host's, and the key
// in words.
#include <tov/tvsBuildKey.h>

#include <tov/tvsBoundaryKey.h>

#include "format/tovBuildKeyNames.h"
#include "format/tovModuleCheckReasons.h"
#include "tovNamedValues.h"

namespace TOV {

namespace {

// kAbiUnknown means that the compiler alone does not tell the ABI; BuildKeyFits then leaves the
// ABI comparison out.
enum eAbi { kAbiUnknown, kAbiItanium, kAbiMicrosoft };

// clang-cl belongs with MSVC here, not with clang.
eAbi AbiOf(std::uint32_t uCompiler)
{
    switch (uCompiler) {
    case tvkGcc:
    case tvkClang:
        return kAbiItanium;
    case tvkMsvc:
    case tvkClangCl:
        return kAbiMicrosoft;
    default:
        return kAbiUnknown;
    }
}

// Call it only with a known ABI, since anything but kAbiItanium gets the Microsoft name.
// BuildKeyFits rules out kAbiUnknown on both sides first.
const char* AbiName(eAbi abi)
{
    return abi == kAbiItanium ? "the Itanium C++ ABI" : "the Microsoft C++ ABI";
}

std::string Number(std::uint32_t u)
{
    return std::to_string(u);
}

using Platform::Reason::UnknownValue;

// The name of u in names, else the value as unknown ("an unknown C run time (9)").
template <std::size_t N>
std::string NameOr(const char* const (&names)[N], std::uint32_t u, const char* pszKind)
{
    const char* pszName = NameOf(names, u, nullptr);
    return pszName != nullptr ? std::string(pszName) : UnknownValue(pszKind, u);
}

std::string CompilerName(const tvsBuildKey& key)
{
    switch (key.uCompiler) {
    case tvkGcc:
        return "GCC " + Number(key.uCompilerMajor);
    case tvkClang:
        return "clang " + Number(key.uCompilerMajor);
    case tvkMsvc:
        return "MSVC " + Number(key.uCompilerMajor);
    case tvkClangCl:
        return "clang-cl " + Number(key.uCompilerMajor);
    case tvkOtherCompiler:
        return "another compiler";
    default:
        return UnknownValue("compiler", key.uCompiler);
    }
}

} // namespace

// The value picks the name by its position, so kNames must keep the order of the enum's values.
std::string CxxRunTimeName(std::uint32_t u)
{
    // tvkOtherCxxRunTime, tvkLibstdcxx, tvkLibcxx, tvkMsvcStl.
    static constexpr const char* kNames[] = {"another C++ run time", "libstdc++", "libc++",
                                             "the MSVC standard library"};
    return NameOr(kNames, u, "C++ run time");
}

namespace {

// Only libstdc++ limits the number, to 0 or 1. For other run times it is an ABI version, and no
// value counts as unknown.
bool KnownStringAbi(const tvsBuildKey& key)
{
    return key.uCxxRunTime != tvkLibstdcxx || key.uStringAbi <= 1;
}

} // namespace

// The same number reads differently by run time: 1 is "the new string ABI" for libstdc++ and "ABI
// version 1" for the others.
std::string StringAbiName(const tvsBuildKey& key)
{
    if (!KnownStringAbi(key))
        return UnknownValue("string ABI", key.uStringAbi);
    if (key.uCxxRunTime == tvkLibstdcxx)
        return key.uStringAbi == 1 ? "the new string ABI" : "the old string ABI";
    return "ABI version " + Number(key.uStringAbi);
}

namespace {

// The first name is a bare "another" because the callers add the noun: "another exception
// unwinding" in a refusal, "another unwinding" in BuildKeyText.
std::string UnwindingName(std::uint32_t u)
{
    // tvkOtherUnwinding, tvkDwarf, tvkSeh, tvkSjlj, tvkArmEhabi.
    static constexpr const char* kNames[] = {"another", "DWARF", "SEH", "SJLJ", "ARM EHABI"};
    return NameOr(kNames, u, "unwinding model");
}

} // namespace

std::string CRunTimeName(std::uint32_t u)
{
    // tvkOtherCRunTime, tvkGlibc, tvkMsvcrt, tvkUcrt, tvkBionic.
    static constexpr const char* kNames[] = {"another C run time", "glibc", "msvcrt", "ucrt", "bionic"};
    return NameOr(kNames, u, "C run time");
}

namespace {

// libstdc++: 0 or 1 (_GLIBCXX_DEBUG); the MSVC library: iterator debug levels 0 to 2.
bool KnownDebugLayout(const tvsBuildKey& key)
{
    // A debug layout of 2 is therefore unknown with libstdc++ but known with any other run time.
    return key.uDebugLayout <= (key.uCxxRunTime == tvkLibstdcxx ? 1u : 2u);
}

} // namespace

std::string DebugName(const tvsBuildKey& key)
{
    if (!KnownDebugLayout(key))
        return UnknownValue("debug layout", key.uDebugLayout);
    if (key.uCxxRunTime == tvkLibstdcxx)
        return key.uDebugLayout != 0 ? "libstdc++'s debug containers (_GLIBCXX_DEBUG)"
                                     : "libstdc++'s normal containers";
    return "iterator debug level " + Number(key.uDebugLayout);
}

namespace {

bool KnownPointerSize(std::uint32_t uPointerSize)
{
    return uPointerSize == 2 || uPointerSize == 4 || uPointerSize == 8 || uPointerSize == 16;
}

// The size is checked before it is multiplied, so a huge value from a note is reported as it
// stands and cannot wrap. 8 gives "64-bit".
std::string Bits(std::uint32_t uPointerSize)
{
    if (!KnownPointerSize(uPointerSize))
        return UnknownValue("pointer size", uPointerSize);
    return Number(uPointerSize * 8) + "-bit";
}

std::string Release(const tvsBuildKey& key)
{
    return "tov " + Number(key.uTovMajor) + "." + Number(key.uTovMinor) + " records (layout " +
           Number(key.uRecordLayout) + ")";
}

// Returns false in every case, so that a rule can set its reason and refuse in one return
// statement.
bool Refuse(std::string& strReason, std::string strText)
{
    strReason = std::move(strText);
    return false;
}

} // namespace

tvsBuildKey HostBuildKey()
{
    return ThisBuildKey();
}

// The first rule that fails gives the reason, so the order matters: format and record layout, then
// values out of range, then the comparisons with the host. Only the module's values are
// range-checked.
bool BuildKeyFits(const tvsBuildKey& key, const tvsBuildKey& host, std::string& strReason)
{
    // A string used for an earlier module would otherwise keep its old reason after a success.
    strReason.clear();
    // Must stay ahead of the tests on later fields: for a newer format tvcBuildNoteParser fills
    // only the first four fields and leaves the rest zero. An older format passes.
    if (key.uFormat > host.uFormat)
        return Refuse(strReason, "written in build-note format " + Number(key.uFormat) +
                                     "; this host reads format " + Number(host.uFormat));
    // Only the layout decides. Modules of two different tov releases both pass if their layout
    // equals the host's; the release numbers serve the message.
    if (key.uRecordLayout != host.uRecordLayout)
        return Refuse(strReason, "compiled against " + Release(key) + "; this host reads tov " +
                                     Number(host.uTovMajor) + ".x records (layout " +
                                     Number(host.uRecordLayout) + ")");
    if (!KnownPointerSize(key.uPointerSize))
        return Refuse(strReason, "built for " + Bits(key.uPointerSize));
    if (key.uPointerSize != host.uPointerSize)
        return Refuse(strReason, "built for " + Bits(key.uPointerSize) + " code; this host is " +
                                     Bits(host.uPointerSize));
    // Takes tvkClangCl as the highest compiler value, so a compiler added after it needs this
    // bound raised.
    if (key.uCompiler > tvkClangCl)
        return Refuse(strReason, "built with " + CompilerName(key));
    // An unknown value is refused even when the host holds the same one, because equality would
    // prove nothing about it.
    if (!KnownStringAbi(key))
        return Refuse(strReason, "built with " + CxxRunTimeName(key.uCxxRunTime) + " and " + StringAbiName(key));
    if (!KnownDebugLayout(key))
        return Refuse(strReason, "built with " + CxxRunTimeName(key.uCxxRunTime) + " and " + DebugName(key));
    const eAbi abi = AbiOf(key.uCompiler);
    const eAbi hostAbi = AbiOf(host.uCompiler);
    // A GCC module fits a clang host, as both follow the Itanium ABI, while a clang-cl module is
    // refused there. tvkOtherCompiler passes this step and is left to the comparisons below.
    if (abi != kAbiUnknown && hostAbi != kAbiUnknown && abi != hostAbi)
        return Refuse(strReason, "built with " + CompilerName(key) + " and " + AbiName(abi) +
                                     "; this host was built with " + CompilerName(host) + " and " +
                                     AbiName(hostAbi));
    // Must come before the string ABI and debug layout comparisons, whose numbers have a common
    // meaning only within one run time.
    if (key.uCxxRunTime != host.uCxxRunTime)
        return Refuse(strReason, "built with " + CxxRunTimeName(key.uCxxRunTime) + "; this host uses " +
                                     CxxRunTimeName(host.uCxxRunTime));
    if (key.uStringAbi != host.uStringAbi) {
        // Both sides have the same run time by now, so testing the module's covers the host's too.
        if (key.uCxxRunTime == tvkLibstdcxx)
            return Refuse(strReason, "built with libstdc++ and " + StringAbiName(key) +
                                         "; this host uses the " + (host.uStringAbi == 1 ? "new" : "old") +
                                         " one");
        return Refuse(strReason, "built with " + CxxRunTimeName(key.uCxxRunTime) + " " + StringAbiName(key) +
                                     "; this host uses " + StringAbiName(host));
    }
    if (key.uDebugLayout != host.uDebugLayout)
        return Refuse(strReason, "built with " + DebugName(key) + "; this host uses " + DebugName(host));
    // The suffix is left out for a value above tvkArmEhabi, whose text already speaks of an
    // unknown unwinding model.
    if (key.uUnwinding != host.uUnwinding)
        return Refuse(strReason, "built with " + UnwindingName(key.uUnwinding) +
                                     (key.uUnwinding <= tvkArmEhabi ? " exception unwinding" : "") +
                                     "; this host unwinds with " + UnwindingName(host.uUnwinding));
    if (key.uCRunTime != host.uCRunTime)
        return Refuse(strReason, "built for " + CRunTimeName(key.uCRunTime) + "; this host uses " +
                                     CRunTimeName(host.uCRunTime));
    // A differing compiler major version does not refuse a module; it appears only in messages.
    return true;
}

namespace {

// Pointers to members let one loop in BoundaryFits read the same size and alignment from both
// keys. A new type needs its two fields in tvsBoundaryKey and a row in the table.
struct BoundaryType {
    const char* pszName;
    std::uint32_t tvsBoundaryKey::*pSize;
    std::uint32_t tvsBoundaryKey::*pAlign;
};
// The standard-library types first: when one of them differs, the records differ with it.
constexpr BoundaryType kBoundaryTypes[] = {
    {"std::string", &tvsBoundaryKey::uStringSize, &tvsBoundaryKey::uStringAlign},
    {"std::map of the argument descriptions", &tvsBoundaryKey::uMapSize, &tvsBoundaryKey::uMapAlign},
    {"std::vector of the argument list", &tvsBoundaryKey::uVectorSize, &tvsBoundaryKey::uVectorAlign},
    {"tvcMutex", &tvsBoundaryKey::uMutexSize, &tvsBoundaryKey::uMutexAlign},
    {"tvcPluginArgs", &tvsBoundaryKey::uArgsSize, &tvsBoundaryKey::uArgsAlign},
    {"tvcPluginInfo", &tvsBoundaryKey::uInfoSize, &tvsBoundaryKey::uInfoAlign},
};

std::string SizeText(std::uint32_t uSize, std::uint32_t uAlign)
{
    return Number(uSize) + " bytes aligned to " + Number(uAlign);
}

} // namespace

tvsBoundaryKey HostBoundaryKey()
{
    return ThisBoundaryKey();
}

// Reports the first differing row only. If std::string takes 32 bytes in the module and 40 in the
// host, the reason names std::string, even if tvcPluginInfo differs as well.
bool BoundaryFits(const tvsBoundaryKey& key, const tvsBoundaryKey& host, std::string& strReason)
{
    strReason.clear();
    // Must precede the size comparison: for a layout above kBoundaryLayout the parser keeps only
    // the number and leaves the sizes zero, which would read as a false mismatch.
    if (key.uLayout != kBoundaryLayout)
        return Refuse(strReason, "its note has " + UnknownValue("boundary layout", key.uLayout));
    for (const BoundaryType& type : kBoundaryTypes) {
        // Either difference is enough: equal sizes with different alignments are refused too.
        if (key.*type.pSize != host.*type.pSize || key.*type.pAlign != host.*type.pAlign)
            return Refuse(strReason, std::string("built with another layout of what crosses the boundary: ") +
                                         type.pszName + " is " + SizeText(key.*type.pSize, key.*type.pAlign) +
                                         " in the module, " + SizeText(host.*type.pSize, host.*type.pAlign) +
                                         " in this host");
    }
    return true;
}

// Bit i stands for kNames[i], so 5 (bits 0 and 2) gives "AddressSanitizer and MemorySanitizer". No
// bits set gives an empty string.
std::string SanitizerNames(std::uint32_t uSanitizers)
{
    static constexpr const char* kNames[] = {"AddressSanitizer", "ThreadSanitizer", "MemorySanitizer",
                                             "UndefinedBehaviorSanitizer"};
    std::string strNames;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if ((uSanitizers & (1u << i)) == 0)
            continue;
        if (!strNames.empty())
            strNames += " and ";
        strNames += kNames[i];
    }
    // The bits outside the known mask are reported together as one number, so an unknown sanitizer
    // alone still gives a text that is not empty.
    if ((uSanitizers & ~tvkKnownSanitizers) != 0)
        strNames += (strNames.empty() ? "" : " and ") + UnknownValue("sanitizer", uSanitizers & ~tvkKnownSanitizers);
    return strNames;
}

// Also used by tvcBuildNoteParser to show two notes that disagree, so it must cope with values out
// of range; the name functions put those in words as unknown.
std::string BuildKeyText(const tvsBuildKey& key)
{
    // Stops at the fields that every format keeps, since the others were not read and their zeros
    // would be named as if they were facts.
    if (key.uFormat > kNoteFormat)
        return Release(key) + ", build-note format " + Number(key.uFormat);
    std::string strText = Release(key) + ", " + CompilerName(key) + ", " + CxxRunTimeName(key.uCxxRunTime);
    if (key.uCxxRunTime == tvkLibstdcxx || key.uCxxRunTime == tvkLibcxx)
        strText += " with " + StringAbiName(key);
    // A zero debug layout is left unsaid, so the text mentions containers or iterator levels only
    // when debugging changes them.
    if (key.uDebugLayout != 0)
        strText += ", " + DebugName(key);
    strText += ", " + Bits(key.uPointerSize) + ", " + UnwindingName(key.uUnwinding) + " unwinding, " +
               CRunTimeName(key.uCRunTime);
    return strText;
}

} // namespace TOV
