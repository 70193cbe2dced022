// Authoring header for plug-in modules: the exported entry points and the macros that declare a
// module's information object.
//
// A plug-in module includes this header in exactly one source file and writes there:
//
//     TOV_PLUGIN_INFO("plMine", "Maker", "What it does.", "Free text", "https://maker.example",
//                     "me@maker.example", "MyAPI", 1, 0, 1, true);
//     TOV_PLUGIN_STANDARD_GET_INFO();
//
//     TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs* pArgs) { ... }
//     TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs) { ... }
//     TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs* pArgs) { ... }
//
// TOV_PLUGIN(...) takes the same values and stands for the first two lines together. A plug-in
// that adds to its record before handing it out writes its own tovGetInfo instead of the
// standard one and returns &g_ModuleInfo from it.
//
// Nothing here may define an inline or template static variable: with default visibility such
// a variable becomes a unique global symbol, and the loader then never releases the module.
#ifndef TOV_TOVPLUGIN_H
#define TOV_TOVPLUGIN_H

#include <tov/tovEntryPoints.h>
#include <tov/tovPlatformConfig.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>

// Exports a definition under its plain, undecorated name. Everything else in a module stays
// hidden, so that the module's copy of the library code never binds to a host's copy of the
// library. The attribute is the platform's (tovPlatformConfig.h).
#define TOV_PLUGIN_EXPORT extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE

// The module's information object; the pointer stays valid, and is the same on every call, for
// as long as the module is loaded. Never null.
TOV_PLUGIN_EXPORT TOV::tvcPluginInfo* tovGetInfo();
// Called once after loading; true: the plug-in is ready.
TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs* pArgs);
// Called for every run request; true: the run succeeded.
TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs);
// Called once before the module is released; the result is not read.
TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs* pArgs);

// Declares the class tvcModuleInfo, whose default constructor first sets the versions and the
// public-arguments flag and then the seven texts, and its one instance g_ModuleInfo, which the
// module's start-up constructs and its unloading destroys. Use it once per module, at global
// scope, followed by a semicolon.
#define TOV_PLUGIN_INFO(szName, szVendor, szDescription, szInfo, szHomepage, szEmail, szUUID, lMajor,        \
                        lMinor, lBuild, bHasPublicArgs)                                                      \
    class tvcModuleInfo : public TOV::tvcPluginInfo {                                                        \
    public:                                                                                                  \
        tvcModuleInfo()                                                                                      \
        {                                                                                                    \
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
    static tvcModuleInfo g_ModuleInfo

// Defines the standard tovGetInfo: hands out g_ModuleInfo and does nothing else, so it takes no
// lock. Follow it with a semicolon (the static_assert only gives that semicolon something to end).
#define TOV_PLUGIN_STANDARD_GET_INFO()                                                                       \
    TOV_PLUGIN_EXPORT TOV::tvcPluginInfo* tovGetInfo()                                                       \
    {                                                                                                        \
        return &g_ModuleInfo;                                                                                \
    }                                                                                                        \
    static_assert(true, "")

// The information object and the standard tovGetInfo in one declaration; the parameters are
// those of TOV_PLUGIN_INFO.
#define TOV_PLUGIN(...)                                                                                      \
    TOV_PLUGIN_INFO(__VA_ARGS__);                                                                            \
    TOV_PLUGIN_STANDARD_GET_INFO()

#endif
