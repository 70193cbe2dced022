// plArgList: plug-in that publishes argument descriptions for its entry points and does nothing.
#include <tov/tovPlugin.h>
#include <tov/tvcThreadLock.h>

#include "tovExampleMaker.h"

TOV_PLUGIN_INFO("plArgList", g_szExampleVendor, "Argument infos!", "Simple test plugin! :-)",
                g_szExampleHomepage, g_szExampleEmail, "ConsoleExampleAPI", 1, 0, 1, true);

// Appends the four descriptions once more on every call, after those of earlier calls, and
// returns the module's information object.
TOV_PLUGIN_EXPORT TOV::tvcPluginInfo* tovGetInfo()
{
    // One server calls this under its own lock, but two servers in one process share this object.
    TOV::tvcThreadLock lock(&g_ModuleInfo, true);
    try {
        g_ModuleInfo.AddArgInfo(TOV::tvfInitialize, "szFirstName", "First name");
        g_ModuleInfo.AddArgInfo(TOV::tvfInitialize, "szLastName", "Last name");
        g_ModuleInfo.AddArgInfo(TOV::tvfRun, "szTextToPrint", "Some nice text to print");
        g_ModuleInfo.AddArgInfo(TOV::tvfShutdown, "szShutdownText", "That's the folks!");
    } catch (...) {
        // Out of memory: no exception may reach the host, and the record stays valid.
    }
    return &g_ModuleInfo;
}

TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}

TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs*)
{
    return true;
}

TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}
