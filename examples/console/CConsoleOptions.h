// CConsoleOptions: ConsoleHost's command line taken apart into options, a command and its arguments.
#ifndef TOV_EXAMPLES_CCONSOLEOPTIONS_H
#define TOV_EXAMPLES_CCONSOLEOPTIONS_H

#include <string>
#include <vector>

#include "CConsoleTable.h"

class CConsoleOptions {
public:
    // What the command line asks for; kUsage leaves the complaint in GetError.
    enum eResult { kCommand, kHelp, kVersion, kUsage };

    // Parses argv (argv[0] is the program). Options may stand before or after the command
    // ("list --format=json" and "--format=json list" alike) and "--" ends them; the arguments
    // of a command listed in vecVerbatimCommands are never options, and a "--" right after such
    // a command is only dropped. The first -h, --help or --version wins over what follows it.
    eResult Parse(int argc, char** argv, const std::vector<std::string>& vecVerbatimCommands);

    const std::string& GetError() const { return m_strError; }
    const std::string& GetCommand() const { return m_strCommand; }
    const std::vector<std::string>& GetArgs() const { return m_vecArgs; }
    // --dir FOLDER, never empty when given.
    bool HasFolder() const { return m_bFolderGiven; }
    const std::string& GetFolder() const { return m_strFolder; }
    // --format=F, one of the formats CConsoleTable writes; kTable when not given.
    bool HasFormat() const { return m_bFormatGiven; }
    CConsoleTable::eFormat GetFormat() const { return m_eFormat; }
    // --isolated: check each candidate in a child process.
    bool IsIsolated() const { return m_bIsolated; }
    // --timeout MS, a whole number of milliseconds above 0; 0 when not given.
    bool HasTimeout() const { return m_bTimeoutGiven; }
    int GetTimeout() const { return m_iTimeout; }
    // --skip-crashed, or --state-file FILE (which implies it): skip what crashed the last time.
    bool SkipsCrashed() const { return m_bSkipCrashed || m_bStateFileGiven; }
    bool HasStateFile() const { return m_bStateFileGiven; }
    const std::string& GetStateFile() const { return m_strStateFile; }
    // --load: records from the plug-ins themselves, not from their build notes.
    bool HasLoad() const { return m_bLoad; }
    // --pattern PATTERN: the file names of the folder's modules, never empty when given.
    bool HasPattern() const { return m_bPatternGiven; }
    const std::string& GetPattern() const { return m_strPattern; }
    // --run-declined: run runs a plug-in whose tovInitialize declined or threw all the same.
    bool RunsDeclined() const { return m_bRunDeclined; }
    // --no-copies: watch loads each module from its own file, not from a private copy.
    bool HasNoCopies() const { return m_bNoCopies; }

private:
    // An option that takes a value, as "--name VALUE" or "--name=VALUE".
    struct sValueOption {
        const char* pszName;
        const char* pszMissing; // the complaint when the value is missing
        std::string CConsoleOptions::*pstrValue;
        bool CConsoleOptions::*pbGiven;
    };
    static const sValueOption s_aValueOptions[];
    // An option that stands alone.
    struct sFlagOption {
        const char* pszName;
        bool CConsoleOptions::*pbGiven;
    };
    static const sFlagOption s_aFlagOptions[];

    eResult Fail(const std::string& strError);

    std::string m_strError;
    std::string m_strCommand;
    std::vector<std::string> m_vecArgs;
    std::string m_strFolder;
    bool m_bFolderGiven = false;
    std::string m_strFormat;
    bool m_bFormatGiven = false;
    CConsoleTable::eFormat m_eFormat = CConsoleTable::kTable;
    bool m_bIsolated = false;
    std::string m_strTimeout;
    bool m_bTimeoutGiven = false;
    int m_iTimeout = 0;
    bool m_bSkipCrashed = false;
    bool m_bNoCopies = false;
    std::string m_strStateFile;
    bool m_bStateFileGiven = false;
    bool m_bLoad = false;
    std::string m_strPattern;
    bool m_bPatternGiven = false;
    bool m_bRunDeclined = false;
};

#endif
