// plFlipSlow: plug-in that reverses a text like plFlip, pausing 100 ms after every ordinary byte.
#include <cerrno>
#include <ctime>

#include <tov/tovPlugin.h>

#include "tovExampleMaker.h"
#include "tvcTextRun.h"

TOV_PLUGIN("plFlipSlow", g_szExampleVendor, "Plugin for slowly reversing a string.",
           "Sleeps a while after reversing a char.", g_szExampleHomepage, g_szExampleEmail, "TextExampleAPI",
           1, 0, 1, true);

namespace {

// Suspends only the calling thread; a signal does not cut the pause short.
void Pause()
{
    timespec remaining{0, 100 * 1000 * 1000};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

} // namespace

TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}

// false, with nothing written, unless the list holds a text and an output buffer. Lasts at least
// 100 ms per byte that is not part of a carriage-return pair.
TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs)
{
    tvcTextRun run(pArgs);
    if (!run.IsAccepted())
        return false;
    run.Flip(Pause);
    return true;
}

TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}
