// A plug-in whose state lasts as long as its module: tovRun writes into argument 0 (a buffer of
// 16 bytes) how many runs this loaded copy has seen, so a module that did not leave the process
// when it was released counts on after the next load.
#include <cstdio>

#include <tov/tovPlugin.h>

TOV_PLUGIN("plCounter", "Outside vendor", "Counts its runs.", "Built against the package",
           "https://outside.example", "dev@outside.example", "CounterAPI", 1, 0, 0, false);

namespace {

// Constructed when the module is loaded.
struct tvsRuns {
    tvsRuns() : nRuns(0) {}
    int nRuns;
} g_Runs;

} // namespace

TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    return true;
}
TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    return true;
}

TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs* pArgs)
{
    char* pszOut = pArgs->GetArgAs<char>(0);
    if (pszOut == nullptr)
        return false;
    std::snprintf(pszOut, 16, "%d", ++g_Runs.nRuns);
    return true;
}
