// CConsoleHost: the command-line host that lists, shows and chains the plug-ins of one folder.
#ifndef TOV_EXAMPLES_CCONSOLEHOST_H
#define TOV_EXAMPLES_CCONSOLEHOST_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <tov/tvcPluginServer.h>

class CConsoleHost {
public:
    // The program's exit codes, listed in its help text.
    enum : int {
        kExitOk = 0,
        kExitRunFailed = 1,     // a plug-in of the chain reported failure (the chain still ran)
        kExitUsage = 2,         // the command line was not understood
        kExitUnknownPlugin = 3, // a plug-in name was not found in the folder
        kExitNoPlugins = 4      // the folder is missing or holds no plug-in
    };

    // Writes results to pResults and messages to pMessages; owns neither stream.
    CConsoleHost(std::FILE* pResults, std::FILE* pMessages);
    // Unloads every plug-in still loaded (their shutdown runs then).
    ~CConsoleHost();

    CConsoleHost(const CConsoleHost&) = delete;
    CConsoleHost& operator=(const CConsoleHost&) = delete;

    // Runs one command line (argv[0] is the program) and returns its exit code.
    int Main(int argc, char** argv);

private:
    int PrintHelp();
    int Usage(const std::string& strMessage);
    // Loads every module of m_pathFolder and fetches the records; kExitOk or kExitNoPlugins.
    int LoadFolder();
    // The lowest index whose plug-in has this Name, or -1.
    std::int32_t FindPlugin(const std::string& strName);
    // Reports the unknown name and the names that are available; kExitUnknownPlugin.
    int UnknownPlugin(const std::string& strName);

    int List();
    int Show(const std::string& strName);
    int Run(const std::string& strText, const std::vector<std::string>& vecNames);

    // The plug-in folder beside the folder of this program's executable.
    static std::filesystem::path DefaultFolder();

    std::FILE* m_pResults;
    std::FILE* m_pMessages;
    std::filesystem::path m_pathFolder;
    TOV::tvcPluginServer m_Server;
};

#endif
