// CConsoleHost: the command-line host that lists, checks, shows and chains plug-ins.
#ifndef TOV_EXAMPLES_CCONSOLEHOST_H
#define TOV_EXAMPLES_CCONSOLEHOST_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <memory>

#include <tov/tvcPluginCatalog.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvcScanJournal.h>
#include <tov/tvsPluginDescription.h>
#include <tov/tvsProbeResult.h>

#include "CConsoleOptions.h"
#include "CConsoleTable.h"

class CConsoleHost {
public:
    // The program's exit codes, listed in its help text.
    enum : int {
        kExitOk = 0,
        kExitRunFailed = 1,     // a plug-in of the chain reported failure or threw (the chain still ran)
        kExitUsage = 2,         // the command line was not understood
        kExitUnknownPlugin = 3, // a plug-in named on the command line is not there, is ambiguous or unusable
        kExitNoPlugins = 4,     // the folder is missing or holds no plug-in (check: none loads)
        kExitIoFailed = 5,      // the results could not be written, or the text could not be read
        kExitLeftOut = 6        // list, show: some modules could not be described (the rest was listed)
    };

    // Writes results to pResults, messages to pMessages and reads a text given as "-" from
    // pInput; owns none of the streams.
    CConsoleHost(std::FILE* pResults, std::FILE* pMessages, std::FILE* pInput = stdin);
    // Unloads every plug-in still loaded (their shutdown runs then).
    ~CConsoleHost();

    CConsoleHost(const CConsoleHost&) = delete;
    CConsoleHost& operator=(const CConsoleHost&) = delete;

    // Runs one command line (argv[0] is the program) and returns its exit code.
    int Main(int argc, char** argv);

private:
    // One command: what it accepts, and the member that carries it out once the command line
    // has passed the checks of its row (its arguments are options.GetArgs()).
    enum : unsigned {
        kAcceptsFormat = 1u,      // --format applies
        kVerbatimArguments = 2u,  // its arguments are never options
        kAcceptsIsolated = 4u,    // --isolated applies
        kAcceptsSkipCrashed = 8u, // --skip-crashed and --state-file apply
        kAcceptsTimeout = 16u,    // it probes modules in child processes: --timeout applies
        kAcceptsNoCopies = 32u    // --no-copies applies
    };
    static constexpr std::size_t kAnyCount = static_cast<std::size_t>(-1);
    struct sCommand {
        const char* pszName;
        unsigned uFlags;
        std::size_t nMinArgs;
        std::size_t nMaxArgs;
        const char* pszArgsUsage; // the complaint when the count is outside nMinArgs..nMaxArgs
        int (CConsoleHost::*pfnRun)(const CConsoleOptions& options);
    };
    static const sCommand s_aCommands[];

    int CommandList(const CConsoleOptions& options);
    int CommandCheck(const CConsoleOptions& options);
    int CommandShow(const CConsoleOptions& options);
    int CommandRun(const CConsoleOptions& options);
    // In CConsoleHostWatch.cpp: the folder's plug-ins kept equal to its files until interrupted.
    int CommandWatch(const CConsoleOptions& options);
    // Makes the names that are paths absolute and loads the folder when any is a plug-in name;
    // kExitOk, or LoadFolder's exit code.
    int PrepareNames(std::vector<std::string>& vecNames);

    int PrintHelp();
    int PrintVersion();
    int Usage(const std::string& strMessage);
    // Loads every module of m_pathFolder, keeps the scan's notes and fetches the records;
    // kExitOk, or kExitNoPlugins with a message when nothing was loaded.
    int LoadFolder();
    // Fetches every record; entry points that threw meanwhile are noted and told.
    void FetchRecords();
    // The plug-in that strName means: a path (with a "/") is loaded unless the folder gave it
    // already, a name must name exactly one plug-in. -1 after a message otherwise.
    std::int32_t ResolvePlugin(const std::string& strName);
    // Loads strName (a file) unless it is loaded already; bDescribed: the catalog described it
    // and acquires it (loaded only while it is the file described), unless the journal guards
    // the load. The index, or -1 after a message.
    std::int32_t LoadFile(const std::string& strName, bool bDescribed = false);
    // Reports the unknown name, why a file of that name did not load, and the names there are.
    void UnknownPlugin(const std::string& strName);
    // "Did you mean 'plFlip'?" on m_pMessages for the names of vecNames close to strName
    // (the same but for case, or a letter or two apart); nothing when none is.
    void SuggestNames(const std::string& strName, const std::vector<std::string>& vecNames) const;
    // The pattern the scans apply, as the messages show it: --pattern, or the default one.
    std::string PatternShown() const;
    // "no plug-in (PATTERN) found in FOLDER" on m_pMessages, and, when bNoCandidate (no file
    // of the folder matched the pattern), that no file matches and why that may be.
    void NothingFound(bool bNoCandidate) const;
    // Whether strName names a plug-in by list's index ("@2"); the index into lIndex.
    static bool IsIndexName(const std::string& strName, std::size_t& uIndex);
    // For run: a plug-in whose tovInitialize declined or threw is refused, with the reason,
    // unless --run-declined asked to run it anyway. True when lIndex may run.
    bool MayRun(std::int32_t lIndex, const std::string& strName) const;
    // The file of plug-in lIndex, relative to the folder when it lies there.
    std::string ShortFile(std::int32_t lIndex) const;
    // Reads the whole of m_pInput into strText; false after a message.
    bool ReadInput(std::string& strText);

    // Where a record came from: the module's build note (none of its code ran), a child process
    // that loaded it (none of its code ran here), or the plug-in loaded here.
    enum eSource { kFromNote, kFromProbe, kFromPlugin };
    // One plug-in of a listing: its file, its record, where the record came from, and its index
    // when it was loaded.
    struct sListed {
        std::string strFile;
        TOV::tvcPluginInfo info;
        eSource eFrom = kFromPlugin;
        std::int32_t lIndex = -1;
        std::string strSigner; // who signed the file, as its description says
    };
    // The Source column's word for eFrom: "note", "probe" or "loaded".
    static const char* SourceText(eSource eFrom);
    // One file's probe: what the child found, or bSkipped when the journal remembers that the
    // file crashed before and no child was started (result then says so).
    struct sProbed {
        TOV::tvsProbeResult result;
        bool bSkipped = false;
    };
    // Probes vecFiles in child processes, several at once, in that order; with the journal, a file
    // remembered as crashed is skipped without a child, and a child's crash is remembered.
    // bRemember: results the probe remembers from earlier runs are used (check, unless
    // --no-cache), each marked so in its result.
    std::vector<sProbed> ProbeInChildren(const std::vector<std::string>& vecFiles, bool bRemember = false);
    // Whether the probe left open what the file is: the child crashed, hung, ended itself or gave
    // no answer, or it was skipped as crashed before.
    static bool LeftOpen(const sProbed& probed);
    // "VERDICT: REASON" of a probe, or the reason alone where it names the verdict already.
    static std::string ProbeOutcome(const sProbed& probed);
    // The plug-ins of m_pathFolder in the order a scan loads them, each described from its build
    // note; those whose note holds no record, or which have none, are probed in child processes
    // for it. kExitOk, or kExitNoPlugins (kExitLeftOut when some could not be described) after a
    // message when there is none.
    int DescribeFolder(std::vector<sListed>& vecListed);
    // Tells on m_pMessages which candidates of the folder DescribeFolder left out, and why.
    void ReportSkipped() const;
    // Tells on m_pMessages which of those the probes left open (LeftOpen), and why; nothing
    // when there is none.
    void ReportLeftOpen() const;
    // The folder described into the catalog, the modules without a record probed in child
    // processes when bProbe (those the journal remembers as crashed skipped, a child's crash
    // remembered). kExitOk, or kExitNoPlugins after a message when the folder cannot be read.
    int DescribeCatalog(bool bProbe);
    // Tells on m_pMessages why a module of the file name strName + suffix cannot be used.
    void ReportUnusable(const std::string& strName) const;
    // Loads strFile, found for strName by its note or its probe; -1 (and why) when the module
    // loaded calls itself otherwise.
    std::int32_t LoadNamed(const std::string& strName, const std::string& strFile);
    // For run: describes the folder and loads nothing yet (kExitNoPlugins after a message
    // when the folder cannot be read).
    int DescribeForRun();
    // The index of the plug-in named strName for run, loading only that one: a build note
    // names it without loading anything; the modules without a note are probed in child
    // processes to learn their names only when no note carries the name. -1 after a message.
    std::int32_t ResolveDescribed(const std::string& strName);
    // The file as listings show it: relative to the folder when it lies there (table format).
    std::string ListedFile(const std::string& strFile) const;
    void PrintRecord(const sListed& listed, const std::string& strIndex);
    // Whether the load gate checks signatures (TOV_SIGNED_PLUGINS): list, show and check then
    // name each file's signer.
    bool SignaturesChecked();

    int List();
    // The folder's candidates, or the files named when there are any: each file the inspection
    // lets through is probed in a child process, so the verdict says how far it gets.
    int Check(const std::vector<std::string>& vecFiles);
    // Loads through the journal when the command line asked to skip what crashed before.
    std::int32_t LoadAllGuarded();
    std::int32_t LoadOneGuarded(const std::string& strFile);
    // The notes of the last guarded or plain load.
    std::vector<TOV::tvsPluginNote> LastLoadReport() const;
    // The old way of both: everything loaded.
    int ListLoaded();
    int CheckLoaded(const std::vector<std::string>& vecFiles);
    // The end of every check in which nothing loads: the message, then kExitNoPlugins.
    int NoneLoads(const std::vector<std::string>& vecFiles) const;
    int Show(const std::string& strName);
    int ShowDescribed(const std::string& strName);
    int Run(const std::string& strText, const std::vector<std::string>& vecNames);

    // The plug-in folder beside the folder of this program's executable.
    static std::filesystem::path DefaultFolder();

    std::FILE* m_pResults;
    std::FILE* m_pMessages;
    std::FILE* m_pInput;
    std::filesystem::path m_pathFolder;
    CConsoleTable::eFormat m_eFormat = CConsoleTable::kTable;
    bool m_bLoad = false; // --load: records from the plug-ins, not from their notes
    std::string m_strPattern;    // --pattern; empty: the library's default
    bool m_bRunDeclined = false; // --run-declined
    bool m_bRunning = false;     // run: MayRun tells what declined; loading it says nothing
    // What loading each plug-in came to, position == plug-in index: its verdict and reason.
    std::vector<TOV::tvsPluginNote> m_vecLoadNotes;
    // A candidate of the folder that a listing left out: its file, why, and whether the probe
    // left open what it is (LeftOpen).
    struct sSkipped {
        std::string strFile;
        std::string strWhy;
        bool bLeftOpen = false;
    };
    std::vector<sSkipped> m_vecSkipped;
    bool m_bLeftOut = false;                 // DescribeFolder could not describe some module
    bool m_bNoCache = false; // --no-cache: check starts a child for every file
    int m_iTimeoutMs = 0;                    // --timeout for each probe's child; 0: the probe's default
    bool m_bNoteLessProbed = false;               // the catalog probed the modules without a note
    std::vector<std::string> m_vecJournalSkipped; // files the journal kept out of the probe
    std::vector<TOV::tvsPluginNote> m_vecScanNotes;  // every candidate of the folder's scan
    std::vector<std::string> m_vecFiles;             // position == plug-in index
    std::unique_ptr<TOV::tvcScanJournal> m_pJournal; // set by --skip-crashed or --state-file
    TOV::tvcPluginServer m_Server;
    // The folder's plug-ins, described without loading: list, show and run by name use it.
    TOV::tvcPluginCatalog m_Catalog{m_Server};
};

#endif
