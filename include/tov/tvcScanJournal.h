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

/// Before a file is loaded (its start-up code and tovInitialize), the journal writes it into the
/// state file as being loaded, and takes it out once the load has returned. A process that dies
/// in between leaves it there: the next journal that finds such an entry, written by a process
/// that no longer runs, keeps it as crashed, and every load through a journal skips that file
/// (verdict refused, reason "crashed the last scan ...") until the file changes: another size,
/// modification time or identity (device and inode, volume and file index), as a new build
/// gives. tovGetInfo, tovRun and tovShutdown are not guarded.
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
class TOV_EXPORT tvcScanJournal : public tvcMutex {
public:
    /// strStateFile empty: DefaultStateFile().
    explicit tvcScanJournal(const std::string& strStateFile = std::string());
    ~tvcScanJournal() override;

    /// The default state file of this user; empty when the system has no folder for it.
    static std::string DefaultStateFile();
    /// The state file this journal keeps.
    std::string GetStateFile() const;

    /// server.LoadAllPlugins with the same folder and pattern rules, result and side effect (the
    /// folder becomes the current directory), loading the candidates one by one with
    /// LoadPlugin, each guarded; files remembered as crashed are left out.
    std::int32_t LoadAllPlugins(tvcPluginServer& server, const std::string& strDirectory,
                                const std::string& strPattern, const tvcPluginArgs* pArgs);
    /// server.LoadPlugin, guarded; tvrRefused without loading for a file remembered as crashed.
    std::int32_t LoadPlugin(tvcPluginServer& server, const std::string& strPath, const tvcPluginArgs* pArgs);

    /// The notes of this journal's last load: the server's notes of every file considered, and
    /// the files skipped as crashed.
    std::vector<tvsPluginNote> GetLastReport() const;
    /// Why the state file could not be read or written during the last load; empty when it could.
    std::string GetLastProblem() const;

    /// The files remembered as crashed, as absolute paths.
    std::vector<std::string> GetCrashedFiles();
    /// Forgets strFile (as LoadPlugin takes it); false when the state file cannot be written.
    bool Forget(const std::string& strFile);
    /// Forgets every file remembered as crashed; false when the state file cannot be written.
    bool ForgetAll();

    /// The reason a skipped file's note gives.
    static constexpr const char* kCrashedReason = "crashed the last scan; skipped until the file changes";

private:
    struct tvsEntry;
    class tvcStateFile;

    /// Turns entries of processes that are gone into crashed ones; the crashed entries.
    std::vector<tvsEntry> Sweep();
    /// Loads strFile through the server unless it crashed before; the LoadPlugin result.
    std::int32_t GuardedLoad(tvcPluginServer& server, const std::string& strFile, const tvcPluginArgs* pArgs,
                             const std::vector<tvsEntry>& vecCrashed, bool bScan);
    void Note(const std::string& strFile, tveVerdict eVerdict, const std::string& strReason);

    std::string m_strStateFile;
    std::vector<tvsPluginNote> m_vecReport;
    std::string m_strProblem;
};

} // namespace TOV

#endif
