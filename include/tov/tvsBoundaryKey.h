/// \file
/// tvsBoundaryKey: the part of a build note that says what the build key cannot: the sanitizer
/// run times the module was compiled for, the C++ run time it says it links statically, and the
/// layout of everything that crosses the module boundary as the module's compiler saw it.
///
/// The build key (tvsBuildKey.h) names the tool chain; two modules of one tool chain still
/// differ when a flag changes the layout of the records (-fpack-struct, -malign-double,
/// -mms-bitfields ...) or brings a run time that must be in the process first
/// (-fsanitize=address). These fields follow the key in notes of layout 2; a note of layout 1
/// (written before them) has none, and is judged by its key alone.
#ifndef TOV_TVSBOUNDARYKEY_H
#define TOV_TVSBOUNDARYKEY_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tov/tovExport.h>
#include <tov/tvcMutex.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>

namespace TOV {

/// The note layout that appends a tvsBoundaryKey to the key. Notes without one are layout 1.
constexpr std::uint32_t kBoundaryLayout = 2;

/// The bits of tvsBoundaryKey::uSanitizers, and of what a host's process runs with.
enum : std::uint32_t {
    tvkAddressSanitizer = 1u << 0,   ///< -fsanitize=address: its run time must be first in the process
    tvkThreadSanitizer = 1u << 1,    ///< -fsanitize=thread: its run time cannot be loaded late
    tvkMemorySanitizer = 1u << 2,    ///< -fsanitize=memory: the whole process must be instrumented
    tvkUndefinedSanitizer = 1u << 3, ///< -fsanitize=undefined (clang says it; GCC does not)
    tvkKnownSanitizers = (1u << 4) - 1
};

/// The bits of tvsBoundaryKey::uStaticRunTimes.
enum : std::uint32_t {
    tvkStaticCxxRunTime = 1u << 0, ///< the C++ run time is linked into the module (-static-libstdc++)
    tvkStaticUnwinder = 1u << 1,   ///< so is the unwinder (-static-libgcc)
    tvkKnownStaticRunTimes = (1u << 2) - 1
};

/// Fifteen 32-bit fields in this order, in the module's own byte order, after the key of a
/// layout-2 note. The sizes and alignments are in bytes.
struct tvsBoundaryKey {
    std::uint32_t uLayout;         ///< kBoundaryLayout of the writer
    std::uint32_t uSanitizers;     ///< tvkAddressSanitizer ... bits
    std::uint32_t uStaticRunTimes; ///< tvkStaticCxxRunTime ... as the build declares it (TOV_STATIC_RUNTIME)
    std::uint32_t uInfoSize;       ///< tvcPluginInfo
    std::uint32_t uInfoAlign;      ///< see uInfoSize
    std::uint32_t uArgsSize;       ///< tvcPluginArgs
    std::uint32_t uArgsAlign;      ///< see uArgsSize
    std::uint32_t uMutexSize;      ///< tvcMutex, the base of both
    std::uint32_t uMutexAlign;     ///< see uMutexSize
    std::uint32_t uStringSize;     ///< std::string, the record's texts
    std::uint32_t uStringAlign;    ///< see uStringSize
    std::uint32_t uMapSize;        ///< tvcPluginInfo::tvtArgMap, the argument descriptions
    std::uint32_t uMapAlign;       ///< see uMapSize
    std::uint32_t uVectorSize;     ///< std::vector<void*>, the argument list's entries
    std::uint32_t uVectorAlign;    ///< see uVectorSize
};

/// The boundary fields of the code that includes this header, as its compiler and flags make
/// them. Define TOV_STATIC_RUNTIME to 1 (the C++ run time linked statically), 2 (the unwinder)
/// or 3 (both) for every source of a module that links them so; a host also reads it from the
/// files the module needs, which say it with or without the define.
constexpr tvsBoundaryKey ThisBoundaryKey()
{
    tvsBoundaryKey key{};
    key.uLayout = kBoundaryLayout;
#if defined(__SANITIZE_ADDRESS__)
    key.uSanitizers |= tvkAddressSanitizer;
#endif
#if defined(__SANITIZE_THREAD__)
    key.uSanitizers |= tvkThreadSanitizer;
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    key.uSanitizers |= tvkAddressSanitizer;
#endif
#if __has_feature(thread_sanitizer)
    key.uSanitizers |= tvkThreadSanitizer;
#endif
#if __has_feature(memory_sanitizer)
    key.uSanitizers |= tvkMemorySanitizer;
#endif
#if __has_feature(undefined_behavior_sanitizer)
    key.uSanitizers |= tvkUndefinedSanitizer;
#endif
#endif
#if defined(TOV_STATIC_RUNTIME)
    key.uStaticRunTimes = static_cast<std::uint32_t>(TOV_STATIC_RUNTIME) & tvkKnownStaticRunTimes;
#endif
    key.uInfoSize = sizeof(tvcPluginInfo);
    key.uInfoAlign = alignof(tvcPluginInfo);
    key.uArgsSize = sizeof(tvcPluginArgs);
    key.uArgsAlign = alignof(tvcPluginArgs);
    key.uMutexSize = sizeof(tvcMutex);
    key.uMutexAlign = alignof(tvcMutex);
    key.uStringSize = sizeof(std::string);
    key.uStringAlign = alignof(std::string);
    key.uMapSize = sizeof(tvcPluginInfo::tvtArgMap);
    key.uMapAlign = alignof(tvcPluginInfo::tvtArgMap);
    key.uVectorSize = sizeof(std::vector<void*>);
    key.uVectorAlign = alignof(std::vector<void*>);
    return key;
}

/// The boundary fields of this library's own build.
TOV_EXPORT tvsBoundaryKey HostBoundaryKey();

/// The layout rule: true when every type that crosses the boundary has the same size and
/// alignment in the module (key) as in the host; otherwise false with a reason that names the
/// first type that differs and both sides ("std::string: 32 bytes aligned to 4 in the module,
/// 32 bytes aligned to 8 in this host"). A layout the host does not know is refused ("an
/// unknown boundary layout (3)"). The sanitizers and static run times are judged with what the
/// file itself shows, by the host's load gate.
TOV_EXPORT bool BoundaryFits(const tvsBoundaryKey& key, const tvsBoundaryKey& host, std::string& strReason);

/// The names of the sanitizers of bits, "AddressSanitizer and ThreadSanitizer"; empty for 0.
TOV_EXPORT std::string SanitizerNames(std::uint32_t uSanitizers);

} // namespace TOV

#endif
