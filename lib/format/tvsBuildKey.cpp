// tvsBuildKey: the compatibility rule between a module's build key and the host's, and the key
// in words.
#include <tov/tvsBuildKey.h>

#include "tovNamedValues.h"

namespace TOV {

namespace {

enum eAbi { kAbiUnknown, kAbiItanium, kAbiMicrosoft };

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

const char* AbiName(eAbi abi)
{
    return abi == kAbiItanium ? "the Itanium C++ ABI" : "the Microsoft C++ ABI";
}

std::string Number(std::uint32_t u)
{
    return std::to_string(u);
}

// The name of u in names, else pszKind and the number ("C run time 9").
template <std::size_t N>
std::string NameOr(const char* const (&names)[N], std::uint32_t u, const char* pszKind)
{
    const char* pszName = NameOf(names, u, nullptr);
    return pszName != nullptr ? std::string(pszName) : pszKind + Number(u);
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
        return "compiler " + Number(key.uCompiler);
    }
}

std::string CxxRunTimeName(std::uint32_t u)
{
    // tvkOtherCxxRunTime, tvkLibstdcxx, tvkLibcxx, tvkMsvcStl.
    static constexpr const char* kNames[] = {"another C++ run time", "libstdc++", "libc++",
                                             "the MSVC standard library"};
    return NameOr(kNames, u, "C++ run time ");
}

std::string StringAbiName(const tvsBuildKey& key)
{
    if (key.uCxxRunTime == tvkLibstdcxx)
        return key.uStringAbi == 1 ? "the new string ABI" : "the old string ABI";
    return "ABI version " + Number(key.uStringAbi);
}

std::string UnwindingName(std::uint32_t u)
{
    // tvkOtherUnwinding, tvkDwarf, tvkSeh, tvkSjlj, tvkArmEhabi.
    static constexpr const char* kNames[] = {"another", "DWARF", "SEH", "SJLJ", "ARM EHABI"};
    return NameOr(kNames, u, "model ");
}

std::string CRunTimeName(std::uint32_t u)
{
    // tvkOtherCRunTime, tvkGlibc, tvkMsvcrt, tvkUcrt, tvkBionic.
    static constexpr const char* kNames[] = {"another C run time", "glibc", "msvcrt", "ucrt", "bionic"};
    return NameOr(kNames, u, "C run time ");
}

std::string DebugName(const tvsBuildKey& key)
{
    if (key.uCxxRunTime == tvkLibstdcxx)
        return key.uDebugLayout != 0 ? "libstdc++'s debug containers (_GLIBCXX_DEBUG)"
                                     : "libstdc++'s normal containers";
    return "iterator debug level " + Number(key.uDebugLayout);
}

std::string Bits(std::uint32_t uPointerSize)
{
    return Number(uPointerSize * 8) + "-bit";
}

std::string Release(const tvsBuildKey& key)
{
    return "tov " + Number(key.uTovMajor) + "." + Number(key.uTovMinor) + " records (layout " +
           Number(key.uRecordLayout) + ")";
}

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

bool BuildKeyFits(const tvsBuildKey& key, const tvsBuildKey& host, std::string& strReason)
{
    strReason.clear();
    if (key.uFormat > host.uFormat)
        return Refuse(strReason, "written in build-note format " + Number(key.uFormat) +
                                     "; this host reads format " + Number(host.uFormat));
    if (key.uRecordLayout != host.uRecordLayout)
        return Refuse(strReason, "compiled against " + Release(key) + "; this host reads tov " +
                                     Number(host.uTovMajor) + ".x records (layout " +
                                     Number(host.uRecordLayout) + ")");
    if (key.uPointerSize != host.uPointerSize)
        return Refuse(strReason, "built for " + Bits(key.uPointerSize) + " code; this host is " +
                                     Bits(host.uPointerSize));
    if (key.uCompiler > tvkClangCl)
        return Refuse(strReason, "built with " + CompilerName(key) + ", unknown to this host");
    const eAbi abi = AbiOf(key.uCompiler);
    const eAbi hostAbi = AbiOf(host.uCompiler);
    if (abi != kAbiUnknown && hostAbi != kAbiUnknown && abi != hostAbi)
        return Refuse(strReason, "built with " + CompilerName(key) + " and " + AbiName(abi) +
                                     "; this host was built with " + CompilerName(host) + " and " +
                                     AbiName(hostAbi));
    if (key.uCxxRunTime != host.uCxxRunTime)
        return Refuse(strReason, "built with " + CxxRunTimeName(key.uCxxRunTime) + "; this host uses " +
                                     CxxRunTimeName(host.uCxxRunTime));
    if (key.uStringAbi != host.uStringAbi) {
        if (key.uCxxRunTime == tvkLibstdcxx)
            return Refuse(strReason, "built with libstdc++ and " + StringAbiName(key) +
                                         "; this host uses the " + (host.uStringAbi == 1 ? "new" : "old") +
                                         " one");
        return Refuse(strReason, "built with " + CxxRunTimeName(key.uCxxRunTime) + " " + StringAbiName(key) +
                                     "; this host uses " + StringAbiName(host));
    }
    if (key.uDebugLayout != host.uDebugLayout)
        return Refuse(strReason, "built with " + DebugName(key) + "; this host uses " + DebugName(host));
    if (key.uUnwinding != host.uUnwinding)
        return Refuse(strReason, "built with " + UnwindingName(key.uUnwinding) +
                                     " exception unwinding; this host unwinds with " +
                                     UnwindingName(host.uUnwinding));
    if (key.uCRunTime != host.uCRunTime)
        return Refuse(strReason, "built for " + CRunTimeName(key.uCRunTime) + "; this host uses " +
                                     CRunTimeName(host.uCRunTime));
    return true;
}

std::string BuildKeyText(const tvsBuildKey& key)
{
    if (key.uFormat > kNoteFormat)
        return Release(key) + ", build-note format " + Number(key.uFormat);
    std::string strText = Release(key) + ", " + CompilerName(key) + ", " + CxxRunTimeName(key.uCxxRunTime);
    if (key.uCxxRunTime == tvkLibstdcxx || key.uCxxRunTime == tvkLibcxx)
        strText += " with " + StringAbiName(key);
    if (key.uDebugLayout != 0)
        strText += ", " + DebugName(key);
    strText += ", " + Bits(key.uPointerSize) + ", " + UnwindingName(key.uUnwinding) + " unwinding, " +
               CRunTimeName(key.uCRunTime);
    return strText;
}

} // namespace TOV
