// A host of an outside project: loads one plug-in by path and runs it over a text.
#include <cstdio>
#include <string>
#include <vector>

#include <tov/tvcPluginServer.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: outsideHost PLUGIN TEXT\n");
        return 2;
    }
    TOV::tvcPluginServer server;
    if (server.LoadPlugin(argv[1], nullptr) != 1)
        return 1;
    std::string strText = argv[2];
    std::vector<char> buffer(strText.size() + 1, '\0');
    TOV::tvcPluginArgs args;
    args.SetArg(0, strText.data());
    args.SetArg(1, buffer.data());
    if (!server.RunPlugin(0, &args))
        return 1;
    std::printf("%s: %s -> %s\n", server.GetPluginInfo(0).GetName().c_str(), strText.c_str(), buffer.data());
    return 0;
}
