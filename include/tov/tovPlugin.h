/// \file
/// Authoring header for plug-in modules: the exported entry points and the macros that declare a
/// module's information object.
///
/// Build the module with tov_add_plugin (CMake) or with pkg-config's tov-plugin (see the README):
/// hidden visibility, the version script that exports the four entry points alone, and the
/// record, list and lock code linked in, so the module never binds to a host's libtov.so.
/// tov_add_plugin also adds the build note (tovBuildNote.h) from which hosts learn before
/// loading whether the module fits them; the macros below add the record to it.
///
/// A plug-in module includes this header in exactly one source file and writes there:
///
///     TOV_PLUGIN_INFO("plMine", "Maker", "What it does.", "Free text", "https://maker.example",
///                     "me@maker.example", "MyAPI", 1, 0, 1, true);
///     TOV_PLUGIN_STANDARD_GET_INFO();
///
///     TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs* pArgs) { ... }
///     TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs) { ... }
///     TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs* pArgs) { ... }
///
/// TOV_PLUGIN(...) takes the same values and stands for the first two lines together. A plug-in
/// that adds to its record before handing it out writes its own tovGetInfo instead of the
/// standard one and returns &g_ModuleInfo from it.
///
/// Nothing here may define an inline or template static variable: with default visibility such
/// a variable becomes a unique global symbol, and the loader then never releases the module.
#ifndef TOV_TOVPLUGIN_H
#define TOV_TOVPLUGIN_H

#include <new>

#include <tov/tovBuildNote.h>
#include <tov/tovEntryPoints.h>
#include <tov/tovPlatformConfig.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>

/// Exports a definition under its plain, undecorated name. Everything else in a module stays
/// hidden, so that the module's copy of the library code never binds to a host's copy of the
/// library. The attribute is the platform's (tovPlatformConfig.h).
#define TOV_PLUGIN_EXPORT extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE

/// The four entry points; tovEntryPoints.h holds the whole contract (when each is called, under
/// which lock, what a plug-in may keep and must not do). In short: every call holds the server's
/// lock; the argument list is never null and only lent for the call; never make another thread
/// call the server and wait for it from inside an entry point; an exception costs the call.
///
/// The module's information object; the pointer stays valid, and is the same on every call, for
/// as long as the module is loaded. Never null. Callable before tovInitialize.
TOV_PLUGIN_EXPORT TOV::tvcPluginInfo* tovGetInfo();
/// Called once after loading; true: the plug-in is ready, false: it declines (it is still
/// recorded, and shut down later).
TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs* pArgs);
/// Called for every run request; true: the run succeeded. Text plug-ins read argument 0 (the
/// input) and write argument 1 (a buffer of strlen(input) + 1 bytes); GetArgAs<T> reads them.
TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs);
/// Called once before the module is released; the result is not read.
TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs* pArgs);

/// Declares the class tvcModuleInfo, whose default constructor first sets the versions and the
/// public-arguments flag and then the seven texts, and its one instance g_ModuleInfo, which the
/// module's start-up constructs and its unloading destroys. Use it once per module, at global
/// scope, followed by a semicolon.
///
/// The instance lives in storage of the module's own. It is made before every other static
/// object of the module and destroyed after all of them, so any static object may read it from
/// its constructor and its destructor. A module constructor of the first user priority makes it;
/// how it is destroyed last is the platform's (TOV_RECORD_DESTRUCTOR_ATTRIBUTE and
/// TOV_RECORD_DESTROY_LAST in tovPlatformConfig.h): on ELF by a module destructor of that
/// priority, which runs after the run time has destroyed the static objects, and never through an
/// exit handler, because every release of any module walks the whole process's list of them, so
/// one handler per loaded module makes unloading many modules cost the square of their number.
/// g_ModuleInfo names the object itself; &g_ModuleInfo is its address.
///
/// It also writes the module's record note (tovBuildNote.h), from which hosts describe the
/// plug-in without loading it: the texts must therefore be string literals or constexpr char
/// arrays, and the versions and the flag constant expressions. Argument descriptions that
/// tovGetInfo adds at run time are not in the note.
#define TOV_PLUGIN_INFO(szName, szVendor, szDescription, szInfo, szHomepage, szEmail, szUUID, lMajor,        \
                        lMinor, lBuild, bHasPublicArgs)                                                      \
    TOV_NOTE_ATTRIBUTE static constexpr auto g_tovRecordNote =                                               \
        TOV::MakeRecordNote(szName, szVendor, szDescription, szInfo, szHomepage, szEmail, szUUID, lMajor,    \
                            lMinor, lBuild, bHasPublicArgs);                                                 \
    class tvcModuleInfo : public TOV::tvcPluginInfo {                                                        \
    public:                                                                                                  \
        tvcModuleInfo()                                                                                      \
        {                                                                                                    \
            TOV::KeepNote(&g_tovRecordNote);                                                                 \
            m_lMajorVersion = (lMajor);                                                                      \
            m_lMinorVersion = (lMinor);                                                                      \
            m_lBuildVersion = (lBuild);                                                                      \
            m_bHasPublicArgs = (bHasPublicArgs);                                                             \
            m_strName = (szName);                                                                            \
            m_strVendor = (szVendor);                                                                        \
            m_strDescription = (szDescription);                                                              \
            m_strInfo = (szInfo);                                                                            \
            m_strHomepage = (szHomepage);                                                                    \
            m_strEmail = (szEmail);                                                                          \
            m_strUUID = (szUUID);                                                                            \
        }                                                                                                    \
    };                                                                                                       \
    alignas(tvcModuleInfo) static unsigned char g_tovModuleInfoStorage[sizeof(tvcModuleInfo)];               \
    static tvcModuleInfo& g_ModuleInfo = reinterpret_cast<tvcModuleInfo&>(g_tovModuleInfoStorage);           \
    TOV_RECORD_DESTRUCTOR_ATTRIBUTE static void tovDestroyModuleInfo()                                       \
    {                                                                                                        \
        g_ModuleInfo.~tvcModuleInfo();                                                                       \
    }                                                                                                        \
    __attribute__((constructor(101))) static void tovMakeModuleInfo()                                        \
    {                                                                                                        \
        new (g_tovModuleInfoStorage) tvcModuleInfo;                                                          \
        TOV_RECORD_DESTROY_LAST(tovDestroyModuleInfo);                                                       \
    }                                                                                                        \
    static_assert(true, "")

/// Defines the standard tovGetInfo: hands out g_ModuleInfo and does nothing else, so it takes no
/// lock. Follow it with a semicolon (the static_assert only gives that semicolon something to end).
#define TOV_PLUGIN_STANDARD_GET_INFO()                                                                       \
    TOV_PLUGIN_EXPORT TOV::tvcPluginInfo* tovGetInfo()                                                       \
    {                                                                                                        \
        return &g_ModuleInfo;                                                                                \
    }                                                                                                        \
    static_assert(true, "")

/// The information object and the standard tovGetInfo in one declaration; the parameters are
/// those of TOV_PLUGIN_INFO.
#define TOV_PLUGIN(...)                                                                                      \
    TOV_PLUGIN_INFO(__VA_ARGS__);                                                                            \
    TOV_PLUGIN_STANDARD_GET_INFO()

#endif
