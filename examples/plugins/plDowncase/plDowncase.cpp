// plDowncase: plug-in that lower-cases a text, the 26 capitals A to Z only.
#include <tov/tovPlugin.h>

#include "tovExampleMaker.h"
#include "tvcTextRun.h"

TOV_PLUGIN("plDowncase", g_szExampleVendor, "Lowercases a string.", "Simple test plugin! :-)",
           g_szExampleHomepage, g_szExampleEmail, "TextExampleAPI", 1, 0, 1, true);

namespace {

// The C library's tolower follows the locale that the host process sets, and this module shares
// that C library: so the classic-locale rule is spelt out here.
unsigned char ToLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

} // namespace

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
    run.MapBytes(ToLower);
    return true;
}

TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}
