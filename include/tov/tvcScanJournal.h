/// \file
/// tvcScanJournal: loads plug-ins through a server while a small state file remembers which
/// file was being loaded, so that a file that took the process down is skipped the next time.
#ifndef TOV_TVCSCANJOURNAL_H
#define TOV_TVCSCANJOURNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include <tov/tovExport.h>
#include <tov/tvcMutex.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvsPluginNote.h>

namespace TOV {

/// Loads plug-ins through a server and remembers, in a small state file, a module that took the
/// process down while it loaded, so that the next run skips it until the file changes.
///
/// Before a file is loaded, the journal writes it into the state file as being loaded, and takes
/// it out once the file's whole handling is over: its start-up code, tovInitialize, tovGetInfo
/// and the copy of its record. A process that dies in between leaves it there: the next journal
/// that finds such an entry, written by a process that no longer runs, keeps it as crashed, and
/// every load through a journal skips that file (verdict refused, reason "crashed the last
/// scan ...") until the file changes: another size, modification time or identity (device and
/// inode, volume and file index), as a new build gives. tovRun and tovShutdown are not guarded.
/// The journal loads through the server's own load path: the same checks, the same order and
/// the same notes as the server's LoadAllPlugins and LoadPlugin, every file inspected once; only
/// files that pass those checks get an entry.
///
/// The state file. The host chooses it; DefaultStateFile is $XDG_STATE_HOME/tov/crashed-plugins
/// (~/.local/state/tov/crashed-plugins without the variable) on POSIX and
/// %LOCALAPPDATA%\\tov\\crashed-plugins on Windows. Its folder is made when missing. Every change
/// is a read, a change and a replacement of the whole file (written beside it, then renamed
/// over it) under an exclusive lock of the file beside it with ".lock" appended, so processes
/// sharing one file neither corrupt it nor lose each other's entries, and a reader never sees
/// half a file. It is not synced to the disk: it guards against the process dying, not the
/// system. Lines it cannot read are dropped; a file that cannot be written costs the guard,
/// never the load (GetLastProblem says why). A process that dies for another reason while a
/// file loads (killed from outside) marks that file too; Forget clears it.
///
/// Every operation holds the journal's own lock, and the server's while it loads, as the
/// server's own operations do.
///
/// Example:
/// \snippet tovReferenceExamples.cpp journal
class TOV_EXPORT tvcScanJournal : public tvcMutex {
public:
    /// strStateFile empty: DefaultStateFile(); a relative one is taken from the current directory
    /// now (a scan changes it).
    explicit tvcScanJournal(const std::string& strStateFile = std::string());
    ~tvcScanJournal() override;

    /// The default state file of this user; empty when the system has no folder for it.
    static std::string DefaultStateFile();
    /// The state file this journal keeps.
    std::string GetStateFile() const;

    /// The server's own LoadAllPlugins (never an override of it), each file guarded: the same
    /// folder and pattern rules, order, result and side effect (the folder becomes the current
    /// directory); files remembered as crashed are refused without being loaded.
    std::int32_t LoadAllPlugins(tvcPluginServer& server, const std::string& strDirectory,
                                const std::string& strPattern, const tvcPluginArgs* pArgs);
    /// server.LoadPlugin, guarded; tvrRefused without loading for a file remembered as crashed.
    std::int32_t LoadPlugin(tvcPluginServer& server, const std::string& strPath, const tvcPluginArgs* pArgs);

    /// The notes of this journal's last load: the server's notes of every file considered, the
    /// files refused as crashed among them.
    std::vector<tvsPluginNote> GetLastReport() const;
    /// Why the state file could not be read or written during the last load; empty when it could.
    std::string GetLastProblem() const;

    /// The files remembered as crashed in their present version, those a load through a journal
    /// skips, as absolute paths; a file changed since (another build) is not among them.
    std::vector<std::string> GetCrashedFiles();
    /// Forgets strFile (as LoadPlugin takes it); false when the state file cannot be written.
    bool Forget(const std::string& strFile);
    /// Forgets every file remembered as crashed; false when the state file cannot be written.
    bool ForgetAll();
    /// Remembers strFile (as LoadPlugin takes it) as crashed in its present version, as if a
    /// process had died loading it: for a file that took down a child that described it. false
    /// when the file is not there or the state file cannot be written.
    bool MarkCrashed(const std::string& strFile);

    /// The reason a skipped file's note gives.
    static constexpr const char* kCrashedReason = "crashed the last scan; skipped until the file changes";

private:
    struct tvsEntry;
    class tvcStateFile;

    class tvcGuard;
    /// Turns entries of processes that are gone into crashed ones; the crashed entries.
    std::vector<tvsEntry> Sweep();
    /// Forgets the crashed entries of strFile (absolute); false when the state file cannot be written.
    bool Drop(const std::string& strFile);
    std::string m_strStateFile;
    std::vector<tvsPluginNote> m_vecReport;
    std::string m_strProblem;
};

} // namespace TOV

#endif
