// The host of the Conan package's test: loads the module named, runs it over the text given and
// prints "NAME: TEXT -> RESULT"; exit code 1 when anything fails.
#include <cstdio>
#include <string>
#include <vector>

#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginServer.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tovConanHost MODULE TEXT\n");
        return 2;
    }
    TOV::tvcPluginServer server;
    if (server.LoadPlugin(argv[1], nullptr) != TOV::tvrReady) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], server.GetLastReason().c_str());
        return 1;
    }
    std::string strText = argv[2];
    std::vector<char> vecOut(strText.size() + 1, '\0');
    TOV::tvcPluginArgs args;
    args.SetArg(strText.data());
    args.SetArg(vecOut.data());
    if (!server.RunPlugin(0, &args)) {
        std::fprintf(stderr, "the run failed: %s\n", server.GetLastReason().c_str());
        return 1;
    }
    std::printf("%s: %s -> %s\n", server.GetPluginInfo(0).GetName().c_str(), argv[2], vecOut.data());
    return 0;
}
