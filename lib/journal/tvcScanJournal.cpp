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

#include "platform/tovFolderWatch.h" // FileStamp
#include "platform/tovPlatform.h"
#include "platform/tovPlatformProcess.h"
#include "probe/tovProbeProtocol.h"
#include "tvcServerAccess.h"

namespace TOV {

namespace {

// Remembers across processes which plug-in files killed the process that was loading them, so that
// a later load can skip them. A load first sweeps the state file, turning "loading" entries left
// by dead processes into "crashed" ones, then hands the server a guard. The guard refuses a file
// whose crashed version is still in place; otherwise it writes a "loading" entry and removes it
// after the load. Each access to the entries goes through one locked update cycle, and public
// methods that change them hold the journal's thread lock, since they share the last problem text.
constexpr char kHeader[] = "tov-scan-journal\t1";
constexpr std::size_t kMaxStateBytes = 1024 * 1024;

// Tells this process's entries from those of an earlier process that had the same number.
std::uint64_t ProcessToken()
{
    // Drawn once per process and then kept: IsOrphaned compares it with the tokens in the file, so
    // a fresh value on each call would make this process's own entries look orphaned.
    static const std::uint64_t s_uToken = [] {
        std::random_device random;
        return (static_cast<std::uint64_t>(random()) << 32) ^ random() ^ 1u;
    }();
    return s_uToken;
}

bool ParseUnsigned(const std::string& str, std::uint64_t& uValue)
{
    // The digit check comes first because strtoull would also take spaces and signs. Twenty digits
    // is the length of the largest 64-bit value, 18446744073709551615; a larger number of twenty
    // digits is clamped to it by strtoull.
    if (str.empty() || str.size() > 20 || str.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uValue = std::strtoull(str.c_str(), nullptr, 10);
    return true;
}

bool ParseSigned(const std::string& str, std::int64_t& llValue)
{
    std::uint64_t uValue = 0;
    const bool bNegative = !str.empty() && str[0] == '-';
    // A lone "-" leaves an empty string, which ParseUnsigned refuses. The limit holds for both
    // signs, so the negation below cannot overflow.
    if (!ParseUnsigned(bNegative ? str.substr(1) : str, uValue) || uValue > INT64_MAX)
        return false;
    llValue = bNegative ? -static_cast<std::int64_t>(uValue) : static_cast<std::int64_t>(uValue);
    return true;
}

// The same version of a file: what an entry keeps of a stamp is equal.
bool SameVersion(const Platform::FileStamp& a, const Platform::FileStamp& b)
{
    // Parse sets bExists on entries it reads, so the stamp of a missing file never matches one of
    // them.
    return a.bExists == b.bExists && a.uSize == b.uSize && a.lModifiedNs == b.lModifiedNs &&
           a.uVolume == b.uVolume && a.uFileIndex == b.uFileIndex;
}

} // namespace

// One line of the state file. Line and Parse must keep the same fields in the same order; a change
// to either needs a new header, or older files would be misread or lose their lines.
struct tvcScanJournal::tvsEntry {
    bool bCrashed = false; // else: being loaded by process llProcess
    std::int64_t llProcess = 0;
    std::uint64_t uToken = 0;
    Platform::FileStamp stamp;
    std::string strFile;

    std::string Line() const
    {
        // Seven tabs part eight fields, for example "loading", 4242, the token, size, time,
        // volume, file index and path. The path is escaped here and unescaped in Parse.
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
        // Empty fields are kept, so a doubled tab shifts nothing unnoticed: the count or a
        // number's check fails. The last field has no tab after it and is added below the loop.
        for (std::size_t uTab; (uTab = strLine.find('\t', uStart)) != std::string::npos; uStart = uTab + 1)
            vecFields.push_back(strLine.substr(uStart, uTab - uStart));
        vecFields.push_back(strLine.substr(uStart));
        if (vecFields.size() != 8 || (vecFields[0] != "crashed" && vecFields[0] != "loading"))
            return false;
        bCrashed = vecFields[0] == "crashed";
        // The flag is not in the line. Left false, it would keep SameVersion from ever matching
        // the stamp of a file that is there.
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
        // Process numbers are reused. If process 4242 died and this one got the same number,
        // asking whether 4242 runs would say yes; the differing token shows that the entry is an
        // earlier process's.
        if (llProcess == Platform::CurrentProcessId())
            return uToken != ProcessToken();
        // An entry of another process that still runs is left alone, so two programs scanning at
        // once do not mark each other's files as crashed.
        return !Platform::ProcessIsRunning(llProcess);
    }
};

namespace {

// Makes the folder of the state file and its lock file when it is missing, through no link
// another user could have put on the way.
bool MakeParentFolder(const std::string& strPath, std::string& strReason)
{
    const std::filesystem::path pathParent = std::filesystem::u8path(strPath).parent_path();
    // A bare file name has no folder to make.
    if (pathParent.empty())
        return true;
    return Platform::MakeStateFolder(pathParent.u8string(), strReason);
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
        // The folder had to come first, as the lock file lies in it. The lock is held from before
        // the read until after the write; otherwise two processes could read the same entries and
        // the later write would lose the other's change.
        void* hLock = Platform::LockSharedFile(strPath + ".lock", strReason);
        if (hLock == nullptr) {
            strProblem = strReason;
            return false;
        }
        std::vector<tvsEntry> vecEntries;
        std::string strContents;
        bool bDropped = false;
        // A failed read stops the cycle only when it gives a reason; without one the cycle goes
        // on, so that a first state file can be written.
        if (!Platform::ReadSmallFile(strPath, strContents, kMaxStateBytes, strReason) && !strReason.empty()) {
            // Neither believed nor replaced: whatever lies there stays as it is.
            strProblem = strReason;
            Platform::UnlockSharedFile(hLock);
            return false;
        }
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
                // The first line must equal the header exactly. If it does not, nothing after it
                // is read, and bDropped makes the cycle write a new file with just the header and
                // what change adds.
                bHeader = strLine == kHeader;
                bDropped = bDropped || !bHeader;
            } else if (entry.Parse(strLine)) {
                vecEntries.push_back(entry);
            } else {
                // One unreadable line costs only itself: the others are kept, and the file is
                // rewritten without it.
                bDropped = true;
            }
            if (!bHeader)
                break; // another format altogether: start afresh
        }
        bool bOk = true;
        // The order of the operands matters: change must run even when bDropped is set, and with
        // bDropped first it would be skipped.
        if (change(vecEntries) || bDropped) {
            std::string strNew = std::string(kHeader) + "\n";
            for (const tvsEntry& entry : vecEntries)
                strNew += entry.Line();
            // strProblem is set on failure but not cleared on success, so an earlier problem stays
            // until a caller clears it.
            bOk = Platform::ReplaceSmallFile(strPath, strNew, strReason);
            if (!bOk)
                strProblem = strReason;
        }
        Platform::UnlockSharedFile(hLock);
        return bOk;
    }
};

// A relative state file is taken from the current directory now: a scan changes it.
tvcScanJournal::tvcScanJournal(const std::string& strStateFile)
    : m_strStateFile(strStateFile.empty() ? DefaultStateFile() : Platform::AbsoluteFile(strStateFile))
{
}

tvcScanJournal::~tvcScanJournal() = default;

std::string tvcScanJournal::DefaultStateFile()
{
    // An empty result is not an error yet; Update reports it when the journal is first used.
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
    // The two load methods clear the text before they start. The other methods do not, so after a
    // successful Forget it can still tell of an earlier failure.
    tvcThreadLock lock(LockHandle(), true);
    return m_strProblem;
}

std::vector<tvcScanJournal::tvsEntry> tvcScanJournal::Sweep()
{
    // Filled inside the callback: if the file cannot be locked or read, the list stays empty and
    // no file is skipped, while a failed write still leaves it complete.
    std::vector<tvsEntry> vecCrashed;
    tvcStateFile::Update(
        m_strStateFile,
        [&](std::vector<tvsEntry>& vecEntries) {
            bool bChanged = false;
            for (auto it = vecEntries.begin(); it != vecEntries.end();) {
                if (it->IsOrphaned()) {
                    // The entry keeps its stamp from before the load, which is the version that
                    // later checks compare with.
                    it->bCrashed = true;
                    bChanged = true;
                }
                // A file that is gone needs no entry: a new one in its place is another file.
                if (it->bCrashed && !Platform::StampFile(it->strFile).bExists) {
                    it = vecEntries.erase(it);
                    bChanged = true;
                    continue;
                }
                // Entries whose file has since been replaced are returned too; Admit and
                // GetCrashedFiles compare the stamps themselves.
                if (it->bCrashed)
                    vecCrashed.push_back(*it);
                ++it;
            }
            return bChanged;
        },
        m_strProblem);
    return vecCrashed;
}

// Keeps the journal's entry of each file while the server loads it: written before the loader
// is given the file, taken out once its tovInitialize returned and its record was copied.
class TOV_NO_EXPORT tvcScanJournal::tvcGuard final : public tvcLoadGuard {
public:
    tvcGuard(tvcScanJournal& journal, std::vector<tvsEntry> vecCrashed)
        : m_Journal(journal), m_vecCrashed(std::move(vecCrashed))
    {
    }

    bool Admit(const std::string& strFile, std::string& strReason) override
    {
        // Stamped before the load, so the entry describes the file as it was when the loader got
        // it.
        const Platform::FileStamp stamp = Platform::StampFile(strFile);
        for (const tvsEntry& entry : m_vecCrashed) {
            if (entry.strFile != strFile)
                continue;
            // A file that crashed at 1000 bytes and now has 1200 is another version: its crashed
            // entry is dropped and it is admitted like a new file.
            if (SameVersion(entry.stamp, stamp)) {
                strReason = kCrashedReason;
                return false;
            }
            // Another build in its place: it gets its chance, and the entry goes.
            m_Journal.Drop(strFile);
        }
        m_Mine.llProcess = Platform::CurrentProcessId();
        m_Mine.uToken = ProcessToken();
        m_Mine.stamp = stamp;
        m_Mine.strFile = strFile;
        // The result is ignored on purpose of the return below: when the journal cannot be written
        // the file is still admitted, without an entry, and m_strProblem tells why.
        tvcStateFile::Update(
            m_Journal.m_strStateFile,
            [&](std::vector<tvsEntry>& vecEntries) {
                vecEntries.push_back(m_Mine);
                return true;
            },
            m_Journal.m_strProblem);
        return true;
    }

    void Done(const std::string& strFile) override
    {
        tvcStateFile::Update(
            m_Journal.m_strStateFile,
            [&](std::vector<tvsEntry>& vecEntries) {
                for (auto it = vecEntries.begin(); it != vecEntries.end(); ++it) {
                    // Process, token and path together pick out this process's own entry, so
                    // crashed entries and those of other processes stay. Finding none writes
                    // nothing.
                    if (!it->bCrashed && it->llProcess == m_Mine.llProcess && it->uToken == m_Mine.uToken &&
                        it->strFile == strFile) {
                        vecEntries.erase(it);
                        return true;
                    }
                }
                return false;
            },
            m_Journal.m_strProblem);
    }

    bool GuardsRecord() const override { return true; }

private:
    tvcScanJournal& m_Journal;
    const std::vector<tvsEntry> m_vecCrashed;
    // Filled by Admit and read by Done, so Admit must come first for each file.
    tvsEntry m_Mine;
};

bool tvcScanJournal::Drop(const std::string& strFile)
{
    // Expects the path in the form the entries hold and the journal's lock held by the caller.
    // True means that the cycle worked, even when no entry matched; "loading" entries are kept.
    return tvcStateFile::Update(
        m_strStateFile,
        [&](std::vector<tvsEntry>& vecEntries) {
            const std::size_t uBefore = vecEntries.size();
            for (auto it = vecEntries.begin(); it != vecEntries.end();)
                it = it->bCrashed && it->strFile == strFile ? vecEntries.erase(it) : it + 1;
            return vecEntries.size() != uBefore;
        },
        m_strProblem);
}

std::int32_t tvcScanJournal::LoadAllPlugins(tvcPluginServer& server, const std::string& strDirectory,
                                            const std::string& strPattern, const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    // Both load methods lock the journal first and the server second; the opposite order in one of
    // them could deadlock two threads. The server stays locked until its report is copied, so the
    // report belongs to this load.
    tvcThreadLock serverLock(&server, true);
    // Must come before Sweep, which may set a problem of its own.
    m_strProblem.clear();
    tvcGuard guard(*this, Sweep());
    const std::int32_t lLoaded =
        tvcServerAccess::LoadAllPlugins(server, strDirectory, strPattern, pArgs, &guard);
    m_vecReport = server.GetLastReport();
    return lLoaded;
}

std::int32_t tvcScanJournal::LoadPlugin(tvcPluginServer& server, const std::string& strPath,
                                        const tvcPluginArgs* pArgs)
{
    tvcThreadLock lock(this, true);
    tvcThreadLock serverLock(&server, true);
    m_strProblem.clear();
    tvcGuard guard(*this, strPath.empty() ? std::vector<tvsEntry>() : Sweep());
    // Entries are compared by path text, so the path gets the same treatment here as in
    // MarkCrashed and Forget; otherwise a marked file would not be recognised.
    const std::string strFile =
        strPath.empty() ? strPath : Platform::AbsoluteFile(Platform::PathForLoading(strPath));
    const std::int32_t lResult = tvcServerAccess::LoadPlugin(server, strFile, pArgs, &guard);
    m_vecReport = server.GetLastReport();
    return lResult;
}

bool tvcScanJournal::MarkCrashed(const std::string& strFile)
{
    tvcThreadLock lock(this, true);
    tvsEntry entry;
    entry.bCrashed = true;
    entry.llProcess = Platform::CurrentProcessId();
    entry.uToken = ProcessToken();
    entry.strFile = Platform::AbsoluteFile(Platform::PathForLoading(strFile));
    entry.stamp = Platform::StampFile(entry.strFile);
    // Without a file there is no version to remember. This returns false without setting a problem
    // text.
    if (!entry.stamp.bExists)
        return false;
    return tvcStateFile::Update(
        m_strStateFile,
        [&](std::vector<tvsEntry>& vecEntries) {
            for (const tvsEntry& kept : vecEntries) {
                // Marking the same version twice adds nothing and still succeeds; a different
                // version of the file gets an entry of its own.
                if (kept.bCrashed && kept.strFile == entry.strFile && SameVersion(kept.stamp, entry.stamp))
                    return false;
            }
            vecEntries.push_back(entry);
            return true;
        },
        m_strProblem);
}

std::vector<std::string> tvcScanJournal::GetCrashedFiles()
{
    tvcThreadLock lock(this, true);
    std::vector<std::string> vecFiles;
    // Asking has effects: the sweep may mark orphaned entries as crashed and remove those of
    // missing files.
    for (const tvsEntry& entry : Sweep()) {
        // Another build in the file's place is no longer skipped: a load gives it its chance.
        if (SameVersion(entry.stamp, Platform::StampFile(entry.strFile)))
            vecFiles.push_back(entry.strFile);
    }
    return vecFiles;
}

bool tvcScanJournal::Forget(const std::string& strFile)
{
    tvcThreadLock lock(this, true);
    return Drop(Platform::AbsoluteFile(Platform::PathForLoading(strFile)));
}

bool tvcScanJournal::ForgetAll()
{
    tvcThreadLock lock(this, true);
    return tvcStateFile::Update(
        m_strStateFile,
        [&](std::vector<tvsEntry>& vecEntries) {
            const std::size_t uBefore = vecEntries.size();
            // "loading" entries survive, as their processes may still be at work and a crash there
            // must still be noticed.
            for (auto it = vecEntries.begin(); it != vecEntries.end();)
                it = it->bCrashed ? vecEntries.erase(it) : it + 1;
            return vecEntries.size() != uBefore;
        },
        m_strProblem);
}

} // namespace TOV
