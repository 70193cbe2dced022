// A plug-in that does nothing, declared with the authoring macro, so that its build note holds
// its record: what describing a module without loading it reads.
#include <tov/tovPlugin.h>

TOV_PLUGIN("bmNoted", "Tarsel", "Does nothing, quickly.", "Simple test plugin! :-)",
           "https://tarsel.example/tov", "tov@tarsel.example", "ConsoleExampleAPI", 1, 0, 1, true);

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
