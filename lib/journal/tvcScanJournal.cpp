// tvcScanJournal: the state file's entries, their read-change-replace cycle under a lock file,
// and the scan that consults them before each load.
#include <tov/tvcScanJournal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>

#include <tov/tvcThreadLock.h>

#include "platform/tovFolderWatch.h"
#include "platform/tovPlatform.h"
#include "platform/tovPlatformProcess.h"
#include "probe/tovProbeProtocol.h"

namespace TOV {

namespace {

constexpr char kHeader[] = "tov-scan-journal\t1";
constexpr std::size_t kMaxStateBytes = 1024 * 1024;

// Tells this process's entries from those of an earlier process that had the same number.
std::uint64_t ProcessToken()
{
    static const std::uint64_t s_uToken = [] {
        std::random_device random;
        return (static_cast<std::uint64_t>(random()) << 32) ^ random() ^ 1u;
    }();
    return s_uToken;
}

bool ParseUnsigned(const std::string& str, std::uint64_t& uValue)
{
    if (str.empty() || str.size() > 20 || str.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uValue = std::strtoull(str.c_str(), nullptr, 10);
    return true;
}

bool ParseSigned(const std::string& str, std::int64_t& llValue)
{
    std::uint64_t uValue = 0;
    const bool bNegative = !str.empty() && str[0] == '-';
    if (!ParseUnsigned(bNegative ? str.substr(1) : str, uValue) || uValue > INT64_MAX)
        return false;
    llValue = bNegative ? -static_cast<std::int64_t>(uValue) : static_cast<std::int64_t>(uValue);
    return true;
}

// The same version of a file: what an entry keeps of a stamp is equal.
bool SameVersion(const Platform::FileStamp& a, const Platform::FileStamp& b)
{
    return a.bExists == b.bExists && a.uSize == b.uSize && a.lModifiedNs == b.lModifiedNs &&
           a.uVolume == b.uVolume && a.uFileIndex == b.uFileIndex;
}

} // namespace

struct tvcScanJournal::tvsEntry {
    bool bCrashed = false; // else: being loaded by process llProcess
    std::int64_t llProcess = 0;
    std::uint64_t uToken = 0;
    Platform::FileStamp stamp;
    std::string strFile;

    std::string Line() const
    {
        return std::string(bCrashed ? "crashed" : "loading") + "\t" + std::to_string(llProcess) + "\t" +
               std::to_string(uToken) + "\t" + std::to_string(stamp.uSize) + "\t" +
               std::to_string(stamp.lModifiedNs) + "\t" + std::to_string(stamp.uVolume) + "\t" +
               std::to_string(stamp.uFileIndex) + "\t" + Probe::EscapeText(strFile) + "\n";
    }
    // false for a line that is no entry.
    bool Parse(const std::string& strLine)
    {
        std::vector<std::string> vecFields;
        std::size_t uStart = 0;
        for (std::size_t uTab; (uTab = strLine.find('\t', uStart)) != std::string::npos; uStart = uTab + 1)
            vecFields.push_back(strLine.substr(uStart, uTab - uStart));
        vecFields.push_back(strLine.substr(uStart));
        if (vecFields.size() != 8 || (vecFields[0] != "crashed" && vecFields[0] != "loading"))
            return false;
        bCrashed = vecFields[0] == "crashed";
        stamp.bExists = true;
        return ParseSigned(vecFields[1], llProcess) && ParseUnsigned(vecFields[2], uToken) &&
               ParseUnsigned(vecFields[3], stamp.uSize) && ParseSigned(vecFields[4], stamp.lModifiedNs) &&
               ParseUnsigned(vecFields[5], stamp.uVolume) && ParseUnsigned(vecFields[6], stamp.uFileIndex) &&
               Probe::UnescapeText(vecFields[7], strFile) && !strFile.empty();
    }
    // Written by a process that is gone: it died while this file was loading.
    bool IsOrphaned() const
    {
        if (bCrashed)
            return false;
        if (llProcess == Platform::CurrentProcessId())
            return uToken != ProcessToken();
        return !Platform::ProcessIsRunning(llProcess);
    }
};

namespace {

// Makes the folder of the state file and its lock file when it is missing.
bool MakeParentFolder(const std::string& strPath, std::string& strReason)
{
    const std::filesystem::path pathParent = std::filesystem::u8path(strPath).parent_path();
    if (pathParent.empty())
        return true;
    std::error_code error;
    std::filesystem::create_directories(pathParent, error);
    if (error) {
        strReason = "cannot make the folder " + pathParent.u8string() + ": " + error.message();
        return false;
    }
    return true;
}

} // namespace

// One read-change-replace cycle of the state file under its lock file.
class tvcScanJournal::tvcStateFile {
public:
    // Calls change with the entries; writes them back when it answers true. false, with
    // strProblem, when the file could not be locked or written.
    static bool Update(const std::string& strPath, const std::function<bool(std::vector<tvsEntry>&)>& change,
                       std::string& strProblem)
    {
        if (strPath.empty()) {
            strProblem = "no state file: the system names no folder for it";
            return false;
        }
        std::string strReason;
        if (!MakeParentFolder(strPath, strReason)) {
            strProblem = strReason;
            return false;
        }
        void* hLock = Platform::LockSharedFile(strPath + ".lock", strReason);
        if (hLock == nullptr) {
            strProblem = strReason;
            return false;
        }
        std::vector<tvsEntry> vecEntries;
        std::string strContents;
        bool bDropped = false;
        if (Platform::ReadSmallFile(strPath, strContents, kMaxStateBytes)) {
            std::size_t uStart = 0;
            bool bHeader = false;
            while (uStart < strContents.size()) {
                std::size_t uEnd = strContents.find('\n', uStart);
                if (uEnd == std::string::npos)
                    uEnd = strContents.size();
                const std::string strLine = strContents.substr(uStart, uEnd - uStart);
                uStart = uEnd + 1;
                tvsEntry entry;
                if (!bHeader) {
                    bHeader = strLine == kHeader;
                    bDropped = bDropped || !bHeader;
                } else if (entry.Parse(strLine)) {
                    vecEntries.push_back(entry);
                } else {
                    bDropped = true;
                }
                if (!bHeader)
                    break; // another format altogether: start afresh
            }
        }
        bool bOk = true;
        if (change(vecEntries) || bDropped) {
            std::string strNew = std::string(kHeader) + "\n";
            for (const tvsEntry& entry : vecEntries)
                strNew += entry.Line();
            bOk = Platform::ReplaceSmallFile(strPath, strNew, strReason);
            if (!bOk)
                strProblem = strReason;
        }
        Platform::UnlockSharedFile(hLock);
        return bOk;
    }
};

tvcScanJournal::tvcScanJournal(const std::string& strStateFile)
    : m_strStateFile(strStateFile.empty() ? DefaultStateFile() : strStateFile)
{
}

tvcScanJournal::~tvcScanJournal() = default;

std::string tvcScanJournal::DefaultStateFile()
{
    const std::string strFolder = Platform::UserStateFolder();
    if (strFolder.empty())
        return std::string();
    return Platform::JoinPath(Platform::JoinPath(strFolder, "tov"), "crashed-plugins");
}

std::string tvcScanJournal::GetStateFile() const
{
    return m_strStateFile;
}

std::vector<tvsPluginNote> tvcScanJournal::GetLastReport() const
{
    tvcThreadLock lock(LockHandle(), true);
    return m_vecReport;
}

std::string tvcScanJournal::GetLastProblem() const
{
    tvcThreadLock lock(LockHandle(), true);
    return m_strProblem;
}

void tvcScanJournal::Note(const std::string& strFile, tveVerdict eVerdict, const std::string& strReason)
{
    m_vecReport.push_back(tvsPluginNote{strFile, eVerdict, strReason, -1});
}

std::vector<tvcScanJournal::tvsEntry> tvcScanJournal::Sweep()
{
    std::vector<tvsEntry> vecCrashed;
    tvcStateFile::Update(
        m_strStateFile,
        [&](std::vector<tvsEntry>& vecEntries) {
            bool bChanged = false;
            for (auto it = vecEntries.begin(); it != vecEntries.end();) {
                if (it->IsOrphaned()) {
                    it->bCrashed = true;
                    bChanged = true;
                }
                // A file that is gone needs no entry: a new one in its place is another file.
                if (it->bCrashed && !Platform::StampFile(it->strFile).bExists) {
                    it = vecEntries.erase(it);
                    bChanged = true;
                    continue;
                }
                if (it->bCrashed)
                    vecCrashed.push_back(*it);
                ++it;
            }
            return bChanged;
        },
        m_strProblem);
    return vecCrashed;
}

std::int32_t tvcScanJournal::GuardedLoad(tvcPluginServer& server, const std::string& strFile,
                                         const tvcPluginArgs* pArgs, const std::vector<tvsEntry>& vecCrashed,
                                         bool bScan)
{
    const Platform::FileStamp stamp = Platform::StampFile(strFile);
    for (const tvsEntry& entry : vecCrashed) {
        if (entry.strFile != strFile)
            continue;
        if (SameVersion(entry.stamp, stamp)) {
            Note(strFile, tvvRefused, kCrashedReason);
            return tvrRefused;
        }
        // Another build in its place: it gets its chance, and the entry goes.
        tvcStateFile::Update(
            m_strStateFile,
            [&](std::vector<tvsEntry>& vecEntries) {
                const std::size_t uBefore = vecEntries.size();
                for (auto it = vecEntries.begin(); it != vecEntries.end();)
                    it = it->bCrashed && it->strFile == strFile ? vecEntries.erase(it) : it + 1;
                return vecEntries.size() != uBefore;
            },
            m_strProblem);
    }
    if (bScan) {
        // As the server's scan: what is no plug-in is never loaded, so it needs no entry.
        const Platform::ModuleInspection inspected = Platform::InspectModule(strFile);
        if (!inspected.bLoadable) {
            Note(strFile, tvvRefused, inspected.strReason);
            return tvrRefused;
        }
        if ((inspected.uExports & Platform::kExportsInitialize) == 0) {
            Note(strFile, tvvNotPlugin, "exports no tovInitialize: not a plug-in");
            return tvrNotPlugin;
        }
    }
    tvsEntry mine;
    mine.llProcess = Platform::CurrentProcessId();
    mine.uToken = ProcessToken();
    mine.stamp = stamp;
    mine.strFile = strFile;
    tvcStateFile::Update(
        m_strStateFile,
        [&](std::vector<tvsEntry>& vecEntries) {
            vecEntries.push_back(mine);
            return true;
        },
        m_strProblem);
    const std::int32_t lResult = server.LoadPlugin(strFile, pArgs);
    for (const tvsPluginNote& note : server.GetLastReport())
        m_vecReport.push_back(note);
    if (bScan && lResult == tvrNotPlugin)
        server.UnloadPlugin(server.GetLoadedPlugins() - 1, nullptr); // a scan keeps no library
    tvcStateFile::Update(
        m_strStateFile,
        [&](std::vector<tvsEntry>& vecEntries) {
            for (auto it = vecEntries.begin(); it != vecEntries.end(); ++it) {
                if (!it->bCrashed && it->llProcess == mine.llProcess && it->uToken == mine.uToken &&
                    it->strFile == strFile) {
                    vecEntries.erase(it);
                    return true;
                }
            }
            return false;
        },
        m_strProblem);
    return lResult;
}

std::int32_t tvcScanJournal::LoadAllPlugins(tvcPluginServer& server, const std::string& strDirectory,
                                            const std::string& strPattern, const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    tvcThreadLock serverLock(&server, true);
    m_vecReport.clear();
    m_strProblem.clear();
    std::string strReason;
    const std::string strFolder = Platform::ResolveDirectory(strDirectory, strReason);
    if (strFolder.empty()) {
        Note(strDirectory, tvvRefused, "the folder " + strDirectory + " cannot be entered: " + strReason);
        return server.GetLoadedPlugins();
    }
    Platform::SetCurrentDirectory(strFolder);
    const std::vector<tvsEntry> vecCrashed = Sweep();
    const std::string strUsedPattern = strPattern.empty() ? std::string("*") + g_szModuleSuffix : strPattern;
    for (const std::string& strName : Platform::ListMatchingNames(strFolder, strUsedPattern))
        GuardedLoad(server, Platform::JoinPath(strFolder, strName), pArgs, vecCrashed, true);
    return server.GetLoadedPlugins();
}

std::int32_t tvcScanJournal::LoadPlugin(tvcPluginServer& server, const std::string& strPath,
                                        const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    tvcThreadLock serverLock(&server, true);
    m_vecReport.clear();
    m_strProblem.clear();
    if (strPath.empty()) {
        const std::int32_t lResult = server.LoadPlugin(strPath, pArgs);
        m_vecReport = server.GetLastReport();
        return lResult;
    }
    const std::vector<tvsEntry> vecCrashed = Sweep();
    return GuardedLoad(server, Platform::AbsoluteFile(Platform::PathForLoading(strPath)), pArgs, vecCrashed,
                       false);
}

std::vector<std::string> tvcScanJournal::GetCrashedFiles()
{
    tvcThreadLock lock(this, true);
    std::vector<std::string> vecFiles;
    for (const tvsEntry& entry : Sweep())
        vecFiles.push_back(entry.strFile);
    return vecFiles;
}

bool tvcScanJournal::Forget(const std::string& strFile)
{
    tvcThreadLock lock(this, true);
    const std::string strAbsolute = Platform::AbsoluteFile(Platform::PathForLoading(strFile));
    return tvcStateFile::Update(
        m_strStateFile,
        [&](std::vector<tvsEntry>& vecEntries) {
            const std::size_t uBefore = vecEntries.size();
            for (auto it = vecEntries.begin(); it != vecEntries.end();)
                it = it->bCrashed && it->strFile == strAbsolute ? vecEntries.erase(it) : it + 1;
            return vecEntries.size() != uBefore;
        },
        m_strProblem);
}

bool tvcScanJournal::ForgetAll()
{
    tvcThreadLock lock(this, true);
    return tvcStateFile::Update(
        m_strStateFile,
        [&](std::vector<tvsEntry>& vecEntries) {
            const std::size_t uBefore = vecEntries.size();
            for (auto it = vecEntries.begin(); it != vecEntries.end();)
                it = it->bCrashed ? vecEntries.erase(it) : it + 1;
            return vecEntries.size() != uBefore;
        },
        m_strProblem);
}

} // namespace TOV
