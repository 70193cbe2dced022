// plGreeterNoMacros: plGreeter written out by hand, without the authoring header's macros.
#include <cstdio>

#include <tov/tovPlatformConfig.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>

#include "tovExampleMaker.h"

// This module carries no build note on purpose (see its CMakeLists.txt), so hosts cannot check
// before loading it that it fits them, and describe it only by loading it. A module built
// without tov_add_plugin adds the note, which tov_add_plugin adds by itself, with one line:
//
//     #include <tov/tovBuildNote.h>
//     TOV_PLUGIN_BUILD_NOTE();

// The module's record class: nothing but its constructor, which sets the versions and the flag
// first and then the seven texts.
class tvcModuleInfo : public TOV::tvcPluginInfo {
public:
    tvcModuleInfo()
    {
        m_lMajorVersion = 1;
        m_lMinorVersion = 0;
        m_lBuildVersion = 1;
        m_bHasPublicArgs = true;
        m_strName = "plGreeterNoMacros";
        m_strVendor = g_szExampleVendor;
        m_strDescription = "Hello world, our first plugin!";
        m_strInfo = "Simple test plugin! :-)";
        m_strHomepage = g_szExampleHomepage;
        m_strEmail = g_szExampleEmail;
        m_strUUID = "ConsoleExampleAPINoMacros";
    }
};

// Constructed by the module's start-up, destroyed when the module is released.
static tvcModuleInfo g_ModuleInfo;

// Only these four are exported, with the platform's export attribute and C linkage (plain names);
// the build hides everything else in the module.
extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE TOV::tvcPluginInfo* tovGetInfo()
{
    return &g_ModuleInfo;
}

extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE bool tovInitialize(const TOV::tvcPluginArgs*)
{
    std::printf("GreeterNoMacros: Hi there! Here we could initialize something!\n");
    return true;
}

extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE bool tovRun(const TOV::tvcPluginArgs*)
{
    std::printf("GreeterNoMAcros: Hi, this is the plugin's run function!\n");
    return true;
}

extern "C" TOV_PLUGIN_EXPORT_ATTRIBUTE bool tovShutdown(const TOV::tvcPluginArgs*)
{
    std::printf("GreeterNoMacros: Bye, bye world, this is the shutdown function.\n");
    // The stdout buffer belongs to the process's C library, not to this module: write our lines
    // out before the module is released.
    std::fflush(stdout);
    return true;
}
