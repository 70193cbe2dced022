/// \file
/// tvsBuildKey: what a module was built against, so that a host can tell before loading it
/// whether the records and lists it copies from the module have the layout it expects.
#ifndef TOV_TVSBUILDKEY_H
#define TOV_TVSBUILDKEY_H

#include <cstdint>
#include <string> // defines the standard library's configuration macros read below

#include <tov/tovExport.h>
#include <tov/tovVersion.h>

namespace TOV {

/// The layout of everything that crosses the module boundary as a C++ object: tvcPluginInfo,
/// tvcPluginArgs and their tvcMutex base. A release that changes any of them (a field added,
/// removed, moved or retyped, a virtual operation added) raises this number, and that release
/// is a new major one. A host reads exactly its own layout: modules of another layout are
/// refused, whichever is newer. Within one layout every release of either side reads every
/// other's records.
constexpr std::uint32_t kRecordLayout = 1;
/// The layout of the note itself (tovBuildNote.h). Fields are only ever appended, and a reader
/// ignores what follows the fields it knows; a format a reader does not know at all is refused.
constexpr std::uint32_t kNoteFormat = 1;

/// The values of the fields below. A value a host does not know is never taken for one it does.
enum : std::uint32_t {
    /// uCompiler
    tvkOtherCompiler = 0,
    tvkGcc = 1,
    tvkClang = 2,
    tvkMsvc = 3,
    tvkClangCl = 4, ///< clang with the Microsoft ABI
    /// uCxxRunTime
    tvkOtherCxxRunTime = 0,
    tvkLibstdcxx = 1,
    tvkLibcxx = 2,
    tvkMsvcStl = 3,
    /// uUnwinding
    tvkOtherUnwinding = 0,
    tvkDwarf = 1,
    tvkSeh = 2,
    tvkSjlj = 3,
    tvkArmEhabi = 4,
    /// uCRunTime
    tvkOtherCRunTime = 0,
    tvkGlibc = 1,
    tvkMsvcrt = 2,
    tvkUcrt = 3,
    tvkBionic = 4
};

/// Twelve 32-bit fields in this order, in the module's own byte order; the first four keep
/// their places in every note format.
struct tvsBuildKey {
    std::uint32_t uFormat;        ///< kNoteFormat of the writer
    std::uint32_t uTovMajor;      ///< tov release the module was compiled against
    std::uint32_t uTovMinor;      ///< and its minor version
    std::uint32_t uRecordLayout;  ///< kRecordLayout of that release
    std::uint32_t uCompiler;      ///< tvkGcc ...
    std::uint32_t uCompilerMajor; ///< the compiler's major version
    std::uint32_t uCxxRunTime;    ///< tvkLibstdcxx ...
    std::uint32_t uStringAbi; ///< libstdc++: 1 the C++11 std::string, 0 the old one; libc++: its ABI version
    std::uint32_t uPointerSize; ///< in bytes
    std::uint32_t uUnwinding;   ///< tvkDwarf ...: how exceptions unwind
    std::uint32_t uCRunTime;    ///< tvkGlibc ...
    std::uint32_t uDebugLayout; ///< 0, or the standard library's debug mode that changes its containers
};

/// The key of the code that includes this header, as its compiler and flags make it.
constexpr tvsBuildKey ThisBuildKey()
{
    tvsBuildKey key{};
    key.uFormat = kNoteFormat;
    key.uTovMajor = TOV_VERSION_MAJOR;
    key.uTovMinor = TOV_VERSION_MINOR;
    key.uRecordLayout = kRecordLayout;
#if defined(_MSC_VER) && defined(__clang__)
    key.uCompiler = tvkClangCl;
    key.uCompilerMajor = __clang_major__;
#elif defined(_MSC_VER)
    key.uCompiler = tvkMsvc;
    key.uCompilerMajor = _MSC_VER / 100;
#elif defined(__clang__)
    key.uCompiler = tvkClang;
    key.uCompilerMajor = __clang_major__;
#elif defined(__GNUC__)
    key.uCompiler = tvkGcc;
    key.uCompilerMajor = __GNUC__;
#endif
#if defined(__GLIBCXX__)
    key.uCxxRunTime = tvkLibstdcxx;
    key.uStringAbi = _GLIBCXX_USE_CXX11_ABI ? 1 : 0;
#if defined(_GLIBCXX_DEBUG)
    key.uDebugLayout = 1; ///< the debug containers carry extra members
#endif
#elif defined(_LIBCPP_VERSION)
    key.uCxxRunTime = tvkLibcxx;
    key.uStringAbi = _LIBCPP_ABI_VERSION;
#elif defined(_MSVC_STL_VERSION) || defined(_CPPLIB_VER)
    key.uCxxRunTime = tvkMsvcStl;
    key.uDebugLayout = _ITERATOR_DEBUG_LEVEL; ///< checked iterators change the containers' size
#endif
    key.uPointerSize = sizeof(void*);
#if defined(__SEH__) || (defined(_MSC_VER) && !defined(__clang__))
    key.uUnwinding = tvkSeh;
#elif defined(__USING_SJLJ_EXCEPTIONS__)
    key.uUnwinding = tvkSjlj;
#elif defined(__ARM_EABI_UNWINDER__)
    key.uUnwinding = tvkArmEhabi;
#elif defined(__GNUC__)
    key.uUnwinding = tvkDwarf;
#endif
#if defined(__BIONIC__)
    key.uCRunTime = tvkBionic;
#elif defined(__GLIBC__)
    key.uCRunTime = tvkGlibc;
#elif defined(_UCRT) || defined(_MSC_VER)
    key.uCRunTime = tvkUcrt;
#elif defined(__MINGW32__)
    key.uCRunTime = tvkMsvcrt;
#endif
    return key;
}

/// The key of this library's own build: what the modules it loads must fit.
TOV_EXPORT tvsBuildKey HostBuildKey();

/// The compatibility rule. true when records and lists of a module built with key can be copied
/// by a host built with host; otherwise false with a reason that names both sides ("built with
/// libstdc++ and the old string ABI; this host uses the new one"). Refused: another record
/// layout, another note format than the host reads, another pointer size, another C++ ABI
/// (GCC and clang share one, MSVC has its own), another C++ run time, string ABI or debug
/// container layout, another way of unwinding exceptions, another C run time, and values the
/// host does not know. Fine: another compiler of the same ABI or another major version of it,
/// another tov release of the same record layout (older or newer), and every flag that changes
/// none of the above (optimisation, debug information, LTO, linker options, NDEBUG).
TOV_EXPORT bool BuildKeyFits(const tvsBuildKey& key, const tvsBuildKey& host, std::string& strReason);

/// The key in words: "tov 1.0 records (layout 1), GCC 12, libstdc++ with the new string ABI,
/// 64-bit, DWARF unwinding, glibc".
TOV_EXPORT std::string BuildKeyText(const tvsBuildKey& key);

} // namespace TOV

#endif
