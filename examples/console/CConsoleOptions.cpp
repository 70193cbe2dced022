// CConsoleOptions: one pass over ConsoleHost's command line, options looked up in one table.
#include "CConsoleOptions.h"

#include <algorithm>
#include <filesystem>

// Each row ties an option's name to the string and the flag it fills, through pointers to members,
// so Parse handles a new option once it has a row and its two members. The separate flag tells
// "--dir=" (given, but empty) from no --dir at all.
const CConsoleOptions::sValueOption CConsoleOptions::s_aValueOptions[] = {
    {"--dir", "--dir needs a folder", &CConsoleOptions::m_strFolder, &CConsoleOptions::m_bFolderGiven},
    {"--format", "--format needs table, tsv or json", &CConsoleOptions::m_strFormat,
     &CConsoleOptions::m_bFormatGiven},
    {"--timeout", "--timeout needs a number of milliseconds", &CConsoleOptions::m_strTimeout,
     &CConsoleOptions::m_bTimeoutGiven},
    {"--state-file", "--state-file needs a file", &CConsoleOptions::m_strStateFile,
     &CConsoleOptions::m_bStateFileGiven},
    {"--pattern", "--pattern needs a file-name pattern", &CConsoleOptions::m_strPattern,
     &CConsoleOptions::m_bPatternGiven},
};

const CConsoleOptions::sFlagOption CConsoleOptions::s_aFlagOptions[] = {
    {"--isolated", &CConsoleOptions::m_bIsolated},
    {"--skip-crashed", &CConsoleOptions::m_bSkipCrashed},
    {"--load", &CConsoleOptions::m_bLoad},
    {"--run-declined", &CConsoleOptions::m_bRunDeclined},
    {"--no-copies", &CConsoleOptions::m_bNoCopies},
};

// Stores the complaint and yields kUsage, so that Parse can record an error and leave in one
// return statement.
CConsoleOptions::eResult CConsoleOptions::Fail(const std::string& strError)
{
    m_strError = strError;
    return kUsage;
}

// Works in two stages: the loop only records what was given, and the values are checked after it.
// Nothing is reset at the start, so each command line needs a fresh object; a second call would
// keep the old command and append to the old arguments.
CConsoleOptions::eResult CConsoleOptions::Parse(int argc, char** argv,
                                                const std::vector<std::string>& vecVerbatimCommands)
{
    bool bOptionsEnded = false;
    bool bVerbatim = false;
    for (int iArg = 1; iArg < argc; ++iArg) {
        const std::string strArg = argv[iArg];
        if (bVerbatim) {
            // Only the first "--" directly after the command is dropped: "-- a -- b" leaves the
            // arguments a, -- and b.
            if (strArg == "--" && m_vecArgs.empty() && !bOptionsEnded)
                bOptionsEnded = true;
            else
                m_vecArgs.push_back(strArg);
            continue;
        }
        // A lone "-" and an empty string are too short to be options and count as plain words.
        if (bOptionsEnded || strArg.size() < 2 || strArg[0] != '-') {
            if (m_strCommand.empty()) {
                m_strCommand = strArg;
                bOptionsEnded = false; // the command's own options may follow
                bVerbatim = std::find(vecVerbatimCommands.begin(), vecVerbatimCommands.end(), strArg) !=
                            vecVerbatimCommands.end();
            } else {
                // Options may follow the arguments too ("show plFlip --format=json"); after
                // "--" everything is an argument.
                m_vecArgs.push_back(strArg);
            }
            continue;
        }
        if (strArg == "--") {
            bOptionsEnded = true;
            continue;
        }
        // Returns before the value checks below, so "--format=bad --help" still gives the help,
        // while an unknown option ahead of --help fails first.
        if (strArg == "-h" || strArg == "--help")
            return kHelp;
        if (strArg == "--version")
            return kVersion;
        // Flags match by their whole text, so "--load=1" matches no row in either table and ends
        // as an unknown option.
        const sFlagOption* pFlag = nullptr;
        for (const sFlagOption& flag : s_aFlagOptions) {
            if (strArg == flag.pszName)
                pFlag = &flag;
        }
        if (pFlag != nullptr) {
            this->*pFlag->pbGiven = true;
            continue;
        }
        const sValueOption* pOption = nullptr;
        std::string strValue;
        for (const sValueOption& option : s_aValueOptions) {
            const std::string strName = option.pszName;
            if (strArg == strName) {
                if (iArg + 1 >= argc)
                    return Fail(option.pszMissing);
                pOption = &option;
                // The next word is taken whatever it looks like, "--load" included; advancing iArg
                // keeps the loop from reading it again.
                strValue = argv[++iArg];
            } else if (strArg.compare(0, strName.size() + 1, strName + "=") == 0) {
                // The comparison includes the "=": for "--format=json" it covers 9 characters and
                // leaves "json", while "--formats" does not match.
                pOption = &option;
                strValue = strArg.substr(strName.size() + 1);
            }
            if (pOption != nullptr)
                break;
        }
        if (pOption == nullptr)
            return Fail("unknown option '" + strArg + "'");
        // A repeated option overwrites the earlier value, so only the last one is checked.
        this->*pOption->pstrValue = strValue;
        this->*pOption->pbGiven = true;
    }
    if (m_bFolderGiven && m_strFolder.empty())
        return Fail("--dir needs a folder");
    if (m_bFormatGiven && !CConsoleTable::ParseFormat(m_strFormat, m_eFormat))
        return Fail("unknown format '" + m_strFormat + "': table, tsv or json");
    if (m_bStateFileGiven && m_strStateFile.empty())
        return Fail("--state-file needs a file");
    if (m_bPatternGiven && m_strPattern.empty())
        return Fail("--pattern needs a file-name pattern");
    // A pattern matches names inside the folder; a folder in it would match nothing, unsaid.
    const std::string strSeparators =
        std::string("/") + static_cast<char>(std::filesystem::path::preferred_separator);
    if (m_bPatternGiven && m_strPattern.find_first_of(strSeparators) != std::string::npos)
        return Fail("--pattern '" + m_strPattern + "' names a folder; give the folder with --dir");
    if (m_bTimeoutGiven) {
        // Digits only, at most a day: a timeout nobody would mean is a typing error.
        const bool bDigits = !m_strTimeout.empty() && m_strTimeout.size() <= 8 &&
                             m_strTimeout.find_first_not_of("0123456789") == std::string::npos;
        // Eight digits are at most 99999999, which fits an int, so std::stoi cannot overflow;
        // anything else becomes 0 and fails the range check.
        m_iTimeout = bDigits ? std::stoi(m_strTimeout) : 0;
        if (m_iTimeout <= 0 || m_iTimeout > 86400000)
            return Fail("--timeout needs a number of milliseconds from 1 to 86400000");
    }
    if (m_strCommand.empty())
        return Fail("no command given");
    return kCommand;
}
