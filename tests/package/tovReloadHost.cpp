// A host built with tov's own compiler that loads a plug-in built elsewhere (plCounter), runs
// it twice, unloads it and does the same again: the module must leave the process when it is
// released, so that the second load counts from 1 again.
// Usage: tovReloadHost MODULE; exit code 0 when all went as it should, 1 with the reason.
#include <cstdio>
#include <string>

#include <tov/tvcPluginServer.h>

#include "tovTestSupport.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovReloadHost MODULE\n");
        return 2;
    }
    const std::string strModule = argv[1];
    TOV::tvcPluginServer server;
    for (int iLoad = 1; iLoad <= 2; ++iLoad) {
        const std::int32_t lLoaded = server.LoadPlugin(strModule, nullptr);
        if (lLoaded != TOV::tvrReady) {
            std::fprintf(stderr, "load %d: LoadPlugin answered %d: %s\n", iLoad, static_cast<int>(lLoaded),
                         server.GetLastReason().c_str());
            return 1;
        }
        for (int iRun = 1; iRun <= 2; ++iRun) {
            char szCount[16] = {};
            TOV::tvcPluginArgs args;
            args.SetArg(0, szCount);
            if (!server.RunPlugin(0, &args)) {
                std::fprintf(stderr, "load %d, run %d: RunPlugin failed: %s\n", iLoad, iRun,
                             server.GetLastReason().c_str());
                return 1;
            }
            if (std::string(szCount) != std::to_string(iRun)) {
                std::fprintf(stderr, "load %d, run %d: the plug-in counted %s runs: its state is not fresh\n",
                             iLoad, iRun, szCount);
                return 1;
            }
        }
        if (!server.UnloadPlugin(0, nullptr)) {
            std::fprintf(stderr, "load %d: UnloadPlugin failed\n", iLoad);
            return 1;
        }
        if (TOV::Test::IsModuleLoaded(strModule)) {
            std::fprintf(stderr, "load %d: %s is still in the process after UnloadPlugin\n", iLoad,
                         strModule.c_str());
            return 1;
        }
    }
    std::printf("%s: loaded, ran, unloaded and loaded again with fresh state\n", strModule.c_str());
    return 0;
}
