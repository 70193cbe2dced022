// CConsoleHost: dispatches a parsed command line and lists, checks, shows or chains plug-ins.
#include "CConsoleHost.h"

#include "tovPluginFolder.h"
#include "tovProgramFile.h"

#include <tov/tovEscapedText.h>
#include <tov/tovLibraryVersion.h>
#include <tov/tvcPluginProbe.h>
#include <tov/tvsBuildKey.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

// Stands in front of the lines written to the message stream and fills the usage line, the
// examples and the version line, so that one constant names the program throughout.
constexpr char kProgram[] = "ConsoleHost";
#ifndef TOV_VERSION
// Fallback for a build that passes no version of its own. PrintVersion hands the macro to a %s, so
// whatever a build defines here must be a string literal, not a bare number such as 1.2.
#define TOV_VERSION "unknown"
#endif

// A name, reason or record text as printed: one line, nothing a terminal acts on.
std::string Shown(const std::string& str)
{
    // Names and reasons come out of module files and plug-in code, so they can hold line breaks or
    // control characters. Text of that kind goes through here on its way to fprintf; the JSON
    // builders below use JsonQuote instead, because JSON has its own escapes.
    return TOV::EscapedText(str);
}

// Runs parallel to g_aFunctions below: place f in both arrays must mean the same entry point.
// ArgumentsJson and PrintRecord walk the two with one counter up to 3, so an entry point added
// here needs its partner there and a new limit in those loops.
const char* const g_aszFunctionNames[] = {"tovInitialize", "tovRun", "tovShutdown"};
// The constants that the record's argument calls take, in the order of the names above; the name
// at place 1 heads the arguments fetched with the constant at place 1.
const TOV::tveFunction g_aFunctions[] = {TOV::tvfInitialize, TOV::tvfRun, TOV::tvfShutdown};

// "1.0.1"; a part the plug-in left unset (-1) shows as "-".
std::string FormatVersion(const TOV::tvcPluginInfo& info)
{
    // Each part adds at least one character, so "is the text still empty" is enough to tell the
    // first part from the later ones. Parts 2, -1 and 3 give "2.-.3": an unset part keeps its
    // place and the others don't shift.
    std::string strVersion;
    // Any negative part counts as unset, not just -1.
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
    // On Windows both "/" and "\" mark a path; elsewhere the two are the same character and the
    // search simply holds it twice. The cast is there because the preferred separator is a wide
    // character on Windows. A bare "plMine.so" has no separator, so it is looked up as a plug-in
    // name, while "./plMine.so" is a file.
    return str.find_first_of(std::string("/") +
                             static_cast<char>(std::filesystem::path::preferred_separator)) !=
           std::string::npos;
}

// The edit distance of two texts, letters compared without case: how many letters must be
// added, dropped or changed to turn one into the other.
std::size_t Distance(const std::string& strA, const std::string& strB)
{
    // One row of the usual table is enough. Before round i, vecRow[j] holds the distance between
    // the first i - 1 letters of strA and the first j of strB; the round overwrites it from left
    // to right.
    std::vector<std::size_t> vecRow(strB.size() + 1);
    // Turning an empty text into the first j letters of strB takes j additions. With an empty strA
    // the main loop doesn't run, and the answer is the length of strB.
    for (std::size_t j = 0; j <= strB.size(); ++j)
        vecRow[j] = j;
    for (std::size_t i = 1; i <= strA.size(); ++i) {
        // The value up and to the left must be kept by hand, because the row is overwritten in
        // place. The line after it sets column 0 to i: dropping i letters of strA leaves an empty
        // text.
        std::size_t uDiagonal = vecRow[0];
        vecRow[0] = i;
        for (std::size_t j = 1; j <= strB.size(); ++j) {
            const std::size_t uAbove = vecRow[j];
            // The cast to unsigned char is required: tolower is undefined for a negative value
            // other than EOF, which a plain char above 127 can be. Bytes are compared, not
            // characters, so a letter of two UTF-8 bytes can count as two changes.
            const bool bSame = std::tolower(static_cast<unsigned char>(strA[i - 1])) ==
                               std::tolower(static_cast<unsigned char>(strB[j - 1]));
            // The cheapest of dropping a letter of strA, adding one of strB, or changing one into
            // the other, which is free when they agree. For "ab" and "b" the row starts as 0 1,
            // becomes 1 1 after "a" and 2 1 after "b", so the distance is 1.
            vecRow[j] = std::min({uAbove + 1, vecRow[j - 1] + 1, uDiagonal + (bSame ? 0 : 1)});
            uDiagonal = uAbove;
        }
    }
    return vecRow[strB.size()];
}

// The names of vecNames that strName may have meant, closest first: the same but for case, or
// at most a third of its letters (one at least, two at most) apart.
std::vector<std::string> CloseNames(const std::string& strName, const std::vector<std::string>& vecNames)
{
    // The division rounds down and the result is held between 1 and 2: a name of 2 letters allows
    // 1 change, "run" 3 / 3 = 1, "plFlip" 6 / 3 = 2, and one of 12 letters still 2. Without the
    // upper limit long names would match texts that have little in common with them.
    const std::size_t uMost = std::min<std::size_t>(2, std::max<std::size_t>(1, strName.size() / 3));
    std::vector<std::pair<std::size_t, std::string>> vecClose;
    for (const std::string& strCandidate : vecNames) {
        const std::size_t uDistance = Distance(strName, strCandidate);
        // Two modules may carry the same name, so vecNames can hold it twice; it is suggested
        // once.
        const bool bKnown = std::any_of(vecClose.begin(), vecClose.end(),
                                        [&](const auto& close) { return close.second == strCandidate; });
        // The exact name is left out because the caller has already failed to use it. A name that
        // differs in case alone has distance 0 and passes, which puts it ahead of all others after
        // the sort.
        if (strCandidate != strName && uDistance <= uMost && !bKnown)
            vecClose.emplace_back(uDistance, strCandidate);
    }
    // Stable, so names at the same distance stay in the order of vecNames and the suggestion is
    // the same from run to run for the same list.
    std::stable_sort(vecClose.begin(), vecClose.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> vecOut;
    for (const auto& close : vecClose)
        vecOut.push_back(close.second);
    return vecOut;
}

// The one name of vecNames closest to strName, or empty.
std::string Closest(const std::string& strName, const std::vector<std::string>& vecNames)
{
    // Takes the front of the sorted list. Main uses it for a mistyped command: "lst" is one letter
    // from "list", within the 1 change that three letters allow, while a word far from each
    // command gives an empty text and no hint.
    const std::vector<std::string> vecClose = CloseNames(strName, vecNames);
    return vecClose.empty() ? std::string() : vecClose.front();
}

// A build key as one JSON object of its fields; the kinds by name ("gcc", "libstdc++", ...), a
// kind this program does not know by its number.
std::string BuildKeyJson(const TOV::tvsBuildKey& key)
{
    // The place of a name in its list is the number it stands for, so the lists must keep their
    // order and grow only at the end. A compiler kind of 2 gives "clang"; a 9, past the end of the
    // list, gives the text "9". Both are quoted, so the field stays a JSON string either way.
    auto kind = [](std::uint32_t uValue, std::initializer_list<const char*> names) {
        const std::vector<const char*> vecNames(names);
        return JsonQuote(uValue < vecNames.size() ? std::string(vecNames[uValue]) : std::to_string(uValue));
    };
    // Unquoted on purpose of type: these fields come out as JSON numbers, unlike those made by
    // kind.
    auto number = [](std::uint32_t uValue) { return std::to_string(uValue); };
    const std::pair<const char*, std::string> aFields[] = {
        {"format", number(key.uFormat)},
        {"tovMajor", number(key.uTovMajor)},
        {"tovMinor", number(key.uTovMinor)},
        {"recordLayout", number(key.uRecordLayout)},
        {"compiler", kind(key.uCompiler, {"other", "gcc", "clang", "msvc", "clang-cl"})},
        {"compilerMajor", number(key.uCompilerMajor)},
        {"cxxRunTime", kind(key.uCxxRunTime, {"other", "libstdc++", "libc++", "msvc-stl"})},
        {"stringAbi", number(key.uStringAbi)},
        {"pointerSize", number(key.uPointerSize)},
        {"unwinding", kind(key.uUnwinding, {"other", "dwarf", "seh", "sjlj", "arm-ehabi"})},
        {"cRunTime", kind(key.uCRunTime, {"other", "glibc", "msvcrt", "ucrt", "bionic"})},
        {"debugLayout", number(key.uDebugLayout)},
    };
    std::string strJson;
    // The empty text marks the first field, which opens the object; the later ones start with a
    // comma. The closing brace at the return relies on the array holding at least one field.
    for (const auto& field : aFields)
        strJson += (strJson.empty() ? "{" : ", ") + JsonQuote(field.first) + ": " + field.second;
    return strJson + "}";
}

// The argument descriptions of a record as one JSON object: for each entry point an array of
// {"index", "name", "description"}.
std::string ArgumentsJson(const TOV::tvcPluginInfo& info)
{
    std::string strJson;
    // An entry point without arguments still gets its key, with an empty array, so a reader finds
    // the same three keys for each plug-in. Only the first argument of an array goes without the
    // leading comma.
    for (std::size_t f = 0; f < 3; ++f) {
        strJson += (strJson.empty() ? "{" : ", ") + JsonQuote(g_aszFunctionNames[f]) + ": [";
        const std::int32_t lCount = info.GetArgCount(g_aFunctions[f]);
        for (std::int32_t lArg = 0; lArg < lCount; ++lArg)
            strJson += std::string(lArg == 0 ? "" : ", ") + "{\"index\": " + std::to_string(lArg) +
                       ", \"name\": " + JsonQuote(info.GetArgName(g_aFunctions[f], lArg)) +
                       ", \"description\": " + JsonQuote(info.GetArgDescription(g_aFunctions[f], lArg)) + "}";
        strJson += "]";
    }
    return strJson + "}";
}

// The same file, seen through links and ".." alike; the path itself when it cannot be resolved.
std::filesystem::path Canonical(const std::filesystem::path& path)
{
    // The weak form also resolves a path whose last parts don't exist, where the strict one would
    // report an error. Results are meant for comparing: callers put both sides through here, so
    // "a/../b/x.so" and "b/x.so" come out equal, and paths that reach one file through a link do
    // too.
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical;
}

} // namespace

// The three streams remain the caller's; nothing here closes them. Results and messages are kept
// apart so that a script can read the results without filtering out warnings.
CConsoleHost::CConsoleHost(std::FILE* pResults, std::FILE* pMessages, std::FILE* pInput)
    : m_pResults(pResults), m_pMessages(pMessages), m_pInput(pInput)
{
}

// Unloads the plug-ins by an explicit call while all members still exist, since a destructor's
// body runs before its members are destroyed.
CConsoleHost::~CConsoleHost()
{
    m_Server.UnloadAllPlugins(nullptr);
}

// One row per command: adding a command is a row here and its member.
const CConsoleHost::sCommand CConsoleHost::s_aCommands[] = {
    {"list", kAcceptsFormat | kAcceptsSkipCrashed | kAcceptsTimeout, 0, 0, "list takes no arguments",
     &CConsoleHost::CommandList},
    // Files to check instead of the folder; every argument is a file here. --isolated is what
    // check always does now, and stays accepted.
    {"check", kAcceptsFormat | kAcceptsIsolated | kAcceptsSkipCrashed | kAcceptsTimeout, 0, kAnyCount,
     nullptr, &CConsoleHost::CommandCheck},
    {"show", kAcceptsFormat | kAcceptsSkipCrashed | kAcceptsTimeout, 1, 1,
     "show takes one plug-in name or file", &CConsoleHost::CommandShow},
    // The text may start with "-": run's arguments are never options.
    {"run", kVerbatimArguments | kAcceptsSkipCrashed | kAcceptsTimeout, 2, kAnyCount,
     "run takes a text and at least one plug-in name or file", &CConsoleHost::CommandRun},
    {"watch", kAcceptsFormat | kAcceptsNoCopies, 0, 0, "watch takes no arguments", &CConsoleHost::CommandWatch},
};

// Parses the line, finds the command's row in s_aCommands, refuses options that the row doesn't
// accept, copies the options into members and then calls the row's member function. The checks all
// come before the first member is set from an option, so a usage error never reaches a folder or a
// plug-in.
int CConsoleHost::Main(int argc, char** argv)
{
    // The parser must know before it starts which commands take their arguments as they stand, or
    // the text in "run -x plFlip" would be read as an option. The names come from the table's
    // flags, so a new command of that kind needs nothing more than the flag.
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
    // The suggestion draws on the same table as the lookup, so a command added there is offered
    // here as well.
    if (pCommand == nullptr) {
        std::vector<std::string> vecCommands;
        for (const sCommand& command : s_aCommands)
            vecCommands.push_back(command.pszName);
        const std::string strClosest = Closest(options.GetCommand(), vecCommands);
        return Usage("unknown command '" + options.GetCommand() + "'" +
                     (strClosest.empty() ? std::string() : "; did you mean '" + strClosest + "'?"));
    }
    const std::vector<std::string>& vecArgs = options.GetArgs();
    // Each of these tests pairs an option with a flag of the command's row. The messages spell out
    // the commands by name, so they have to be changed by hand when a row gains or loses a flag.
    if (options.HasFormat() && (pCommand->uFlags & kAcceptsFormat) == 0)
        return Usage("--format applies to list, check, show and watch");
    if ((options.IsIsolated() || options.IsNoCache()) && (pCommand->uFlags & kAcceptsIsolated) == 0)
        return Usage("--isolated and --no-cache apply to check");
    if (options.HasTimeout() && (pCommand->uFlags & kAcceptsTimeout) == 0)
        return Usage("--timeout applies to list, check, show and run");
    // Tested apart from the flags because the clash is between options, not with the command:
    // check accepts both kinds, but with --load there is no child process that could be isolated,
    // timed or remembered.
    if (options.HasLoad() && (options.IsIsolated() || options.HasTimeout() || options.IsNoCache()))
        return Usage("--load loads the plug-ins into ConsoleHost: --isolated, --no-cache and --timeout do not "
                     "apply to it");
    if (options.HasNoCopies() && (pCommand->uFlags & kAcceptsNoCopies) == 0)
        return Usage("--no-copies applies to watch");
    if (options.SkipsCrashed() && (pCommand->uFlags & kAcceptsSkipCrashed) == 0)
        return Usage("--skip-crashed and --state-file apply to list, check, show and run");
    // The one option tied to a command's name instead of a flag in the table; renaming run there
    // would make this test refuse the option for it too.
    if (options.RunsDeclined() && std::strcmp(pCommand->pszName, "run") != 0)
        return Usage("--run-declined applies to run");
    // Usage builds a std::string from this text, which must not be null. A row without a usage
    // text, as check's is, therefore relies on limits that no number of arguments breaks.
    if (vecArgs.size() < pCommand->nMinArgs || vecArgs.size() > pCommand->nMaxArgs)
        return Usage(pCommand->pszArgsUsage);
    m_eFormat = options.GetFormat();
    // Whether m_pJournal is set is the switch that the rest of the class reads: when it is null,
    // loads go straight to the server and no file is skipped for an earlier crash. A journal
    // without a state file could remember nothing, so that ends as a usage error.
    if (options.SkipsCrashed()) {
        m_pJournal = std::make_unique<TOV::tvcScanJournal>(options.GetStateFile());
        if (m_pJournal->GetStateFile().empty())
            return Usage("no folder for the state file (set XDG_STATE_HOME or HOME, or give --state-file)");
    }
    m_bLoad = options.HasLoad();
    m_bNoCache = options.IsNoCache();
    m_strPattern = options.GetPattern();
    m_bRunDeclined = options.RunsDeclined();
    // Zero means that no limit was given. DescribeCatalog and ProbeInChildren pass a timeout on
    // only when it is above zero and otherwise leave the probe at its own default.
    m_iTimeoutMs = options.HasTimeout() ? options.GetTimeout() : 0;

    std::error_code error;
    // Made absolute now: loading the folder changes the current directory.
    m_pathFolder = options.HasFolder()
                       ? std::filesystem::absolute(std::filesystem::u8path(options.GetFolder()), error)
                             .lexically_normal()
                       : DefaultFolder();
    // Reached with an error only when --dir was given, since DefaultFolder keeps its error to
    // itself. The folder is then used as typed, relative to the current directory.
    if (error)
        m_pathFolder = std::filesystem::u8path(options.GetFolder());
    // From here on the members hold the options; the command still gets them for its arguments.
    return (this->*pCommand->pfnRun)(options);
}

// Turns path arguments into absolute ones in place and gets the folder ready if some argument
// needs it. Names and @N both count as needing it. When all arguments are paths, the folder is
// never opened, so "run abc ./plFlip.so" works even if the plug-in folder is missing.
int CConsoleHost::PrepareNames(std::vector<std::string>& vecNames)
{
    std::error_code error;
    bool bNeedFolder = false;
    for (std::string& strName : vecNames) {
        // Has to happen before the folder is loaded, because loading can change the current
        // directory and a relative path would then point elsewhere.
        if (IsPath(strName))
            strName = std::filesystem::absolute(std::filesystem::u8path(strName), error)
                          .lexically_normal()
                          .u8string();
        else
            bNeedFolder = true;
    }
    if (!bNeedFolder)
        return kExitOk;
    // With --load the folder's modules are loaded into this process; without it they are only
    // described, and ResolvePlugin later loads the ones that were named.
    return m_bLoad ? LoadFolder() : DescribeForRun();
}

// Fills m_Catalog with the folder's entries. With bProbe set, modules without a usable note are
// loaded in child processes to get their records; without it they stay unchecked. A journal adds
// two hooks: a filter that keeps files that crashed before away from the probe, and a callback
// that records new crashes.
int CConsoleHost::DescribeCatalog(bool bProbe)
{
    if (m_iTimeoutMs > 0)
        m_Catalog.Probe().SetTimeout(m_iTimeoutMs);
    m_Catalog.SetProbeNoteless(bProbe);
    // A run may describe the folder twice, first without probing and then with it. The filter
    // appends to this list while Describe works, so it has to start empty each time.
    m_vecJournalSkipped.clear();
    if (m_pJournal) {
        // The journal's paths are resolved once here, not for each file the filter is asked about.
        // The filter captures the list by value: the catalog keeps the filter after this function
        // returns, when the local vector is gone.
        std::vector<std::filesystem::path> vecCrashed;
        for (const std::string& strFile : m_pJournal->GetCrashedFiles())
            vecCrashed.push_back(Canonical(std::filesystem::u8path(strFile)));
        // What the journal would do with a file that crashed before: refused, no code of it run.
        m_Catalog.SetProbeFilter([this, vecCrashed](const std::string& strFile, std::string& strReason) {
            // Returning true lets the probe go ahead. False keeps it from the file and gives the
            // catalog the reason; the file is also noted in m_vecJournalSkipped, by which
            // DescribeFolder and ResolveDescribed later recognise it as left open.
            if (std::find(vecCrashed.begin(), vecCrashed.end(), Canonical(std::filesystem::u8path(strFile))) ==
                vecCrashed.end())
                return true;
            strReason = TOV::tvcScanJournal::kCrashedReason;
            m_vecJournalSkipped.push_back(strFile);
            return false;
        });
        // A child's crash is remembered as one in this process would be.
        m_Catalog.SetProbeCallback([this](const TOV::tvsProbeResult& result) {
            if (result.eVerdict == TOV::tvpCrashed)
                m_pJournal->MarkCrashed(result.strFile);
        });
    }
    const bool bRead = m_Catalog.Describe(m_pathFolder.u8string(), m_strPattern);
    // A warning, not a failure: the catalog's result stands even when the crash record could not
    // be written.
    if (m_pJournal && !m_pJournal->GetLastProblem().empty())
        std::fprintf(m_pMessages, "%s: cannot keep the state file %s: %s\n", kProgram,
                     Shown(m_pJournal->GetStateFile()).c_str(), Shown(m_pJournal->GetLastProblem()).c_str());
    if (!bRead) {
        std::fprintf(m_pMessages, "%s: cannot open the plug-in folder: %s\n", kProgram,
                     Shown(m_Catalog.GetLastReason()).c_str());
        return kExitNoPlugins;
    }
    // Set only after a successful read. ResolveDescribed looks at it to decide whether a name not
    // found yet could still turn up by probing.
    m_bNoteLessProbed = bProbe;
    return kExitOk;
}

// Describes the folder from the build notes alone, so no plug-in code runs yet. One described or
// unchecked entry is enough to go on: an unchecked module has no name so far, but ResolveDescribed
// can still probe it. Otherwise the run could not succeed, and each file is listed with its
// verdict.
int CConsoleHost::DescribeForRun()
{
    const int iDescribed = DescribeCatalog(false);
    if (iDescribed != kExitOk)
        return iDescribed;
    const std::vector<TOV::tvsCatalogEntry> vecEntries = m_Catalog.GetEntries();
    for (const TOV::tvsCatalogEntry& entry : vecEntries) {
        if (entry.eVerdict == TOV::tvkDescribed || entry.eVerdict == TOV::tvkUnchecked)
            return kExitOk;
    }
    NothingFound(vecEntries.empty());
    for (const TOV::tvsCatalogEntry& entry : vecEntries)
        std::fprintf(m_pMessages, "  %s: %s: %s\n", Shown(entry.strFile).c_str(),
                     TOV::CatalogVerdictText(entry.eVerdict), Shown(entry.strReason).c_str());
    return kExitNoPlugins;
}

// Loads the file that the catalog matched to a name and then asks the loaded module for its own
// name. A note and the code beside it can disagree, and running a plug-in under the wrong name
// would be worse than stopping. On a mismatch it returns -1 but leaves the module loaded; the
// destructor unloads it.
std::int32_t CConsoleHost::LoadNamed(const std::string& strName, const std::string& strFile)
{
    const std::int32_t lIndex = LoadFile(strFile, true);
    if (lIndex < 0)
        return lIndex;
    // Its note or its probe named it; the module loaded here names itself.
    const std::string strLoaded = m_Server.GetPluginInfo(lIndex).GetName();
    if (strLoaded == strName)
        return lIndex;
    std::fprintf(m_pMessages, "%s: %s was loaded for '%s', but it calls itself '%s': not run\n", kProgram,
                 Shown(strFile).c_str(), Shown(strName).c_str(), Shown(strLoaded).c_str());
    return -1;
}

// Finds a plug-in by index or name without loading the rest of the folder, and returns its index
// in the server or -1 after telling why. It tries an @N first, then the names in the notes, then
// the names that probing brings to light. Only the one module chosen is loaded into this process.
std::int32_t CConsoleHost::ResolveDescribed(const std::string& strName)
{
    std::size_t uIndex = 0;
    if (IsIndexName(strName, uIndex)) {
        // list's numbering: the folder described as list describes it.
        std::vector<sListed> vecListed;
        // The numbering counts modules whose record came from a probe, so probing can't be left
        // out here. With a.so and c.so described by notes and b.so by a probe, @2 is c.so; without
        // the probe it would be 1. This refills the catalog as well, so LoadFile acquires from the
        // newest description.
        if (DescribeFolder(vecListed) != kExitOk)
            return -1;
        // No name was asked for, so there is none to compare with and LoadNamed's check doesn't
        // apply.
        if (uIndex < vecListed.size())
            return LoadFile(vecListed[uIndex].strFile, true);
        // Subtracting 1 from the size can't wrap round here: DescribeFolder answers kExitOk only
        // when it listed at least one plug-in.
        std::fprintf(m_pMessages, "%s: no plug-in under index %s in %s: list numbers them 0 to %s\n", kProgram,
                     std::to_string(uIndex).c_str(), Shown(m_pathFolder.u8string()).c_str(),
                     std::to_string(vecListed.size() - 1).c_str());
        return -1;
    }
    std::vector<TOV::tvsCatalogEntry> vecNamed = m_Catalog.FindByName(strName);
    // Notes are cheap to read and child processes are not, so the probes start only when no note
    // carries the name, and once the flag is set a second unknown name doesn't start them again.
    if (vecNamed.empty() && !m_bNoteLessProbed) {
        // Only their own code tells the names of the modules without a record: it runs in
        // child processes, and only the plug-in chosen is loaded here.
        if (DescribeCatalog(true) != kExitOk)
            return -1;
        // Collects the files that even the probe could not describe, so that ReportLeftOpen can
        // say where the name may be hiding. Refused modules are left to ReportUnusable.
        for (const TOV::tvsCatalogEntry& entry : m_Catalog.GetEntries()) {
            const bool bJournal = std::find(m_vecJournalSkipped.begin(), m_vecJournalSkipped.end(),
                                            entry.strFile) != m_vecJournalSkipped.end();
            if (entry.eVerdict == TOV::tvkBroken || bJournal)
                m_vecSkipped.push_back({entry.strFile, entry.strReason, true});
        }
        vecNamed = m_Catalog.FindByName(strName);
    }
    // Taking the first match would make the choice depend on the order of the folder, so two
    // modules with one name are refused and their files listed for the user to pick from.
    if (vecNamed.size() > 1) {
        std::fprintf(m_pMessages, "%s: the plug-in name '%s' is ambiguous: %s modules in %s carry it:\n",
                     kProgram, Shown(strName).c_str(), std::to_string(vecNamed.size()).c_str(),
                     Shown(m_pathFolder.u8string()).c_str());
        for (const TOV::tvsCatalogEntry& entry : vecNamed)
            std::fprintf(m_pMessages, "  %s\n", Shown(entry.strFile).c_str());
        std::fprintf(m_pMessages, "Name the file instead (a path with a \"/\").\n");
        return -1;
    }
    if (vecNamed.size() == 1)
        return LoadNamed(strName, vecNamed[0].strFile);

    std::fprintf(m_pMessages, "%s: no plug-in named '%s' in %s\n", kProgram, Shown(strName).c_str(),
                 Shown(m_pathFolder.u8string()).c_str());
    std::string strAvailable;
    std::vector<std::string> vecNames;
    // Collects names for the hints below: only entries with a record have a name worth offering,
    // and only described or probed ones could have been chosen.
    for (const TOV::tvsCatalogEntry& entry : m_Catalog.GetEntries()) {
        if (entry.bHasRecord && (entry.eVerdict == TOV::tvkDescribed || entry.eVerdict == TOV::tvkProbed)) {
            strAvailable += (strAvailable.empty() ? "" : ", ") + entry.strName;
            vecNames.push_back(entry.strName);
        }
    }
    // The messages go from the most certain to the vaguest: a file of that very name that can't be
    // used, then files that might carry the name, then similar names, then the whole list.
    ReportUnusable(strName);
    ReportLeftOpen();
    SuggestNames(strName, vecNames);
    std::fprintf(m_pMessages, "Available plug-ins: %s\n", Shown(strAvailable).c_str());
    return -1;
}

// An unusable module may have no readable name, so it is matched by its file name instead: the
// name asked for plus the module suffix, for instance "plFlip" and "plFlip.so" where the suffix is
// ".so". A module whose file is named differently is not found this way.
void CConsoleHost::ReportUnusable(const std::string& strName) const
{
    // A module of that name that cannot be used says why.
    const std::filesystem::path pathFileName = std::filesystem::u8path(strName + TOV::g_szModuleSuffix);
    for (const TOV::tvsCatalogEntry& entry : m_Catalog.GetEntries()) {
        if ((entry.eVerdict == TOV::tvkRefused || entry.eVerdict == TOV::tvkNotPlugin) &&
            std::filesystem::u8path(entry.strFile).filename() == pathFileName)
            std::fprintf(m_pMessages, "%s: %s: %s\n", Shown(entry.strFile).c_str(),
                         TOV::CatalogVerdictText(entry.eVerdict), Shown(entry.strReason).c_str());
    }
}

int CConsoleHost::CommandList(const CConsoleOptions&)
{
    return List();
}

// Without arguments the empty list reaches Check, which takes it to mean the whole folder. The
// copies are made absolute because --load may change the current directory between two files.
int CConsoleHost::CommandCheck(const CConsoleOptions& options)
{
    const std::vector<std::string>& vecArgs = options.GetArgs();
    std::vector<std::string> vecFiles = vecArgs;
    std::error_code error;
    for (std::string& strFile : vecFiles)
        strFile =
            std::filesystem::absolute(std::filesystem::u8path(strFile), error).lexically_normal().u8string();
    return Check(vecFiles);
}

// Without --load the work is left to ShowDescribed, which loads nothing into this process. With
// it, PrepareNames makes the path absolute or loads the folder, and Show takes the record from the
// loaded plug-in. Index 0 is there because the command table asks for exactly one argument.
int CConsoleHost::CommandShow(const CConsoleOptions& options)
{
    const std::vector<std::string>& vecArgs = options.GetArgs();
    std::vector<std::string> vecNames = vecArgs;
    if (!m_bLoad) {
        std::error_code error;
        if (IsPath(vecNames[0]))
            vecNames[0] = std::filesystem::absolute(std::filesystem::u8path(vecNames[0]), error)
                              .lexically_normal()
                              .u8string();
        return ShowDescribed(vecNames[0]);
    }
    const int iPrepared = PrepareNames(vecNames);
    return iPrepared != kExitOk ? iPrepared : Show(vecNames[0]);
}

// The first argument is the text and the rest are the plug-ins; the table's minimum of 2 makes
// both present. Standard input is read before any module is loaded, so a read that fails ends the
// command before plug-in code has run.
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
    // Has to be set before the first load. While it is true, LoadFile keeps quiet about a
    // tovInitialize that declined or threw, because MayRun gives that reason when it turns the
    // plug-in down, and it would otherwise be printed twice.
    m_bRunning = true;
    const int iPrepared = PrepareNames(vecNames);
    return iPrepared != kExitOk ? iPrepared : Run(strText, vecNames);
}

int CConsoleHost::PrintHelp()
{
    const std::string strPattern = std::string("*") + TOV::g_szModuleSuffix;
    const std::string strDefaultState = TOV::tvcScanJournal::DefaultStateFile();
    // Without a home for the state file the library gives an empty path; the help then says how to
    // get one where the path would have stood.
    const std::string strStateFile =
        strDefaultState.empty() ? std::string("(none: set XDG_STATE_HOME)") : strDefaultState;
    const std::string strDefaultMemory = TOV::tvcPluginProbe::DefaultStateFile();
    const std::string strMemoryFile = strDefaultMemory.empty() ? std::string("no file: set XDG_STATE_HOME")
                                                               : strDefaultMemory;
    // The arguments at the end must match the %s in the text one for one and in order: program,
    // pattern, memory file, default folder twice (as written and as resolved), pattern, state
    // file, then the program's name for each of the four examples. The temporary string of
    // DefaultFolder lives until the call ends, so its c_str() may be passed directly.
    std::fprintf(m_pResults,
                 "Usage: %s [--dir FOLDER] COMMAND [ARGUMENTS]\n"
                 "\n"
                 "Describes, checks and runs the plug-in modules (%s) of FOLDER, or the module files\n"
                 "named.\n"
                 "\n"
                 "Commands:\n"
                 "  list [--format=F]    List the plug-ins: index, name, version, UUID, file, where the\n"
                 "                       record came from (note, probe, or loaded with --load) and\n"
                 "                       description. The files left out are named on standard error\n"
                 "                       with the reason; exit code 6 when one of them could not be\n"
                 "                       described (its probe crashed, hung, ended or gave no answer,\n"
                 "                       or --skip-crashed skipped it).\n"
                 "  check [--format=F] [--timeout MS] [--no-cache] [FILE...]\n"
                 "                       Every candidate file of the folder, or the files named, with\n"
                 "                       the verdict of how far it gets: the inspection's (refused, not\n"
                 "                       a plug-in), else that of loading it in a child process of its\n"
                 "                       own (loaded, declined, failed: tovInitialize threw, refused:\n"
                 "                       by the loader, e.g. a missing library; crashed: the signal or\n"
                 "                       exception, and the step: loading, tovInitialize, tovGetInfo,\n"
                 "                       tovShutdown; hung: no answer within MS milliseconds, 10000 by\n"
                 "                       default; exited: its exit code; unreadable: the child's answer\n"
                 "                       broke the format; not started: the probe's helper could not be\n"
                 "                       started), the reason and the\n"
                 "                       build key it was made with. Source: probe (a child loaded it),\n"
                 "                       memory (the result of an earlier check of the unchanged file,\n"
                 "                       kept in %s; --no-cache starts a child\n"
                 "                       for every file), journal (skipped by --skip-crashed), empty\n"
                 "                       (the inspection decided). Each child runs in a sandbox: what\n"
                 "                       it stopped is in the reason (\"blocked: tried to open a network\n"
                 "                       socket\"), as are the processes a child left and that were\n"
                 "                       ended. TSV and JSON add the step, cause, code and what the\n"
                 "                       sandbox lacked on this system. Nothing is loaded into\n"
                 "                       ConsoleHost itself. Exit code 0 when at least one plug-in\n"
                 "                       loads. check --isolated is the same (kept for scripts).\n"
                 "  show [--format=F] PLUGIN\n"
                 "                       Show the record of PLUGIN, with its argument descriptions when\n"
                 "                       the plug-in gave it (a probe, or --load).\n"
                 "  run TEXT PLUGIN...   Run the plug-ins over TEXT as a chain, in the order given.\n"
                 "                       Each gets the text in argument 0 and a zero-filled buffer of\n"
                 "                       the text's length plus one byte in argument 1; what it writes\n"
                 "                       there is the next one's text. Prints the last result. TEXT\n"
                 "                       \"-\" reads the text from standard input (without one final\n"
                 "                       newline). A plug-in that fails, or throws, is told and the\n"
                 "                       chain goes on with what it left in its buffer. A plug-in whose\n"
                 "                       tovInitialize declined or threw is not run: the reason is told\n"
                 "                       and nothing runs (exit code 3), unless --run-declined is given.\n"
                 "                       The plug-ins get TEXT's bytes as given, unconverted: the\n"
                 "                       example plug-ins work byte by byte, so plFlip turns a\n"
                 "                       character of several UTF-8 bytes into bytes that are no\n"
                 "                       longer UTF-8. (The Qt hosts pass Latin-1, one byte per\n"
                 "                       character.) A name is looked up in the build notes, so only\n"
                 "                       the plug-ins named are loaded; modules without a note are\n"
                 "                       probed in child processes to learn their names only when no\n"
                 "                       note carries it.\n"
                 "  watch [--format=F]   Load the folder's plug-ins and keep them equal to its files\n"
                 "                       until interrupted (Ctrl+C), printing one line for each change:\n"
                 "                       a new file is loaded, a removed one unloaded, a rebuilt one\n"
                 "                       replaced once it is complete (closed or renamed into place,\n"
                 "                       then unchanged for 200 ms). A new build that is refused or\n"
                 "                       declines leaves the old one loaded. json writes JSON Lines.\n"
                 "\n"
                 "PLUGIN is a plug-in's name, as list shows it, @N for the plug-in list shows under\n"
                 "index N (check numbers the same files alike), or the path of a module file: an\n"
                 "argument with a \"/\" is a path (./plMine.so for one in the current directory). A\n"
                 "name that two modules of the folder share is refused; give the file instead.\n"
                 "\n"
                 "Options:\n"
                 "  --dir FOLDER         The plug-in folder. Default: %s from this program's\n"
                 "                       folder, here %s\n"
                 "  --pattern PATTERN    The file names of the folder's modules, %s by default: * stands\n"
                 "                       for any characters, ? for one, every other character for itself.\n"
                 "  --format=F           How list, check, show and watch write: table (default), tsv (a\n"
                 "                       heading line, tab-separated values, \\t \\n \\r \\\\ and \\xNN\n"
                 "                       escaped) or json (an array of objects, one per plug-in or\n"
                 "                       file; for watch one object per line). The JSON schema of each\n"
                 "                       command's output: share/tov/ConsoleHost.schema.json.\n"
                 "  --skip-crashed       list, check, show, run: a module file that took ConsoleHost (or\n"
                 "                       another host sharing the state file) down while it loaded, or\n"
                 "                       crashed the child process that probed it, is skipped, and\n"
                 "                       named, until the file changes; no child is started for it.\n"
                 "                       The state file: %s\n"
                 "  --state-file FILE    The same, with FILE as the state file.\n"
                 "  --timeout MS         list, check, show, run: how long each probe's child may take,\n"
                 "                       in milliseconds (10000 by default).\n"
                 "  --no-copies          watch: load each module from its own file, not from a private\n"
                 "                       copy (for one that finds libraries beside it through $ORIGIN);\n"
                 "                       rename every new build into place then.\n"
                 "  --load               list, check, show and run load the folder's plug-ins into\n"
                 "                       ConsoleHost instead (this runs the plug-ins' code here), list\n"
                 "                       and show for the records as the plug-ins give them.\n"
                 "  --run-declined       run: run a plug-in whose tovInitialize declined or threw all\n"
                 "                       the same.\n"
                 "  --isolated           check: accepted, and changes nothing (check probes every file\n"
                 "                       in a child process anyway).\n"
                 "  --                   Ends the options; what follows is the command or its arguments.\n"
                 "  -h, --help           Show this help.\n"
                 "  --version            Show the version.\n"
                 "\n"
                 "Which commands run plug-in code: only run and watch, and every command with --load,\n"
                 "load plug-ins into ConsoleHost. list and show read each module's build note from the\n"
                 "file and run none of its code; a module without a note, or whose note holds no\n"
                 "record, is probed for its record in a child process (the Source column says\n"
                 "\"probe\"), so that one that crashes or hangs costs only its own line. check probes\n"
                 "every module the inspection lets through. A module whose note says it was built\n"
                 "incompatibly (another record layout, C++ run time or string ABI, pointer size, ...)\n"
                 "is never loaded, not even in a child. Lines that plug-ins print go to standard error\n"
                 "(a probe's child's to the null device), so that standard output carries only the\n"
                 "results. Set TOV_DEBUG_PLUGINS=1 to see on standard error the folder and pattern of\n"
                 "every scan, each file looked at with its verdict, the record or note read, and each\n"
                 "unload; TOV_STATIC_RUNTIMES=1 to admit plug-ins linked with their own C++ run time.\n"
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
                 "  6  list, show: some files were left out: a module could not be described (its\n"
                 "     probe crashed, hung, ended or gave no answer, or --skip-crashed skipped it);\n"
                 "     the rest is listed, and the files left out are named on standard error\n"
                 "A crash (of a plug-in that run or --load runs in ConsoleHost) ends it with a signal,\n"
                 "which a shell shows as 128 + its number: 139 for a segmentation fault, 134 for abort();\n"
                 "on Windows ConsoleHost exits with the same numbers and names the exception.\n"
                 "\n"
                 "Examples:\n"
                 "  %s run AbC plDowncase plFlip       prints: cba\n"
                 "  echo AbC | %s run - ./plUpcase.so  prints: ABC\n"
                 "  %s list --format=json\n"
                 "  %s check\n",
                 kProgram, strPattern.c_str(), strMemoryFile.c_str(), g_szPluginFolderFromProgram,
                 DefaultFolder().u8string().c_str(), strPattern.c_str(), strStateFile.c_str(), kProgram, kProgram, kProgram,
                 kProgram);
    return kExitOk;
}

int CConsoleHost::PrintVersion()
{
    // The library as loaded, which an update of the run-time package can make newer than the program.
    std::fprintf(m_pResults, "%s %s (libtov %s)\n", kProgram, TOV_VERSION, TOV::GetLibraryVersion());
    return kExitOk;
}

// Gives the message and a pointer to --help on the message stream, so standard output stays empty.
// Main returns the result directly, which means that no command has started.
int CConsoleHost::Usage(const std::string& strMessage)
{
    std::fprintf(m_pMessages, "%s: %s\nTry '%s --help'.\n", kProgram, strMessage.c_str(), kProgram);
    return kExitUsage;
}

// Works from the place of the program file, so the same folder is found whatever the current
// directory is. Only if the program can't find its own file is the relative path taken from the
// current directory. The normal form folds ".." away, which keeps the folder readable in messages.
std::filesystem::path CConsoleHost::DefaultFolder()
{
    std::error_code error;
    const std::filesystem::path pathProgram = ProgramFile(error);
    if (error)
        return std::filesystem::absolute(g_szPluginFolderFromProgram, error).lexically_normal();
    return (pathProgram.parent_path() / g_szPluginFolderFromProgram).lexically_normal();
}

// Reads the text for run from the input stream in blocks of up to 64 KiB and appends them to
// strText. It returns false after printing a reason, and the caller then gives up; an empty input
// is no failure and leaves an empty text.
bool CConsoleHost::ReadInput(std::string& strText)
{
    char aBuffer[65536];
    std::size_t nRead;
    while ((nRead = std::fread(aBuffer, 1, sizeof aBuffer, m_pInput)) > 0)
        strText.append(aBuffer, nRead);
    // fread returns 0 at the end of the input and on an error alike, so the loop's end says
    // nothing about which it was. Without this test a text cut short by a read error would be run
    // as if it were whole.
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
    // Takes off the newline that echo adds, and just one: "AbC\n" becomes "AbC", while "AbC\n\n"
    // keeps its first newline as part of the text.
    if (!strText.empty() && strText.back() == '\n')
        strText.pop_back();
    return true;
}

// Loads the whole folder and sets up the tables that later steps index by plug-in. m_vecFiles and
// m_vecLoadNotes have one slot for each loaded plug-in, at the server's index, while
// m_vecScanNotes keeps the complete report with the files that were not loaded, for UnknownPlugin
// to search.
int CConsoleHost::LoadFolder()
{
    LoadAllGuarded();
    m_vecScanNotes = LastLoadReport();
    m_vecFiles.assign(static_cast<std::size_t>(m_Server.GetLoadedPlugins()), std::string());
    m_vecLoadNotes.assign(m_vecFiles.size(), TOV::tvsPluginNote());
    // A negative index marks a file that got no place in the server. If three files were scanned
    // and the second refused, the first and third fill slots 0 and 1 here, and the second stays in
    // the scan notes only.
    for (const TOV::tvsPluginNote& note : m_vecScanNotes) {
        if (note.lIndex >= 0 && static_cast<std::size_t>(note.lIndex) < m_vecFiles.size()) {
            m_vecFiles[static_cast<std::size_t>(note.lIndex)] = note.strFile;
            m_vecLoadNotes[static_cast<std::size_t>(note.lIndex)] = note;
        }
    }
    // Two different causes lead here, and they get different messages: a folder that can't be
    // opened, and a folder whose files were all turned down.
    if (m_Server.GetLoadedPlugins() == 0) {
        std::string strReason;
        for (const TOV::tvsPluginNote& note : m_vecScanNotes) {
            if (note.eVerdict == TOV::tvvRefused || note.eVerdict == TOV::tvvFailed)
                strReason = note.strReason;
        }
        // A folder that can't be opened shows up as a single note about the folder itself, so the
        // note's path is compared with the folder. A lone module that was refused also leaves one
        // note, but with its own path, and it goes to the other branch.
        if (m_vecScanNotes.size() == 1 && m_vecScanNotes[0].lIndex < 0 && !strReason.empty() &&
            Canonical(std::filesystem::u8path(m_vecScanNotes[0].strFile)) == Canonical(m_pathFolder)) {
            std::fprintf(m_pMessages, "%s: cannot open the plug-in folder: %s\n", kProgram,
                         Shown(strReason).c_str());
        } else {
            NothingFound(m_vecScanNotes.empty());
            for (const TOV::tvsPluginNote& note : m_vecScanNotes)
                std::fprintf(m_pMessages, "  %s: %s: %s\n", Shown(note.strFile).c_str(),
                             TOV::VerdictText(note.eVerdict), Shown(note.strReason).c_str());
        }
        return kExitNoPlugins;
    }
    FetchRecords();
    return kExitOk;
}

// Asks the server for the records of the loaded plug-ins and prints what the report says
// afterwards, such as a tovGetInfo that threw. LoadFolder and LoadFile copy the report of their
// load before they call this; keep that order, since GetLastReport speaks of the latest operation.
void CConsoleHost::FetchRecords()
{
    m_Server.GetAllPluginInfos();
    for (const TOV::tvsPluginNote& note : m_Server.GetLastReport())
        std::fprintf(m_pMessages, "%s: %s: %s\n", kProgram, Shown(note.strFile).c_str(),
                     Shown(note.strReason).c_str());
}

// The bare file name is enough for a module that lies directly in the plug-in folder; one from
// elsewhere keeps its path. lIndex must be a valid slot of m_vecFiles, as it is used without a
// check.
std::string CConsoleHost::ShortFile(std::int32_t lIndex) const
{
    const std::string& strFile = m_vecFiles[static_cast<std::size_t>(lIndex)];
    const std::filesystem::path path = std::filesystem::u8path(strFile);
    if (Canonical(path.parent_path()) == Canonical(m_pathFolder))
        return path.filename().u8string();
    return strFile;
}

// Loads one module, unless it is loaded already, and returns its index or -1 after printing why.
// bDescribed says that m_Catalog has described the file. On success the file and its note are
// stored at the plug-in's index, where MayRun, Show and ResolvePlugin look them up.
std::int32_t CConsoleHost::LoadFile(const std::string& strFile, bool bDescribed)
{
    // A module that the folder's scan loaded already is that plug-in, not a second load of it.
    const std::filesystem::path pathFile = Canonical(std::filesystem::u8path(strFile));
    // Naming a plug-in twice in a chain, as in "run abc plFlip plFlip", comes through here with
    // the same file the second time and gets the same index back. Empty slots are passed over:
    // they are padding from the resize below and stand for no known file.
    for (std::size_t i = 0; i < m_vecFiles.size(); ++i) {
        if (!m_vecFiles[i].empty() && Canonical(std::filesystem::u8path(m_vecFiles[i])) == pathFile)
            return static_cast<std::int32_t>(i);
    }
    // What the catalog described is acquired through it: loaded only while it is the file
    // described. The journal guards the loads it makes itself, so that a module that takes
    // ConsoleHost down is remembered.
    const bool bAcquire = bDescribed && !m_pJournal;
    std::int32_t lResult = TOV::tvrRefused;
    std::int32_t lAcquired = -1;
    // Two ways in: Acquire gives back the index itself and puts the load's result in lResult,
    // while LoadOneGuarded gives only the result, so the index has to be worked out afterwards.
    if (bAcquire) {
        lAcquired = m_Catalog.Acquire(strFile, nullptr, &lResult);
        if (lAcquired < 0) {
            std::fprintf(m_pMessages, "%s: cannot use %s: %s\n", kProgram, Shown(strFile).c_str(),
                         Shown(m_Catalog.GetLastReason()).c_str());
            return -1;
        }
    } else {
        lResult = LoadOneGuarded(strFile);
    }
    // Copied now because FetchRecords further down makes the server do more work, after which the
    // report is no longer about this load.
    const std::vector<TOV::tvsPluginNote> vecNotes = LastLoadReport();
    std::string strReason;
    // Prefers the reason of a note that says refused or failed, the last one if there are several.
    // When no such note has one, the last note's reason serves, which is how a declined plug-in
    // gets its text.
    for (const TOV::tvsPluginNote& note : vecNotes) {
        if (note.eVerdict == TOV::tvvRefused || note.eVerdict == TOV::tvvFailed)
            strReason = note.strReason;
    }
    if (strReason.empty() && !vecNotes.empty())
        strReason = vecNotes.back().strReason;
    if (lResult == TOV::tvrRefused || lResult == TOV::tvrNotPlugin) {
        std::fprintf(m_pMessages, "%s: cannot use %s: %s\n", kProgram, Shown(strFile).c_str(),
                     strReason.empty() ? (lResult == TOV::tvrNotPlugin ? "not a plug-in" : "refused")
                                       : Shown(strReason).c_str());
        // A module that loaded but turned out to be no plug-in is treated as holding the last
        // place in the server. It is unloaded at once, so that it can't take an index that later
        // lookups would count as a plug-in.
        if (lResult == TOV::tvrNotPlugin)
            m_Server.UnloadPlugin(m_Server.GetLoadedPlugins() - 1, nullptr);
        return -1;
    }
    // A load outside the catalog appends, so the new plug-in is the last one. This has to be read
    // before anything else is loaded.
    const std::int32_t lIndex = bAcquire ? lAcquired : m_Server.GetLoadedPlugins() - 1;
    TOV::tvsPluginNote loaded;
    for (const TOV::tvsPluginNote& note : vecNotes) {
        if (note.lIndex == lIndex)
            loaded = note;
    }
    // Declined or threw: the verdict and the library's reason, which names the entry point.
    if (lResult == TOV::tvrDeclined && !m_bRunning)
        std::fprintf(m_pMessages, "%s: %s: %s%s%s\n", kProgram, Shown(strFile).c_str(),
                     TOV::VerdictText(loaded.lIndex == lIndex ? loaded.eVerdict : TOV::tvvDeclined),
                     strReason.empty() ? "" : ": ", Shown(strReason).c_str());
    // No note carried this index, so one is made up from the result code. MayRun needs the
    // verdict: without it a plug-in that declined could not be told from one that loaded.
    if (loaded.lIndex != lIndex) {
        loaded.eVerdict = lResult == TOV::tvrDeclined ? TOV::tvvDeclined : TOV::tvvLoaded;
        loaded.strReason = strReason;
    }
    // Brings the vector to exactly lIndex entries so that the push puts the file at that index.
    // With an empty vector and lIndex 2, two empty entries come first and the file lands in slot
    // 2. m_vecLoadNotes goes through the same steps, because both are read with one index.
    m_vecFiles.resize(static_cast<std::size_t>(lIndex), std::string());
    m_vecFiles.push_back(strFile);
    m_vecLoadNotes.resize(static_cast<std::size_t>(lIndex), TOV::tvsPluginNote());
    m_vecLoadNotes.push_back(loaded);
    FetchRecords();
    return lIndex;
}

// Turns one argument into an index in the server, or -1 after a message. A path goes straight to
// LoadFile; a name or @N goes to ResolveDescribed, or, with --load, is looked up among the
// plug-ins already loaded here.
std::int32_t CConsoleHost::ResolvePlugin(const std::string& strName)
{
    if (IsPath(strName))
        return LoadFile(strName);
    if (!m_bLoad)
        return ResolveDescribed(strName);
    std::size_t uIndex = 0;
    if (IsIndexName(strName, uIndex)) {
        // With --load, @N counts the plug-ins in the order they were loaded, which is also what
        // ListLoaded prints.
        if (uIndex < m_vecFiles.size())
            return static_cast<std::int32_t>(uIndex);
        std::fprintf(m_pMessages, "%s: no plug-in under index %s in %s: %s loaded\n", kProgram,
                     std::to_string(uIndex).c_str(), Shown(m_pathFolder.u8string()).c_str(),
                     std::to_string(m_vecFiles.size()).c_str());
        return -1;
    }
    // Gathers the matches instead of stopping at the first, so that a shared name is noticed. A
    // module loaded earlier by its path has a slot too and is searched along with the folder's.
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
                     Shown(m_pathFolder.u8string()).c_str());
        for (const std::int32_t lIndex : vecMatches)
            std::fprintf(m_pMessages, "  %s\n", Shown(m_vecFiles[static_cast<std::size_t>(lIndex)]).c_str());
        std::fprintf(m_pMessages, "Name the file instead (a path with a \"/\").\n");
        return -1;
    }
    return vecMatches[0];
}

// The counterpart of ResolveDescribed's last part for plug-ins loaded with --load: it says that
// the name is unknown, why a file of that name was not loaded, which names are close and which are
// there.
void CConsoleHost::UnknownPlugin(const std::string& strName)
{
    std::string strAvailable;
    std::vector<std::string> vecNames;
    for (std::int32_t lIndex = 0; lIndex < m_Server.GetLoadedPlugins(); ++lIndex) {
        if (!strAvailable.empty())
            strAvailable += ", ";
        vecNames.push_back(m_Server.GetSafedPluginInfo(lIndex).GetName());
        strAvailable += vecNames.back();
    }
    std::fprintf(m_pMessages, "%s: no plug-in named '%s' in %s\n", kProgram, Shown(strName).c_str(),
                 Shown(m_pathFolder.u8string()).c_str());
    // A module of that name that the scan could not use says why.
    const std::string strFileName = strName + TOV::g_szModuleSuffix;
    // A negative index marks a file that the scan didn't load. Such a file can't be asked for its
    // name, so its file name is compared with the name plus the module suffix.
    for (const TOV::tvsPluginNote& note : m_vecScanNotes) {
        if (note.lIndex < 0 &&
            std::filesystem::u8path(note.strFile).filename() == std::filesystem::u8path(strFileName))
            std::fprintf(m_pMessages, "%s: %s: %s\n", Shown(note.strFile).c_str(),
                         TOV::VerdictText(note.eVerdict), Shown(note.strReason).c_str());
    }
    SuggestNames(strName, vecNames);
    std::fprintf(m_pMessages, "Available plug-ins: %s\n", Shown(strAvailable).c_str());
}

void CConsoleHost::SuggestNames(const std::string& strName, const std::vector<std::string>& vecNames) const
{
    const std::vector<std::string> vecClose = CloseNames(strName, vecNames);
    if (vecClose.empty())
        return;
    std::string strList;
    // The first name has nothing before it, the last one " or ", those between a comma: one name
    // gives 'a', two give 'a' or 'b', three give 'a', 'b' or 'c'.
    for (std::size_t i = 0; i < vecClose.size(); ++i)
        strList += (i == 0 ? "" : i + 1 == vecClose.size() ? " or " : ", ") + ("'" + Shown(vecClose[i]) + "'");
    std::fprintf(m_pMessages, "Did you mean %s?\n", strList.c_str());
}

std::string CConsoleHost::PatternShown() const
{
    // An empty pattern is handed to the library as it is and means the default; this spells that
    // default out for messages, so the user sees which files were looked for.
    return m_strPattern.empty() ? std::string("*") + TOV::g_szModuleSuffix : m_strPattern;
}

// Says that no plug-in was found. bNoCandidate tells whether not even a file name matched the
// pattern; only then is the pattern itself worth a hint. If files matched but were turned down,
// the callers list them with their reasons instead.
void CConsoleHost::NothingFound(bool bNoCandidate) const
{
    const std::string strPattern = PatternShown();
    std::fprintf(m_pMessages, "%s: no plug-in (%s) found in %s\n", kProgram, Shown(strPattern).c_str(),
                 Shown(m_pathFolder.u8string()).c_str());
    if (!bNoCandidate)
        return;
    // The scan's own rule: "*" and "?" are the only wildcards, every other character is itself.
    const bool bOtherWildcards = strPattern.find_first_of("[]{}") != std::string::npos;
    std::fprintf(m_pMessages, "  no file there matches the pattern '%s'%s\n", Shown(strPattern).c_str(),
                 bOtherWildcards ? " (only * and ? are wildcards; [, ], { and } match themselves)" : "");
}

// Accepts "@" followed by one to nine digits: "@0" gives 0 and "@007" gives 7, while "@", "@1a"
// and "@-1" are left to be plug-in names. uIndex is written only when the answer is true, and
// whether that index exists is for the caller to check.
bool CConsoleHost::IsIndexName(const std::string& strName, std::size_t& uIndex)
{
    // Ten characters leave nine digits, at most 999999999, which fits an unsigned long of 32 bits.
    // So stoul below can neither run out of range nor meet a character that is no digit.
    if (strName.size() < 2 || strName.size() > 10 || strName[0] != '@' ||
        strName.find_first_not_of("0123456789", 1) != std::string::npos)
        return false;
    uIndex = static_cast<std::size_t>(std::stoul(strName.substr(1)));
    return true;
}

// Decides by the note kept when the plug-in was loaded: one whose tovInitialize declined or threw
// is turned down with its reason, unless --run-declined was given. Run asks this for each plug-in
// before the first one starts.
bool CConsoleHost::MayRun(std::int32_t lIndex, const std::string& strName) const
{
    const TOV::tvsPluginNote& note = m_vecLoadNotes[static_cast<std::size_t>(lIndex)];
    if (m_bRunDeclined || (note.eVerdict != TOV::tvvDeclined && note.eVerdict != TOV::tvvFailed))
        return true;
    std::fprintf(m_pMessages, "%s: not running %s: %s%s%s (--run-declined runs it anyway)\n", kProgram,
                 Shown(strName).c_str(), TOV::VerdictText(note.eVerdict), note.strReason.empty() ? "" : ": ",
                 Shown(note.strReason).c_str());
    return false;
}

// The columns of list, and one row of them.
namespace {

// With signatures checked (bSigners), a last column names each file's signer.
std::vector<CConsoleTable::tvsColumn> ListColumns(bool bSigners)
{
    // ListRow gives its values in this same order, and the two must change together. The first
    // flag marks a numeric column; the second is false for columns that the table leaves out, so
    // Vendor and those after it show up in TSV and JSON only.
    std::vector<CConsoleTable::tvsColumn> vecColumns = {{"Index", "index", true},
            {"Name", "name"},
            {"Version", "version"},
            {"UUID", "uuid"},
            {"File", "file"},
            {"Source", "source"},
            {"Description", "description"},
            {"Vendor", "vendor", false, false},
            {"Info", "info", false, false},
            {"Homepage", "homepage", false, false},
            {"E-mail", "email", false, false},
            {"Public arguments", "publicArgs", true, false}};
    if (bSigners)
        vecColumns.push_back({"Signer", "signer"});
    return vecColumns;
}

CConsoleTable ListTable(bool bSigners)
{
    return CConsoleTable(ListColumns(bSigners));
}

// pSigner: the last column's value, when ListColumns has it.
std::vector<std::string> ListRow(std::size_t index, const TOV::tvcPluginInfo& info,
                                 const std::string& strFile, const char* pszSource,
                                 const std::string* pSigner = nullptr)
{
    // Twelve values for the twelve fixed columns of ListColumns, with the signer as a thirteenth
    // when the caller passes one. Callers pass pSigner exactly when they asked for the signer
    // column, which keeps rows and columns the same length.
    std::vector<std::string> vecRow = {std::to_string(index), info.GetName(),   FormatVersion(info),
                                       info.GetUUID(),        strFile,          pszSource,
                                       info.GetDescription(), info.GetVendor(), info.GetInfo(),
                                       info.GetHomepage(),    info.GetEmail(),  info.HasPublicArgs() ? "true" : "false"};
    if (pSigner != nullptr)
        vecRow.push_back(*pSigner);
    return vecRow;
}

} // namespace

// Lists the folder from notes and probes, or from loaded plug-ins with --load. The row's number is
// its place in vecListed, and @N in ResolveDescribed and ShowDescribed reads the same vector, so
// the numbers agree.
int CConsoleHost::List()
{
    if (m_bLoad)
        return ListLoaded();
    std::vector<sListed> vecListed;
    const int iDescribed = DescribeFolder(vecListed);
    if (iDescribed != kExitOk)
        return iDescribed;
    const bool bSigners = SignaturesChecked();
    CConsoleTable table = ListTable(bSigners);
    for (std::size_t i = 0; i < vecListed.size(); ++i)
        table.AddRow(ListRow(i, vecListed[i].info, ListedFile(vecListed[i].strFile), SourceText(vecListed[i].eFrom),
                             bSigners ? &vecListed[i].strSigner : nullptr));
    table.Write(m_pResults, m_eFormat);
    ReportSkipped();
    // The listing is written in full before this; the code only tells a script that some module
    // could not be described. Files that are plainly refused or no plug-ins are named too but
    // leave the code at success.
    return m_bLeftOut ? kExitLeftOut : kExitOk;
}

namespace {

// "1 file", "2 files".
std::string Files(std::size_t uCount)
{
    return std::to_string(uCount) + (uCount == 1 ? " file" : " files");
}

} // namespace

void CConsoleHost::ReportSkipped() const
{
    if (m_vecSkipped.empty())
        return;
    // On the messages, so that the results stay the listing alone.
    std::fprintf(m_pMessages, "%s: %s not listed (check shows every file):\n", kProgram,
                 Files(m_vecSkipped.size()).c_str());
    for (const sSkipped& skipped : m_vecSkipped)
        std::fprintf(m_pMessages, "  %s: %s\n", Shown(ListedFile(skipped.strFile)).c_str(),
                     Shown(skipped.strWhy).c_str());
}

// Used when a name was not found: only files whose probe gave no answer could still carry it, so
// the refused ones in m_vecSkipped are passed over. The count is taken first because the heading
// needs it.
void CConsoleHost::ReportLeftOpen() const
{
    const auto uLeftOpen = static_cast<std::size_t>(std::count_if(
        m_vecSkipped.begin(), m_vecSkipped.end(), [](const sSkipped& skipped) { return skipped.bLeftOpen; }));
    if (uLeftOpen == 0)
        return;
    std::fprintf(m_pMessages, "%s: %s could not be described; the name may be there:\n", kProgram,
                 Files(uLeftOpen).c_str());
    for (const sSkipped& skipped : m_vecSkipped) {
        if (skipped.bLeftOpen)
            std::fprintf(m_pMessages, "  %s: %s\n", Shown(ListedFile(skipped.strFile)).c_str(),
                         Shown(skipped.strWhy).c_str());
    }
}

// The records come from the plug-ins in this process, so the folder is loaded first. Rows go by
// the server's index, which also picks the file from m_vecFiles.
int CConsoleHost::ListLoaded()
{
    const int iLoaded = LoadFolder();
    if (iLoaded != kExitOk)
        return iLoaded;
    const bool bSigners = SignaturesChecked();
    CConsoleTable table = ListTable(bSigners);
    for (std::int32_t lIndex = 0; lIndex < m_Server.GetLoadedPlugins(); ++lIndex) {
        const bool bTable = m_eFormat == CConsoleTable::kTable;
        const std::string& strFile = m_vecFiles[static_cast<std::size_t>(lIndex)];
        // The gate's answer on the loaded file names its signer (its check is remembered).
        const std::string strSigner = bSigners ? TOV::DescribePlugin(strFile).strSigner : std::string();
        table.AddRow(ListRow(static_cast<std::size_t>(lIndex), m_Server.GetSafedPluginInfo(lIndex),
                             bTable ? ShortFile(lIndex) : strFile, SourceText(kFromPlugin),
                             bSigners ? &strSigner : nullptr));
    }
    table.Write(m_pResults, m_eFormat);
    return kExitOk;
}

// Shortens the path only for the table, where a person reads it. TSV and JSON get the whole path,
// so a script can open the file from any directory.
std::string CConsoleHost::ListedFile(const std::string& strFile) const
{
    const std::filesystem::path path = std::filesystem::u8path(strFile);
    if (m_eFormat == CConsoleTable::kTable && Canonical(path.parent_path()) == Canonical(m_pathFolder))
        return path.filename().u8string();
    return strFile;
}

const char* CConsoleHost::SourceText(eSource eFrom)
{
    switch (eFrom) {
    case kFromNote:
        return "note";
    case kFromProbe:
        return "probe";
    case kFromPlugin:
        break;
    }
    return "loaded";
}

// Probes the files in child processes and returns one answer for each file, in the order given.
// Files that the journal knows as crashed get a made-up refusal and no child. bRemember lets the
// probe keep results between runs, unless --no-cache was given.
std::vector<CConsoleHost::sProbed> CConsoleHost::ProbeInChildren(const std::vector<std::string>& vecFiles,
                                                                  bool bRemember)
{
    std::vector<sProbed> vecProbed(vecFiles.size());
    std::vector<std::filesystem::path> vecCrashed;
    if (m_pJournal) {
        for (const std::string& strFile : m_pJournal->GetCrashedFiles())
            vecCrashed.push_back(Canonical(std::filesystem::u8path(strFile)));
    }
    // vecPlaces remembers where each probed file stood in vecFiles. With files A, B and C and B
    // skipped by the journal, the children are A and C, the places 0 and 2, and the second result
    // goes to slot 2.
    std::vector<std::string> vecChildren;
    std::vector<std::size_t> vecPlaces;
    for (std::size_t i = 0; i < vecFiles.size(); ++i) {
        const std::filesystem::path pathFile = Canonical(std::filesystem::u8path(vecFiles[i]));
        if (std::find(vecCrashed.begin(), vecCrashed.end(), pathFile) == vecCrashed.end()) {
            vecChildren.push_back(vecFiles[i]);
            vecPlaces.push_back(i);
            continue;
        }
        // What the journal would do with it: refused, no code of it run.
        sProbed& skipped = vecProbed[i];
        skipped.bSkipped = true;
        skipped.result.strFile = vecFiles[i];
        skipped.result.eVerdict = TOV::tvpRefused;
        skipped.result.strReason = TOV::tvcScanJournal::kCrashedReason;
    }
    TOV::tvcPluginProbe probe;
    if (m_iTimeoutMs > 0)
        probe.SetTimeout(m_iTimeoutMs);
    // Without a state file the probe neither reads nor keeps earlier results, so a child starts
    // for each file handed to it.
    if (bRemember && !m_bNoCache)
        probe.SetStateFile(TOV::tvcPluginProbe::DefaultStateFile());
    std::vector<TOV::tvsProbeResult> vecResults = probe.ProbeFiles(vecChildren);
    if (!probe.GetLastProblem().empty())
        std::fprintf(m_pMessages, "%s: cannot use the remembered results in %s: %s\n", kProgram,
                     Shown(probe.GetStateFile()).c_str(), Shown(probe.GetLastProblem()).c_str());
    // Relies on ProbeFiles giving its results in the order of vecChildren. The verdict and the
    // file name are read before the result is moved into its slot.
    for (std::size_t i = 0; i < vecResults.size(); ++i) {
        // A child's crash is remembered as one in this process would be.
        if (m_pJournal && vecResults[i].eVerdict == TOV::tvpCrashed)
            m_pJournal->MarkCrashed(vecResults[i].strFile);
        vecProbed[vecPlaces[i]].result = std::move(vecResults[i]);
    }
    if (m_pJournal && !m_pJournal->GetLastProblem().empty())
        std::fprintf(m_pMessages, "%s: cannot keep the state file %s: %s\n", kProgram,
                     Shown(m_pJournal->GetStateFile()).c_str(), Shown(m_pJournal->GetLastProblem()).c_str());
    return vecProbed;
}

bool CConsoleHost::LeftOpen(const sProbed& probed)
{
    switch (probed.result.eVerdict) {
    case TOV::tvpCrashed:
    case TOV::tvpHung:
    case TOV::tvpExited:
    case TOV::tvpUnreadable:
    case TOV::tvpNotStarted:
        return true;
    default:
        return probed.bSkipped;
    }
}

// Puts the verdict in front of the reason unless the reason begins with it already, so that no
// line reads "hung: hung: ...". A skipped file's verdict was only made up by ProbeInChildren, so
// there the journal's reason stands alone.
std::string CConsoleHost::ProbeOutcome(const sProbed& probed)
{
    const TOV::tvsProbeResult& result = probed.result;
    const std::string strVerdict = TOV::ProbeVerdictText(result.eVerdict);
    if (probed.bSkipped || result.strReason.compare(0, strVerdict.size(), strVerdict) == 0)
        return result.strReason;
    return result.strReason.empty() ? strVerdict : strVerdict + ": " + result.strReason;
}

// Describes the folder with probing and splits its entries in two: vecListed gets those with a
// record, in list's order, and m_vecSkipped the rest with a reason. vecListed is appended to, so
// callers hand in an empty one. kExitOk means that at least one plug-in was listed.
int CConsoleHost::DescribeFolder(std::vector<sListed>& vecListed)
{
    const int iDescribed = DescribeCatalog(true);
    if (iDescribed != kExitOk)
        return iDescribed;
    const std::vector<TOV::tvsCatalogEntry> vecEntries = m_Catalog.GetEntries();
    // Both members tell of this description only. They are reset because one run may come here
    // more than once, for instance with two @N arguments.
    m_vecSkipped.clear();
    m_bLeftOut = false;
    for (const TOV::tvsCatalogEntry& entry : vecEntries) {
        // A plug-in that declined, or threw, in its probe still gave its record, as loading it
        // here would.
        if (entry.eVerdict == TOV::tvkDescribed || (entry.eVerdict == TOV::tvkProbed && entry.bHasRecord)) {
            // The -1 says that the plug-in is not loaded in this process; the source tells apart a
            // record read from the file and one given by the module's code in a child.
            vecListed.push_back({entry.strFile, entry.Record,
                                 entry.eVerdict == TOV::tvkDescribed ? kFromNote : kFromProbe, -1, entry.strSigner});
            continue;
        }
        // What the probe left open: a child that crashed, hung, ended or never started, or a
        // file the journal kept out of it. Their reasons say so in their own words.
        const bool bLeftOpen = entry.eVerdict == TOV::tvkBroken || entry.eVerdict == TOV::tvkUnchecked ||
                               std::find(m_vecJournalSkipped.begin(), m_vecJournalSkipped.end(), entry.strFile) !=
                                   m_vecJournalSkipped.end();
        // A left-open file's reason already says what happened, so it stands as it is; for the
        // others the verdict goes in front, since the reason alone might not tell that the file
        // was refused.
        m_vecSkipped.push_back({entry.strFile,
                                bLeftOpen ? entry.strReason
                                          : std::string(TOV::CatalogVerdictText(entry.eVerdict)) + ": " +
                                                entry.strReason,
                                bLeftOpen});
        m_bLeftOut = m_bLeftOut || bLeftOpen;
    }
    if (vecListed.empty()) {
        NothingFound(vecEntries.empty());
        for (const sSkipped& skipped : m_vecSkipped)
            std::fprintf(m_pMessages, "  %s: %s\n", Shown(skipped.strFile).c_str(),
                         Shown(skipped.strWhy).c_str());
        // An unanswered probe outweighs an empty list: the folder may well hold a plug-in that
        // could not be described, so the exit code says that files were left out and not that
        // there are none.
        return m_bLeftOut ? kExitLeftOut : kExitNoPlugins;
    }
    return kExitOk;
}

// Goes in two passes: the inspection judges each file without running its code, then those it lets
// through are loaded in children. The rows are built from both, in the inspection's order. It
// succeeds when at least one plug-in loads, even if others crash or are refused.
int CConsoleHost::Check(const std::vector<std::string>& vecFiles)
{
    if (m_bLoad)
        return CheckLoaded(vecFiles);
    std::vector<TOV::tvsPluginDescription> vecDescribed;
    // No files means the folder. Named files are described one by one and so keep the order of the
    // command line, without the pattern being applied to them.
    if (vecFiles.empty())
        vecDescribed = TOV::DescribePlugins(m_pathFolder.u8string(), m_strPattern);
    for (const std::string& strFile : vecFiles)
        vecDescribed.push_back(TOV::DescribePlugin(strFile));
    // Every file the inspection lets through goes as far as it gets in a child process of its
    // own: loading, tovInitialize, tovGetInfo and tovShutdown.
    std::vector<std::string> vecLoadable;
    // These three verdicts must be the same ones that the row loop below tests. The loop takes the
    // next probe result for each file with one of them, so a verdict changed in one place only
    // would give files the results of their neighbours.
    for (const TOV::tvsPluginDescription& described : vecDescribed) {
        if (described.eVerdict == TOV::tvdDescribed || described.eVerdict == TOV::tvdCompatible ||
            described.eVerdict == TOV::tvdUnchecked)
            vecLoadable.push_back(described.strFile);
    }
    const std::vector<sProbed> vecProbed = ProbeInChildren(vecLoadable, true);
    std::size_t uProbed = 0;

    // TSV and JSON also say where a child ended and how, and what its sandbox lacked.
    std::vector<CConsoleTable::tvsColumn> vecColumns = {{"File", "file"},
                         {"Verdict", "verdict"},
                         {"Source", "source"},
                         {"Index", "index", true},
                         {"Name", "name"},
                         {"Reason", "reason"},
                         {"Key", "key"},
                         {"Step", "step", false, false},
                         {"Cause", "cause", false, false},
                         {"Code", "code", true, false},
                         {"Sandbox", "sandbox", false, false},
                         {"", "buildKey", false, false, true}};
    // With signatures checked, a last column names each file's signer.
    const bool bSigners = SignaturesChecked();
    if (bSigners)
        vecColumns.push_back({"Signer", "signer"});
    CConsoleTable table(vecColumns);
    // Adds the signer only when its column exists, so the rows below can be written once for both
    // cases.
    const auto AddRow = [&](std::vector<std::string> vecRow, const std::string& strSigner) {
        if (bSigners)
            vecRow.push_back(strSigner);
        table.AddRow(std::move(vecRow));
    };
    bool bAnyLoads = false;
    // list's numbering, for the folder's files that list lists: those described by their note,
    // and those whose probe gave a record.
    std::size_t uListed = 0;
    // The number goes up only when a listed file of the folder asks for it. With a refused file
    // between two described ones the index column reads 0, empty, 1, which is what list shows for
    // them. Files named on the command line have no place in list and get no index.
    auto listIndex = [&](bool bListed) {
        return vecFiles.empty() && bListed ? std::to_string(uListed++) : std::string();
    };
    for (const TOV::tvsPluginDescription& described : vecDescribed) {
        const std::string strKey = described.bHasKey ? TOV::BuildKeyText(described.Key) : "";
        const std::string strKeyJson = described.bHasKey ? BuildKeyJson(described.Key) : "";
        const std::string strFile = ListedFile(described.strFile);
        if (described.eVerdict != TOV::tvdDescribed && described.eVerdict != TOV::tvdCompatible &&
            described.eVerdict != TOV::tvdUnchecked) {
            // The inspection's verdict: none of its code ran anywhere.
            AddRow({strFile, TOV::DescriptionText(described.eVerdict), "", "", described.Record.GetName(),
                    described.strReason, strKey, "", "", "", "", strKeyJson},
                   described.strSigner);
            continue;
        }
        // vecProbed holds answers for the admitted files only, so it has its own counter. For
        // three files of which the second was refused, the third takes answer 1.
        const sProbed& probed = vecProbed[uProbed++];
        const TOV::tvsProbeResult& result = probed.result;
        // Only a full load counts. A plug-in that declined or threw in tovInitialize gave an
        // answer but does not make the check succeed.
        bAnyLoads = bAnyLoads || result.eVerdict == TOV::tvpLoaded;
        // The number means something only for a child that crashed or exited; for the other
        // verdicts the column stays empty rather than show a misleading 0.
        const bool bCode = result.eVerdict == TOV::tvpCrashed || result.eVerdict == TOV::tvpExited;
        const bool bListed =
            described.eVerdict == TOV::tvdDescribed || (!probed.bSkipped && result.bHasRecord);
        // What the note says where the child could not tell: a name, why the note was no help.
        // "memory": the probe remembered the unchanged file's result, and started no child.
        const char* pszSource = probed.bSkipped ? "journal" : result.bRemembered ? "memory" : "probe";
        AddRow({strFile, TOV::ProbeVerdictText(result.eVerdict), pszSource, listIndex(bListed),
                result.bHasRecord ? result.info.GetName() : described.Record.GetName(),
                result.strReason.empty() ? described.strReason : result.strReason, strKey, result.strStep,
                result.strCause, bCode ? std::to_string(result.llCode) : "", result.strSandbox, strKeyJson},
               described.strSigner);
    }
    table.Write(m_pResults, m_eFormat);
    if (!bAnyLoads)
        return NoneLoads(vecFiles);
    return kExitOk;
}

// The --load form of check: the modules are loaded into this process and the table is made from
// the load reports. It has fewer columns than Check, since there is no child whose step, cause or
// sandbox could be told.
int CConsoleHost::CheckLoaded(const std::vector<std::string>& vecFiles)
{
    std::vector<TOV::tvsPluginNote> vecNotes;
    if (vecFiles.empty()) {
        LoadAllGuarded();
        vecNotes = LastLoadReport();
    }
    // Each load brings a report of its own, so its notes are collected before the next file is
    // loaded.
    for (const std::string& strFile : vecFiles) {
        LoadOneGuarded(strFile);
        for (const TOV::tvsPluginNote& note : LastLoadReport())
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
    // A plug-in can have two rows: one from its load and, if fetching its record failed, another
    // from the second report. Names are looked up only now, after the records were fetched.
    for (const TOV::tvsPluginNote& note : vecNotes) {
        bAnyLoaded = bAnyLoaded || note.eVerdict == TOV::tvvLoaded;
        const std::filesystem::path pathFile = std::filesystem::u8path(note.strFile);
        const bool bInFolder = Canonical(pathFile.parent_path()) == Canonical(m_pathFolder);
        table.AddRow(
            {bTable && bInFolder ? pathFile.filename().u8string() : note.strFile,
             TOV::VerdictText(note.eVerdict), note.lIndex >= 0 ? std::to_string(note.lIndex) : "",
             note.lIndex >= 0 ? m_Server.GetSafedPluginInfo(note.lIndex).GetName() : "", note.strReason});
    }
    table.Write(m_pResults, m_eFormat);
    if (!bAnyLoaded)
        return NoneLoads(vecFiles);
    return kExitOk;
}

// Shared by both forms of check, so that they end with the same message and exit code whether the
// folder or a list of files was checked.
int CConsoleHost::NoneLoads(const std::vector<std::string>& vecFiles) const
{
    std::fprintf(m_pMessages, "%s: no plug-in of %s loads\n", kProgram,
                 vecFiles.empty() ? Shown(m_pathFolder.u8string()).c_str() : "the files named");
    return kExitNoPlugins;
}

// Loads the folder through the journal when there is one, so that a module that takes the process
// down is on record for the next start. Files skipped for an earlier crash are named here, since
// otherwise the listing would just be shorter without a word.
std::int32_t CConsoleHost::LoadAllGuarded()
{
    if (!m_pJournal)
        return m_Server.LoadAllPlugins(m_pathFolder.u8string(), m_strPattern, nullptr);
    const std::int32_t lLoaded = m_pJournal->LoadAllPlugins(m_Server, m_pathFolder.u8string(), m_strPattern, nullptr);
    for (const TOV::tvsPluginNote& note : m_pJournal->GetLastReport()) {
        if (note.strReason == TOV::tvcScanJournal::kCrashedReason)
            std::fprintf(m_pMessages, "%s: %s: %s\n", kProgram, Shown(note.strFile).c_str(),
                         note.strReason.c_str());
    }
    if (!m_pJournal->GetLastProblem().empty())
        std::fprintf(m_pMessages, "%s: cannot keep the state file %s: %s\n", kProgram,
                     Shown(m_pJournal->GetStateFile()).c_str(), Shown(m_pJournal->GetLastProblem()).c_str());
    return lLoaded;
}

// The single-file partner of LoadAllGuarded. It doesn't name a file skipped for a crash: the
// reason is in the report, which LoadFile prints and CheckLoaded puts in its table.
std::int32_t CConsoleHost::LoadOneGuarded(const std::string& strFile)
{
    if (!m_pJournal)
        return m_Server.LoadPlugin(strFile, nullptr);
    const std::int32_t lResult = m_pJournal->LoadPlugin(m_Server, strFile, nullptr);
    if (!m_pJournal->GetLastProblem().empty())
        std::fprintf(m_pMessages, "%s: cannot keep the state file %s: %s\n", kProgram,
                     Shown(m_pJournal->GetStateFile()).c_str(), Shown(m_pJournal->GetLastProblem()).c_str());
    return lResult;
}

// A load made through the journal is reported by the journal, which also knows of the files that
// it never passed to the server. Callers use this instead of asking the server, whose report would
// lack those.
std::vector<TOV::tvsPluginNote> CConsoleHost::LastLoadReport() const
{
    return m_pJournal ? m_pJournal->GetLastReport() : m_Server.GetLastReport();
}

// For --load only; it expects PrepareNames to have run. ResolvePlugin prints its own reason when
// it finds nothing, so only the exit code is left to give.
int CConsoleHost::Show(const std::string& strName)
{
    const std::int32_t lIndex = ResolvePlugin(strName);
    if (lIndex < 0)
        return kExitUnknownPlugin;
    sListed listed;
    listed.strFile = m_vecFiles[static_cast<std::size_t>(lIndex)];
    listed.info = m_Server.GetSafedPluginInfo(lIndex);
    listed.lIndex = lIndex;
    PrintRecord(listed, std::to_string(lIndex));
    return kExitOk;
}

// Shows a record without loading the module into this process. A path is inspected on its own and
// probed in a child if its note isn't enough; a name or @N is looked up in the folder described as
// list does it.
int CConsoleHost::ShowDescribed(const std::string& strName)
{
    if (IsPath(strName)) {
        const TOV::tvsPluginDescription described = TOV::DescribePlugin(strName);
        if (described.eVerdict == TOV::tvdDescribed) {
            // The "-" stands for "no index", as a file named by its path has no number in list.
            PrintRecord({described.strFile, described.Record, kFromNote, -1, described.strSigner}, "-");
            return kExitOk;
        }
        std::string strReason = described.strReason;
        if (described.eVerdict == TOV::tvdCompatible || described.eVerdict == TOV::tvdUnchecked) {
            // Its record only its own code tells: in a child process.
            const sProbed probed = ProbeInChildren({strName}).front();
            if (!probed.bSkipped && probed.result.bHasRecord) {
                // Declined or threw: the record is there all the same, as loading it would give it.
                if (probed.result.eVerdict != TOV::tvpLoaded)
                    std::fprintf(m_pMessages, "%s: %s: %s\n", kProgram, Shown(strName).c_str(),
                                 Shown(ProbeOutcome(probed)).c_str());
                PrintRecord({described.strFile, probed.result.info, kFromProbe, -1, described.strSigner}, "-");
                return kExitOk;
            }
            strReason = ProbeOutcome(probed);
        }
        std::fprintf(m_pMessages, "%s: cannot use %s: %s\n", kProgram, Shown(strName).c_str(),
                     Shown(strReason).c_str());
        return kExitUnknownPlugin;
    }
    // The whole folder is described, probes included, even when the first note would match: only
    // the full list shows whether a second module carries the same name and which index the
    // plug-in has.
    std::vector<sListed> vecListed;
    const int iDescribed = DescribeFolder(vecListed);
    if (iDescribed != kExitOk)
        return iDescribed;
    std::size_t uIndex = 0;
    if (IsIndexName(strName, uIndex)) {
        if (uIndex < vecListed.size()) {
            PrintRecord(vecListed[uIndex], std::to_string(uIndex));
            return kExitOk;
        }
        std::fprintf(m_pMessages, "%s: no plug-in under index %s in %s: list numbers them 0 to %s\n", kProgram,
                     std::to_string(uIndex).c_str(), Shown(m_pathFolder.u8string()).c_str(),
                     std::to_string(vecListed.size() - 1).c_str());
        return kExitUnknownPlugin;
    }
    // Keeps places in vecListed rather than names, because the place is also the index to print.
    // The same pass gathers the names for the hints in case nothing matches.
    std::vector<std::size_t> vecMatches;
    std::string strAvailable;
    std::vector<std::string> vecNames;
    for (std::size_t i = 0; i < vecListed.size(); ++i) {
        if (vecListed[i].info.GetName() == strName)
            vecMatches.push_back(i);
        strAvailable += (strAvailable.empty() ? "" : ", ") + vecListed[i].info.GetName();
        vecNames.push_back(vecListed[i].info.GetName());
    }
    if (vecMatches.size() == 1) {
        PrintRecord(vecListed[vecMatches[0]], std::to_string(vecMatches[0]));
        return kExitOk;
    }
    if (vecMatches.size() > 1) {
        std::fprintf(m_pMessages, "%s: the plug-in name '%s' is ambiguous: %s modules in %s carry it:\n",
                     kProgram, Shown(strName).c_str(), std::to_string(vecMatches.size()).c_str(),
                     Shown(m_pathFolder.u8string()).c_str());
        for (const std::size_t i : vecMatches)
            std::fprintf(m_pMessages, "  %s\n", Shown(vecListed[i].strFile).c_str());
        std::fprintf(m_pMessages, "Name the file instead (a path with a \"/\").\n");
        return kExitUnknownPlugin;
    }
    std::fprintf(m_pMessages, "%s: no plug-in named '%s' in %s\n", kProgram, Shown(strName).c_str(),
                 Shown(m_pathFolder.u8string()).c_str());
    ReportUnusable(strName);
    ReportLeftOpen();
    SuggestNames(strName, vecNames);
    std::fprintf(m_pMessages, "Available plug-ins: %s\n", Shown(strAvailable).c_str());
    // A module that could not be described may carry the name.
    return m_bLeftOut ? kExitLeftOut : kExitUnknownPlugin;
}

bool CConsoleHost::SignaturesChecked()
{
    // Decides in the listings and in check whether there is a signer column at all. Columns and
    // rows must both go by it, or their lengths would differ.
    return m_Server.GetSignaturePolicy() != TOV::tvgOff;
}

// Prints one record: as a single row with list's columns and two more for TSV and JSON, as
// labelled lines for the table format. strIndex is a text because it may be "-", for a plug-in
// that has no number in list.
void CConsoleHost::PrintRecord(const sListed& listed, const std::string& strIndex)
{
    const TOV::tvcPluginInfo& info = listed.info;
    if (m_eFormat != CConsoleTable::kTable) {
        // list's columns, and the argument descriptions in one more.
        const bool bSigners = SignaturesChecked();
        std::vector<CConsoleTable::tvsColumn> vecColumns = ListColumns(bSigners);
        vecColumns.push_back({"Arguments", "arguments"});
        // The same descriptions as data: null when the build note was all there was to read.
        vecColumns.push_back({"", "argumentList", false, false, true});
        CConsoleTable table(vecColumns);
        // The 0 is only a filler; the next statement puts the real index in its place, or an empty
        // value for "-", since that column is numeric.
        std::vector<std::string> vecRow = ListRow(0, info, listed.strFile, SourceText(listed.eFrom),
                                                  bSigners ? &listed.strSigner : nullptr);
        vecRow[0] = strIndex == "-" ? "" : strIndex;
        std::string strArguments;
        if (listed.eFrom == kFromNote) {
            strArguments = "not in the build note";
        } else {
            // Builds one line such as "tovInitialize: none; tovRun: 0 in (source), 1 out (target);
            // tovShutdown: none". It is meant for reading; the column after it carries the same
            // descriptions as JSON, so a program needn't take this text apart.
            for (std::size_t f = 0; f < 3; ++f) {
                const std::int32_t lCount = info.GetArgCount(g_aFunctions[f]);
                strArguments += std::string(strArguments.empty() ? "" : "; ") + g_aszFunctionNames[f] + ":";
                if (lCount == 0)
                    strArguments += " none";
                for (std::int32_t lArg = 0; lArg < lCount; ++lArg)
                    strArguments += std::string(lArg == 0 ? " " : ", ") + std::to_string(lArg) + " " +
                                    info.GetArgName(g_aFunctions[f], lArg) + " (" +
                                    info.GetArgDescription(g_aFunctions[f], lArg) + ")";
            }
        }
        // These two follow whatever ListRow returned, signer included, just as their columns were
        // added after those of ListColumns. Adding them in another order would shift the values
        // under the wrong headings.
        vecRow.push_back(strArguments);
        vecRow.push_back(listed.eFrom == kFromNote ? "" : ArgumentsJson(info));
        table.AddRow(vecRow);
        table.Write(m_pResults, m_eFormat);
        return;
    }
    // Indexed by listed.eFrom further down, so the texts must stand in the order of the eSource
    // values: note, probe, plug-in. A new source needs its text here as well.
    const char* const aszRecordFrom[] = {"its build note (none of its code ran)",
                                         "the plug-in, in a child process (none of its code ran here)",
                                         "the plug-in (loaded)"};
    const std::pair<const char*, std::string> aFields[] = {
        {"Index", strIndex},          {"Name", info.GetName()},
        {"Vendor", info.GetVendor()}, {"Description", info.GetDescription()},
        {"Info", info.GetInfo()},     {"Version", FormatVersion(info)},
        {"UUID", info.GetUUID()},     {"Homepage", info.GetHomepage()},
        {"E-mail", info.GetEmail()},  {"Public arguments", info.HasPublicArgs() ? "yes" : "no"},
        {"File", listed.strFile},     {"Record from", aszRecordFrom[listed.eFrom]},
    };
    // Labels are padded to 18 characters. The longest, "Public arguments:", has 17, which leaves
    // one space before the value; a longer label would push its value out of line.
    for (const auto& field : aFields)
        std::fprintf(m_pResults, "%-18s%s\n", (std::string(field.first) + ":").c_str(),
                     Shown(field.second).c_str());
    if (SignaturesChecked())
        std::fprintf(m_pResults, "%-18s%s\n", "Signer:",
                     Shown(listed.strSigner.empty() ? "none trusted" : listed.strSigner).c_str());
    if (listed.eFrom == kFromNote) {
        // A plug-in adds its argument descriptions when it is asked, at run time.
        std::fprintf(m_pResults, "Arguments:        not in the build note; show --load asks the plug-in\n");
        return;
    }
    // Each entry point is named even when it takes nothing, so "none" can be told from a record
    // that says nothing about arguments.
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
}

// Runs the chain: each plug-in reads the current text from argument 0 and writes into a fresh
// buffer, whose content becomes the text for the next. For "AbC" with plDowncase and plFlip the
// text goes from "AbC" to "abc" to "cba". A failure changes the exit code but doesn't stop the
// chain.
int CConsoleHost::Run(const std::string& strText, const std::vector<std::string>& vecNames)
{
    // Every plug-in is found, and may run, before anything runs.
    std::vector<std::int32_t> vecIndices;
    // Doing all lookups first means that a typing error in the last name stops the command before
    // the first plug-in has run. The names are kept beside the indices, as the messages below use
    // them.
    for (const std::string& strName : vecNames) {
        const std::int32_t lIndex = ResolvePlugin(strName);
        if (lIndex < 0 || !MayRun(lIndex, strName))
            return kExitUnknownPlugin;
        vecIndices.push_back(lIndex);
    }

    std::string strCurrent = strText;
    TOV::tvcPluginArgs args;
    bool bAllSucceeded = true;
    for (std::size_t i = 0; i < vecIndices.size(); ++i) {
        // One byte more than the text, all zero: a plug-in that writes as many bytes as it read
        // leaves a final zero behind them, and one that writes nothing passes on an empty text.
        // For "AbC" the buffer has 4 bytes.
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
            // Only noted; the text is still taken from the buffer below, so the next plug-in works
            // on whatever this one left there.
            bAllSucceeded = false;
        }
        // Up to the first zero byte; a plug-in that fills every byte leaves none, and the
        // buffer ends there.
        strCurrent.assign(vecBuffer.data(), strnlen(vecBuffer.data(), vecBuffer.size()));
        // args holds a pointer into vecBuffer, which is destroyed at the end of this round, and
        // one into strCurrent, whose storage the assignment may have replaced. Clearing it here
        // keeps stale pointers from living on into the next round.
        args.Clear();
    }
    // Written once, after the chain has ended, so the results hold the final text only. It is
    // printed as the plug-ins left it, without Shown, because its bytes are the result itself.
    std::fprintf(m_pResults, "%s\n", strCurrent.c_str());
    return bAllSucceeded ? kExitOk : kExitRunFailed;
}
