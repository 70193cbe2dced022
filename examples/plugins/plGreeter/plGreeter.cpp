// plGreeter: plug-in that prints one line on standard output for each working entry point.
#include <cstdio>

#include <tov/tovPlugin.h>

#include "tovExampleMaker.h"

TOV_PLUGIN("plGreeter", g_szExampleVendor, "Hello world, our first plugin!", "Simple test plugin! :-)",
           g_szExampleHomepage, g_szExampleEmail, "ConsoleExampleAPI", 1, 0, 1, true);

TOV_PLUGIN_EXPORT bool tovInitialize(const TOV::tvcPluginArgs*)
{
    std::printf("Greeter: Hi there! Here we could initialize something!\n");
    return true;
}

TOV_PLUGIN_EXPORT bool tovRun(const TOV::tvcPluginArgs*)
{
    std::printf("Greeter: Hi, this is the plugin's run function!\n");
    return true;
}

TOV_PLUGIN_EXPORT bool tovShutdown(const TOV::tvcPluginArgs*)
{
    std::printf("Greeter: Bye, bye world, this is the shutdown function.\n");
    // The stdout buffer belongs to the process's C library, not to this module: write our lines
    // out before the module is released.
    std::fflush(stdout);
    return true;
}
