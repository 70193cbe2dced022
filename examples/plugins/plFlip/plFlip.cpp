// plFlip: plug-in that reverses a text byte by byte, keeping CR LF line breaks in reading order.
#include <tov/tovPlugin.h>

#include "tovExampleMaker.h"
#include "tvcTextRun.h"

TOV_PLUGIN("plFlip", g_szExampleVendor, "Plugin for reversing a string.", "Simple test plugin! :-)",
           g_szExampleHomepage, g_szExampleEmail, "TextExampleAPI", 1, 0, 1, true);

TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}

// false, with nothing written, unless the list holds a text and an output buffer.
TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs)
{
    tvcTextRun run(pArgs);
    if (!run.IsAccepted())
        return false;
    run.Flip([] {});
    return true;
}

TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}
