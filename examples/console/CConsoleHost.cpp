// CConsoleHost: parses the command line and lists, shows or chains the plug-ins of a folder.
#include "CConsoleHost.h"

#include "tovProgramFile.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

constexpr char kProgram[] = "ConsoleHost";

const char* const g_aszFunctionNames[] = {"tovInitialize", "tovRun", "tovShutdown"};
const TOV::tveFunction g_aFunctions[] = {TOV::tvfInitialize, TOV::tvfRun, TOV::tvfShutdown};

// "1.0.1"; a part the plug-in left unset (-1) shows as "-".
std::string FormatVersion(TOV::tvcPluginInfo& info)
{
    std::string strVersion;
    for (const std::int32_t lPart :
         {info.GetMajorVersion(), info.GetMinorVersion(), info.GetBuildVersion()}) {
        if (!strVersion.empty())
            strVersion += '.';
        strVersion += lPart < 0 ? std::string("-") : std::to_string(lPart);
    }
    return strVersion;
}

std::string PadRight(const std::string& str, std::size_t nWidth)
{
    return str.size() >= nWidth ? str : str + std::string(nWidth - str.size(), ' ');
}

} // namespace

CConsoleHost::CConsoleHost(std::FILE* pResults, std::FILE* pMessages)
    : m_pResults(pResults), m_pMessages(pMessages)
{
}

CConsoleHost::~CConsoleHost()
{
    m_Server.UnloadAllPlugins(nullptr);
}

int CConsoleHost::Main(int argc, char** argv)
{
    std::string strFolder;
    bool bFolderGiven = false;
    int iArg = 1;
    // Options come before the command; whatever follows the command is its own, even a
    // text that starts with "-".
    while (iArg < argc) {
        const std::string strArg = argv[iArg];
        if (strArg == "-h" || strArg == "--help")
            return PrintHelp();
        if (strArg == "--dir") {
            if (iArg + 1 >= argc)
                return Usage("--dir needs a folder");
            strFolder = argv[iArg + 1];
            bFolderGiven = true;
            iArg += 2;
        } else if (strArg.rfind("--dir=", 0) == 0) {
            strFolder = strArg.substr(6);
            bFolderGiven = true;
            ++iArg;
        } else if (strArg.size() > 1 && strArg[0] == '-') {
            return Usage("unknown option '" + strArg + "'");
        } else {
            break;
        }
    }
    if (bFolderGiven && strFolder.empty())
        return Usage("--dir needs a folder");
    if (iArg >= argc)
        return Usage("no command given");

    const std::string strCommand = argv[iArg++];
    const std::vector<std::string> vecRest(argv + iArg, argv + argc);
    if (strCommand == "list") {
        if (!vecRest.empty())
            return Usage("list takes no arguments");
    } else if (strCommand == "show") {
        if (vecRest.size() != 1)
            return Usage("show takes one plug-in name");
    } else if (strCommand == "run") {
        if (vecRest.size() < 2)
            return Usage("run takes a text and at least one plug-in name");
    } else {
        return Usage("unknown command '" + strCommand + "'");
    }

    std::error_code error;
    // Made absolute now: loading the folder changes the current directory.
    m_pathFolder =
        bFolderGiven ? std::filesystem::absolute(strFolder, error).lexically_normal() : DefaultFolder();
    if (error)
        m_pathFolder = strFolder;
    const int iLoaded = LoadFolder();
    if (iLoaded != kExitOk)
        return iLoaded;

    if (strCommand == "list")
        return List();
    if (strCommand == "show")
        return Show(vecRest[0]);
    return Run(vecRest[0], std::vector<std::string>(vecRest.begin() + 1, vecRest.end()));
}

int CConsoleHost::PrintHelp()
{
    const std::string strPattern = std::string("*") + TOV::g_szModuleSuffix;
    std::fprintf(m_pResults,
                 "Usage: %s [--dir FOLDER] COMMAND [ARGUMENTS]\n"
                 "\n"
                 "Loads every plug-in module (%s) of FOLDER and works with them.\n"
                 "\n"
                 "Commands:\n"
                 "  list              List the plug-ins: index, name, version, UUID and description.\n"
                 "  show NAME         Show the record of plug-in NAME with its argument descriptions.\n"
                 "  run TEXT NAME...  Run the named plug-ins over TEXT as a chain, in the order given.\n"
                 "                    Each gets the text in argument 0 and a zero-filled buffer of the\n"
                 "                    text's length plus one byte in argument 1; what it writes there\n"
                 "                    is the next one's text. Prints the last result.\n"
                 "\n"
                 "Options:\n"
                 "  --dir FOLDER      The plug-in folder. Default: the folder \"plugins\" beside this\n"
                 "                    program's folder, here %s\n"
                 "  -h, --help        Show this help.\n"
                 "\n"
                 "Lines that the plug-ins print themselves go to standard error, so that standard\n"
                 "output carries only the command's results.\n"
                 "\n"
                 "Exit codes:\n"
                 "  0  success\n"
                 "  1  a plug-in of the chain reported failure (the chain still ran to its end)\n"
                 "  2  the command line was not understood\n"
                 "  3  the folder holds no plug-in of that name\n"
                 "  4  the folder is missing or holds no plug-in\n"
                 "\n"
                 "Example:\n"
                 "  %s run AbC plDowncase plFlip     prints: cba\n",
                 kProgram, strPattern.c_str(), DefaultFolder().string().c_str(), kProgram);
    return kExitOk;
}

int CConsoleHost::Usage(const std::string& strMessage)
{
    std::fprintf(m_pMessages, "%s: %s\nTry '%s --help'.\n", kProgram, strMessage.c_str(), kProgram);
    return kExitUsage;
}

std::filesystem::path CConsoleHost::DefaultFolder()
{
    std::error_code error;
    const std::filesystem::path pathProgram = ProgramFile(error);
    if (error)
        return std::filesystem::absolute("../plugins", error).lexically_normal();
    return (pathProgram.parent_path() / ".." / "plugins").lexically_normal();
}

int CConsoleHost::LoadFolder()
{
    // The server scans the current directory when it cannot enter the folder; make sure it can.
    std::error_code error;
    std::filesystem::current_path(m_pathFolder, error);
    if (error) {
        std::fprintf(m_pMessages, "%s: cannot open the plug-in folder %s: %s\n", kProgram,
                     m_pathFolder.string().c_str(), error.message().c_str());
        return kExitNoPlugins;
    }
    m_Server.LoadAllPlugins(m_pathFolder.string(), "", nullptr);
    if (m_Server.GetLoadedPlugins() == 0) {
        std::fprintf(m_pMessages, "%s: no plug-in (*%s) found in %s\n", kProgram, TOV::g_szModuleSuffix,
                     m_pathFolder.string().c_str());
        return kExitNoPlugins;
    }
    m_Server.GetAllPluginInfos();
    return kExitOk;
}

std::int32_t CConsoleHost::FindPlugin(const std::string& strName)
{
    for (std::int32_t lIndex = 0; lIndex < m_Server.GetLoadedPlugins(); ++lIndex) {
        if (m_Server.GetSafedPluginInfo(lIndex).GetName() == strName)
            return lIndex;
    }
    return -1;
}

int CConsoleHost::UnknownPlugin(const std::string& strName)
{
    std::string strAvailable;
    for (std::int32_t lIndex = 0; lIndex < m_Server.GetLoadedPlugins(); ++lIndex) {
        if (!strAvailable.empty())
            strAvailable += ", ";
        strAvailable += m_Server.GetSafedPluginInfo(lIndex).GetName();
    }
    std::fprintf(m_pMessages, "%s: no plug-in named '%s' in %s\nAvailable plug-ins: %s\n", kProgram,
                 strName.c_str(), m_pathFolder.string().c_str(), strAvailable.c_str());
    return kExitUnknownPlugin;
}

int CConsoleHost::List()
{
    struct tvsRow {
        std::string astrColumns[4];
        std::string strDescription;
    };
    std::vector<tvsRow> vecRows;
    vecRows.push_back({{"Index", "Name", "Version", "UUID"}, "Description"});
    for (std::int32_t lIndex = 0; lIndex < m_Server.GetLoadedPlugins(); ++lIndex) {
        TOV::tvcPluginInfo info = m_Server.GetSafedPluginInfo(lIndex);
        vecRows.push_back({{std::to_string(lIndex), info.GetName(), FormatVersion(info), info.GetUUID()},
                           info.GetDescription()});
    }
    std::size_t anWidths[4] = {0, 0, 0, 0};
    for (const tvsRow& row : vecRows) {
        for (std::size_t i = 0; i < 4; ++i)
            anWidths[i] = std::max(anWidths[i], row.astrColumns[i].size());
    }
    for (const tvsRow& row : vecRows) {
        std::string strLine;
        for (std::size_t i = 0; i < 4; ++i)
            strLine += PadRight(row.astrColumns[i], anWidths[i]) + "  ";
        strLine += row.strDescription;
        std::fprintf(m_pResults, "%s\n", strLine.c_str());
    }
    return kExitOk;
}

int CConsoleHost::Show(const std::string& strName)
{
    const std::int32_t lIndex = FindPlugin(strName);
    if (lIndex < 0)
        return UnknownPlugin(strName);
    TOV::tvcPluginInfo info = m_Server.GetSafedPluginInfo(lIndex);
    const std::pair<const char*, std::string> aFields[] = {
        {"Index", std::to_string(lIndex)}, {"Name", info.GetName()},
        {"Vendor", info.GetVendor()},      {"Description", info.GetDescription()},
        {"Info", info.GetInfo()},          {"Version", FormatVersion(info)},
        {"UUID", info.GetUUID()},          {"Homepage", info.GetHomepage()},
        {"E-mail", info.GetEmail()},       {"Public arguments", info.HasPublicArgs() ? "yes" : "no"},
    };
    for (const auto& field : aFields)
        std::fprintf(m_pResults, "%-18s%s\n", (std::string(field.first) + ":").c_str(), field.second.c_str());
    for (std::size_t f = 0; f < 3; ++f) {
        const std::int32_t lCount = info.GetArgCount(g_aFunctions[f]);
        if (lCount == 0) {
            std::fprintf(m_pResults, "Arguments of %s: none\n", g_aszFunctionNames[f]);
            continue;
        }
        std::fprintf(m_pResults, "Arguments of %s:\n", g_aszFunctionNames[f]);
        for (std::int32_t lArg = 0; lArg < lCount; ++lArg) {
            std::fprintf(m_pResults, "  %d  %s  %s\n", static_cast<int>(lArg),
                         info.GetArgName(g_aFunctions[f], lArg).c_str(),
                         info.GetArgDescription(g_aFunctions[f], lArg).c_str());
        }
    }
    return kExitOk;
}

int CConsoleHost::Run(const std::string& strText, const std::vector<std::string>& vecNames)
{
    // Every name is checked before anything runs.
    std::vector<std::int32_t> vecIndices;
    for (const std::string& strName : vecNames) {
        const std::int32_t lIndex = FindPlugin(strName);
        if (lIndex < 0)
            return UnknownPlugin(strName);
        vecIndices.push_back(lIndex);
    }

    std::string strCurrent = strText;
    TOV::tvcPluginArgs args;
    bool bAllSucceeded = true;
    for (std::size_t i = 0; i < vecIndices.size(); ++i) {
        std::vector<char> vecBuffer(strCurrent.size() + 1, '\0');
        args.SetArg(0, strCurrent.data());
        args.SetArg(1, vecBuffer.data());
        if (!m_Server.RunPlugin(vecIndices[i], &args)) {
            std::fprintf(m_pMessages, "%s: %s reported failure\n", kProgram, vecNames[i].c_str());
            bAllSucceeded = false;
        }
        // Up to the first zero byte; a plug-in that fills every byte leaves none, and the
        // buffer ends there.
        strCurrent.assign(vecBuffer.data(), strnlen(vecBuffer.data(), vecBuffer.size()));
        args.Clear();
    }
    std::fprintf(m_pResults, "%s\n", strCurrent.c_str());
    return bAllSucceeded ? kExitOk : kExitRunFailed;
}
