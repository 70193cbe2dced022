// CConsoleHost: dispatches a parsed command line and lists, checks, shows or chains plug-ins.
#include "CConsoleHost.h"

#include "tovProgramFile.h"

#include <tov/tovEscapedText.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

constexpr char kProgram[] = "ConsoleHost";
#ifndef TOV_VERSION
#define TOV_VERSION "unknown"
#endif

// A name, reason or record text as printed: one line, nothing a terminal acts on.
std::string Shown(const std::string& str)
{
    return TOV::EscapedText(str);
}

const char* const g_aszFunctionNames[] = {"tovInitialize", "tovRun", "tovShutdown"};
const TOV::tveFunction g_aFunctions[] = {TOV::tvfInitialize, TOV::tvfRun, TOV::tvfShutdown};

// "1.0.1"; a part the plug-in left unset (-1) shows as "-".
std::string FormatVersion(const TOV::tvcPluginInfo& info)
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

// An argument with a "/" (or the platform's own separator) names a module file; any other one
// a plug-in by its name.
bool IsPath(const std::string& str)
{
    return str.find_first_of(std::string("/") +
                             static_cast<char>(std::filesystem::path::preferred_separator)) !=
           std::string::npos;
}

// The same file, seen through links and ".." alike; the path itself when it cannot be resolved.
std::filesystem::path Canonical(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical;
}

} // namespace

CConsoleHost::CConsoleHost(std::FILE* pResults, std::FILE* pMessages, std::FILE* pInput)
    : m_pResults(pResults), m_pMessages(pMessages), m_pInput(pInput)
{
}

CConsoleHost::~CConsoleHost()
{
    m_Server.UnloadAllPlugins(nullptr);
}

// One row per command: adding a command is a row here and its member.
const CConsoleHost::sCommand CConsoleHost::s_aCommands[] = {
    {"list", kAcceptsFormat, 0, 0, "list takes no arguments", &CConsoleHost::CommandList},
    // Files to check instead of the folder; every argument is a file here.
    {"check", kAcceptsFormat, 0, kAnyCount, nullptr, &CConsoleHost::CommandCheck},
    {"show", 0, 1, 1, "show takes one plug-in name or file", &CConsoleHost::CommandShow},
    // The text may start with "-": run's arguments are never options.
    {"run", kVerbatimArguments, 2, kAnyCount, "run takes a text and at least one plug-in name or file",
     &CConsoleHost::CommandRun},
    {"watch", kAcceptsFormat, 0, 0, "watch takes no arguments", &CConsoleHost::CommandWatch},
};

int CConsoleHost::Main(int argc, char** argv)
{
    std::vector<std::string> vecVerbatim;
    for (const sCommand& command : s_aCommands) {
        if ((command.uFlags & kVerbatimArguments) != 0)
            vecVerbatim.push_back(command.pszName);
    }
    CConsoleOptions options;
    switch (options.Parse(argc, argv, vecVerbatim)) {
    case CConsoleOptions::kHelp:
        return PrintHelp();
    case CConsoleOptions::kVersion:
        return PrintVersion();
    case CConsoleOptions::kUsage:
        return Usage(options.GetError());
    case CConsoleOptions::kCommand:
        break;
    }

    const sCommand* pCommand = nullptr;
    for (const sCommand& command : s_aCommands) {
        if (options.GetCommand() == command.pszName)
            pCommand = &command;
    }
    if (pCommand == nullptr)
        return Usage("unknown command '" + options.GetCommand() + "'");
    const std::vector<std::string>& vecArgs = options.GetArgs();
    if (options.HasFormat() && (pCommand->uFlags & kAcceptsFormat) == 0)
        return Usage("--format applies to list, check and watch");
    if (vecArgs.size() < pCommand->nMinArgs || vecArgs.size() > pCommand->nMaxArgs)
        return Usage(pCommand->pszArgsUsage);
    m_eFormat = options.GetFormat();

    std::error_code error;
    // Made absolute now: loading the folder changes the current directory.
    m_pathFolder = options.HasFolder()
                       ? std::filesystem::absolute(options.GetFolder(), error).lexically_normal()
                       : DefaultFolder();
    if (error)
        m_pathFolder = options.GetFolder();
    return (this->*pCommand->pfnRun)(options);
}

int CConsoleHost::PrepareNames(std::vector<std::string>& vecNames)
{
    std::error_code error;
    bool bNeedFolder = false;
    for (std::string& strName : vecNames) {
        if (IsPath(strName))
            strName = std::filesystem::absolute(strName, error).lexically_normal().string();
        else
            bNeedFolder = true;
    }
    return bNeedFolder ? LoadFolder() : kExitOk;
}

int CConsoleHost::CommandList(const CConsoleOptions&)
{
    const int iLoaded = LoadFolder();
    return iLoaded != kExitOk ? iLoaded : List();
}

int CConsoleHost::CommandCheck(const CConsoleOptions& options)
{
    const std::vector<std::string>& vecArgs = options.GetArgs();
    std::vector<std::string> vecFiles = vecArgs;
    std::error_code error;
    for (std::string& strFile : vecFiles)
        strFile = std::filesystem::absolute(strFile, error).lexically_normal().string();
    return Check(vecFiles);
}

int CConsoleHost::CommandShow(const CConsoleOptions& options)
{
    const std::vector<std::string>& vecArgs = options.GetArgs();
    std::vector<std::string> vecNames = vecArgs;
    const int iPrepared = PrepareNames(vecNames);
    return iPrepared != kExitOk ? iPrepared : Show(vecNames[0]);
}

int CConsoleHost::CommandRun(const CConsoleOptions& options)
{
    const std::vector<std::string>& vecArgs = options.GetArgs();
    std::string strText = vecArgs[0];
    if (strText == "-") {
        strText.clear();
        if (!ReadInput(strText))
            return kExitIoFailed;
    }
    std::vector<std::string> vecNames(vecArgs.begin() + 1, vecArgs.end());
    const int iPrepared = PrepareNames(vecNames);
    return iPrepared != kExitOk ? iPrepared : Run(strText, vecNames);
}

int CConsoleHost::PrintHelp()
{
    const std::string strPattern = std::string("*") + TOV::g_szModuleSuffix;
    std::fprintf(m_pResults,
                 "Usage: %s [--dir FOLDER] COMMAND [ARGUMENTS]\n"
                 "\n"
                 "Loads the plug-in modules (%s) of FOLDER, or the module files named, and works with\n"
                 "them.\n"
                 "\n"
                 "Commands:\n"
                 "  list [--format=F]    List the plug-ins: index, name, version, UUID, file and\n"
                 "                       description.\n"
                 "  check [--format=F] [FILE...]\n"
                 "                       Every candidate file of the folder, or the files named, with\n"
                 "                       its verdict (loaded, declined, not a plug-in, refused,\n"
                 "                       failed) and the reason. Exit code 0 when at least one\n"
                 "                       plug-in loads.\n"
                 "  show PLUGIN          Show the record of PLUGIN with its argument descriptions.\n"
                 "  run TEXT PLUGIN...   Run the plug-ins over TEXT as a chain, in the order given.\n"
                 "                       Each gets the text in argument 0 and a zero-filled buffer of\n"
                 "                       the text's length plus one byte in argument 1; what it writes\n"
                 "                       there is the next one's text. Prints the last result. TEXT\n"
                 "                       \"-\" reads the text from standard input (without one final\n"
                 "                       newline). A plug-in that fails, or throws, is told and the\n"
                 "                       chain goes on with what it left in its buffer.\n"
                 "  watch [--format=F]   Load the folder's plug-ins and keep them equal to its files\n"
                 "                       until interrupted (Ctrl+C), printing one line for each change:\n"
                 "                       a new file is loaded, a removed one unloaded, a rebuilt one\n"
                 "                       replaced once it is complete (closed or renamed into place,\n"
                 "                       then unchanged for 200 ms). A new build that is refused or\n"
                 "                       declines leaves the old one loaded. json writes JSON Lines.\n"
                 "\n"
                 "PLUGIN is a plug-in's name, as list shows it, or the path of a module file: an\n"
                 "argument with a \"/\" is a path (./plMine.so for one in the current directory). A\n"
                 "name that two modules of the folder share is refused; give the file instead.\n"
                 "\n"
                 "Options:\n"
                 "  --dir FOLDER         The plug-in folder. Default: the folder \"plugins\" beside this\n"
                 "                       program's folder, here %s\n"
                 "  --format=F           How list, check and watch write: table (default), tsv (a\n"
                 "                       heading line, tab-separated values, \\t \\n \\r \\\\ and \\xNN\n"
                 "                       escaped) or json (an array of objects, one per plug-in or\n"
                 "                       file; for watch one object per line).\n"
                 "  --                   Ends the options; what follows is the command or its arguments.\n"
                 "  -h, --help           Show this help.\n"
                 "  --version            Show the version.\n"
                 "\n"
                 "Every command loads through the library, which initialises each plug-in it loads\n"
                 "(tovInitialize) and shuts it down (tovShutdown) before it is released: the library\n"
                 "has no way to load a module for its record alone, and loading modules past it would\n"
                 "skip the inspection that keeps files that are not plug-ins from running any code.\n"
                 "So list, show and check run the plug-ins' start and end too. Lines that plug-ins\n"
                 "print go to standard error, so that standard output carries only the results.\n"
                 "Set TOV_DEBUG_PLUGINS=1 to see the library's verdict on every file it considers.\n"
                 "\n"
                 "Exit codes:\n"
                 "  0  success\n"
                 "  1  a plug-in of the chain reported failure or threw (the chain still ran to its end)\n"
                 "  2  the command line was not understood\n"
                 "  3  a plug-in named is not there, the name is ambiguous, or the file is no usable\n"
                 "     plug-in (the reason is printed)\n"
                 "  4  the folder is missing or holds no plug-in; check: no plug-in loads\n"
                 "  5  the results could not be written (standard output failed, e.g. a full disk), or\n"
                 "     the text could not be read from standard input\n"
                 "\n"
                 "Examples:\n"
                 "  %s run AbC plDowncase plFlip       prints: cba\n"
                 "  echo AbC | %s run - ./plUpcase.so  prints: ABC\n"
                 "  %s list --format=json\n"
                 "  %s check\n",
                 kProgram, strPattern.c_str(), DefaultFolder().string().c_str(), kProgram, kProgram, kProgram,
                 kProgram);
    return kExitOk;
}

int CConsoleHost::PrintVersion()
{
    std::fprintf(m_pResults, "%s %s\n", kProgram, TOV_VERSION);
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

bool CConsoleHost::ReadInput(std::string& strText)
{
    char aBuffer[65536];
    std::size_t nRead;
    while ((nRead = std::fread(aBuffer, 1, sizeof aBuffer, m_pInput)) > 0)
        strText.append(aBuffer, nRead);
    if (std::ferror(m_pInput)) {
        std::fprintf(m_pMessages, "%s: cannot read the text from standard input: %s\n", kProgram,
                     std::strerror(errno));
        return false;
    }
    if (strText.find('\0') != std::string::npos) {
        // The plug-ins read the text up to its first zero byte; what follows would be lost unseen.
        std::fprintf(m_pMessages, "%s: the text from standard input holds a zero byte\n", kProgram);
        return false;
    }
    if (!strText.empty() && strText.back() == '\n')
        strText.pop_back();
    return true;
}

int CConsoleHost::LoadFolder()
{
    m_Server.LoadAllPlugins(m_pathFolder.string(), "", nullptr);
    m_vecScanNotes = m_Server.GetLastReport();
    m_vecFiles.assign(static_cast<std::size_t>(m_Server.GetLoadedPlugins()), std::string());
    for (const TOV::tvsPluginNote& note : m_vecScanNotes) {
        if (note.lIndex >= 0 && static_cast<std::size_t>(note.lIndex) < m_vecFiles.size())
            m_vecFiles[static_cast<std::size_t>(note.lIndex)] = note.strFile;
    }
    if (m_Server.GetLoadedPlugins() == 0) {
        const std::string strReason = m_Server.GetLastReason();
        if (m_vecScanNotes.size() == 1 && m_vecScanNotes[0].lIndex < 0 && !strReason.empty() &&
            Canonical(m_vecScanNotes[0].strFile) == Canonical(m_pathFolder)) {
            std::fprintf(m_pMessages, "%s: cannot open the plug-in folder: %s\n", kProgram,
                         Shown(strReason).c_str());
        } else {
            std::fprintf(m_pMessages, "%s: no plug-in (*%s) found in %s\n", kProgram, TOV::g_szModuleSuffix,
                         Shown(m_pathFolder.string()).c_str());
            for (const TOV::tvsPluginNote& note : m_vecScanNotes)
                std::fprintf(m_pMessages, "  %s: %s: %s\n", Shown(note.strFile).c_str(),
                             TOV::VerdictText(note.eVerdict), Shown(note.strReason).c_str());
        }
        return kExitNoPlugins;
    }
    FetchRecords();
    return kExitOk;
}

void CConsoleHost::FetchRecords()
{
    m_Server.GetAllPluginInfos();
    for (const TOV::tvsPluginNote& note : m_Server.GetLastReport())
        std::fprintf(m_pMessages, "%s: %s: %s\n", kProgram, Shown(note.strFile).c_str(),
                     Shown(note.strReason).c_str());
}

std::string CConsoleHost::ShortFile(std::int32_t lIndex) const
{
    const std::string& strFile = m_vecFiles[static_cast<std::size_t>(lIndex)];
    const std::filesystem::path path(strFile);
    if (Canonical(path.parent_path()) == Canonical(m_pathFolder))
        return path.filename().string();
    return strFile;
}

std::int32_t CConsoleHost::LoadFile(const std::string& strFile)
{
    // A module that the folder's scan loaded already is that plug-in, not a second load of it.
    const std::filesystem::path pathFile = Canonical(strFile);
    for (std::size_t i = 0; i < m_vecFiles.size(); ++i) {
        if (!m_vecFiles[i].empty() && Canonical(m_vecFiles[i]) == pathFile)
            return static_cast<std::int32_t>(i);
    }
    const std::int32_t lResult = m_Server.LoadPlugin(strFile, nullptr);
    const std::vector<TOV::tvsPluginNote> vecNotes = m_Server.GetLastReport();
    std::string strReason = m_Server.GetLastReason();
    if (strReason.empty() && !vecNotes.empty())
        strReason = vecNotes.back().strReason;
    if (lResult == TOV::tvrRefused || lResult == TOV::tvrNotPlugin) {
        std::fprintf(m_pMessages, "%s: cannot use %s: %s\n", kProgram, Shown(strFile).c_str(),
                     strReason.empty() ? (lResult == TOV::tvrNotPlugin ? "not a plug-in" : "refused")
                                       : Shown(strReason).c_str());
        if (lResult == TOV::tvrNotPlugin)
            m_Server.UnloadPlugin(m_Server.GetLoadedPlugins() - 1, nullptr);
        return -1;
    }
    if (lResult == TOV::tvrDeclined) {
        std::fprintf(m_pMessages, "%s: %s: tovInitialize declined%s%s\n", kProgram, Shown(strFile).c_str(),
                     strReason.empty() ? "" : ": ", Shown(strReason).c_str());
    }
    const std::int32_t lIndex = m_Server.GetLoadedPlugins() - 1;
    m_vecFiles.resize(static_cast<std::size_t>(lIndex), std::string());
    m_vecFiles.push_back(strFile);
    FetchRecords();
    return lIndex;
}

std::int32_t CConsoleHost::ResolvePlugin(const std::string& strName)
{
    if (IsPath(strName))
        return LoadFile(strName);
    std::vector<std::int32_t> vecMatches;
    for (std::int32_t lIndex = 0; lIndex < static_cast<std::int32_t>(m_vecFiles.size()); ++lIndex) {
        if (m_Server.GetSafedPluginInfo(lIndex).GetName() == strName)
            vecMatches.push_back(lIndex);
    }
    if (vecMatches.empty()) {
        UnknownPlugin(strName);
        return -1;
    }
    if (vecMatches.size() > 1) {
        std::fprintf(m_pMessages, "%s: the plug-in name '%s' is ambiguous: %s modules in %s carry it:\n",
                     kProgram, Shown(strName).c_str(), std::to_string(vecMatches.size()).c_str(),
                     Shown(m_pathFolder.string()).c_str());
        for (const std::int32_t lIndex : vecMatches)
            std::fprintf(m_pMessages, "  %s\n", Shown(m_vecFiles[static_cast<std::size_t>(lIndex)]).c_str());
        std::fprintf(m_pMessages, "Name the file instead (a path with a \"/\").\n");
        return -1;
    }
    return vecMatches[0];
}

void CConsoleHost::UnknownPlugin(const std::string& strName)
{
    std::string strAvailable;
    for (std::int32_t lIndex = 0; lIndex < m_Server.GetLoadedPlugins(); ++lIndex) {
        if (!strAvailable.empty())
            strAvailable += ", ";
        strAvailable += m_Server.GetSafedPluginInfo(lIndex).GetName();
    }
    std::fprintf(m_pMessages, "%s: no plug-in named '%s' in %s\n", kProgram, Shown(strName).c_str(),
                 Shown(m_pathFolder.string()).c_str());
    // A module of that name that the scan could not use says why.
    const std::string strFileName = strName + TOV::g_szModuleSuffix;
    for (const TOV::tvsPluginNote& note : m_vecScanNotes) {
        if (note.lIndex < 0 && std::filesystem::path(note.strFile).filename() == strFileName)
            std::fprintf(m_pMessages, "%s: %s: %s\n", Shown(note.strFile).c_str(),
                         TOV::VerdictText(note.eVerdict), Shown(note.strReason).c_str());
    }
    std::fprintf(m_pMessages, "Available plug-ins: %s\n", Shown(strAvailable).c_str());
}

int CConsoleHost::List()
{
    CConsoleTable table({{"Index", "index", true},
                         {"Name", "name"},
                         {"Version", "version"},
                         {"UUID", "uuid"},
                         {"File", "file"},
                         {"Description", "description"},
                         {"Vendor", "vendor", false, false},
                         {"Info", "info", false, false},
                         {"Homepage", "homepage", false, false},
                         {"E-mail", "email", false, false},
                         {"Public arguments", "publicArgs", true, false}});
    for (std::int32_t lIndex = 0; lIndex < m_Server.GetLoadedPlugins(); ++lIndex) {
        TOV::tvcPluginInfo info = m_Server.GetSafedPluginInfo(lIndex);
        const bool bTable = m_eFormat == CConsoleTable::kTable;
        table.AddRow({std::to_string(lIndex), info.GetName(), FormatVersion(info), info.GetUUID(),
                      bTable ? ShortFile(lIndex) : m_vecFiles[static_cast<std::size_t>(lIndex)],
                      info.GetDescription(), info.GetVendor(), info.GetInfo(), info.GetHomepage(),
                      info.GetEmail(), info.HasPublicArgs() ? "true" : "false"});
    }
    table.Write(m_pResults, m_eFormat);
    return kExitOk;
}

int CConsoleHost::Check(const std::vector<std::string>& vecFiles)
{
    std::vector<TOV::tvsPluginNote> vecNotes;
    if (vecFiles.empty()) {
        m_Server.LoadAllPlugins(m_pathFolder.string(), "", nullptr);
        vecNotes = m_Server.GetLastReport();
    }
    for (const std::string& strFile : vecFiles) {
        m_Server.LoadPlugin(strFile, nullptr);
        for (const TOV::tvsPluginNote& note : m_Server.GetLastReport())
            vecNotes.push_back(note);
    }
    m_Server.GetAllPluginInfos();
    for (const TOV::tvsPluginNote& note : m_Server.GetLastReport())
        vecNotes.push_back(note); // records whose tovGetInfo threw

    CConsoleTable table({{"File", "file"},
                         {"Verdict", "verdict"},
                         {"Index", "index", true, false},
                         {"Name", "name"},
                         {"Reason", "reason"}});
    bool bAnyLoaded = false;
    const bool bTable = m_eFormat == CConsoleTable::kTable;
    for (const TOV::tvsPluginNote& note : vecNotes) {
        bAnyLoaded = bAnyLoaded || note.eVerdict == TOV::tvvLoaded;
        const std::filesystem::path pathFile(note.strFile);
        const bool bInFolder = Canonical(pathFile.parent_path()) == Canonical(m_pathFolder);
        table.AddRow(
            {bTable && bInFolder ? pathFile.filename().string() : note.strFile,
             TOV::VerdictText(note.eVerdict), note.lIndex >= 0 ? std::to_string(note.lIndex) : "null",
             note.lIndex >= 0 ? m_Server.GetSafedPluginInfo(note.lIndex).GetName() : "", note.strReason});
    }
    table.Write(m_pResults, m_eFormat);
    if (!bAnyLoaded) {
        std::fprintf(m_pMessages, "%s: no plug-in of %s loads\n", kProgram,
                     vecFiles.empty() ? m_pathFolder.string().c_str() : "the files named");
        return kExitNoPlugins;
    }
    return kExitOk;
}

int CConsoleHost::Show(const std::string& strName)
{
    const std::int32_t lIndex = ResolvePlugin(strName);
    if (lIndex < 0)
        return kExitUnknownPlugin;
    TOV::tvcPluginInfo info = m_Server.GetSafedPluginInfo(lIndex);
    const std::pair<const char*, std::string> aFields[] = {
        {"Index", std::to_string(lIndex)},
        {"Name", info.GetName()},
        {"Vendor", info.GetVendor()},
        {"Description", info.GetDescription()},
        {"Info", info.GetInfo()},
        {"Version", FormatVersion(info)},
        {"UUID", info.GetUUID()},
        {"Homepage", info.GetHomepage()},
        {"E-mail", info.GetEmail()},
        {"Public arguments", info.HasPublicArgs() ? "yes" : "no"},
        {"File", m_vecFiles[static_cast<std::size_t>(lIndex)]},
    };
    for (const auto& field : aFields)
        std::fprintf(m_pResults, "%-18s%s\n", (std::string(field.first) + ":").c_str(),
                     Shown(field.second).c_str());
    for (std::size_t f = 0; f < 3; ++f) {
        const std::int32_t lCount = info.GetArgCount(g_aFunctions[f]);
        if (lCount == 0) {
            std::fprintf(m_pResults, "Arguments of %s: none\n", g_aszFunctionNames[f]);
            continue;
        }
        std::fprintf(m_pResults, "Arguments of %s:\n", g_aszFunctionNames[f]);
        for (std::int32_t lArg = 0; lArg < lCount; ++lArg) {
            std::fprintf(m_pResults, "  %d  %s  %s\n", static_cast<int>(lArg),
                         Shown(info.GetArgName(g_aFunctions[f], lArg)).c_str(),
                         Shown(info.GetArgDescription(g_aFunctions[f], lArg)).c_str());
        }
    }
    return kExitOk;
}

int CConsoleHost::Run(const std::string& strText, const std::vector<std::string>& vecNames)
{
    // Every plug-in is found before anything runs.
    std::vector<std::int32_t> vecIndices;
    for (const std::string& strName : vecNames) {
        const std::int32_t lIndex = ResolvePlugin(strName);
        if (lIndex < 0)
            return kExitUnknownPlugin;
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
            // A plug-in that threw has a reason; one that answered false has none.
            const std::string strReason = m_Server.GetLastReason();
            if (strReason.empty())
                std::fprintf(m_pMessages, "%s: %s reported failure\n", kProgram, Shown(vecNames[i]).c_str());
            else
                std::fprintf(m_pMessages, "%s: %s failed: %s\n", kProgram, Shown(vecNames[i]).c_str(),
                             Shown(strReason).c_str());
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
