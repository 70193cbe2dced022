/// \file
/// tvcPluginWatcher: keeps a server's plug-ins equal to the plug-in files of one folder while
/// they are rebuilt, added and removed.
#ifndef TOV_TVCPLUGINWATCHER_H
#define TOV_TVCPLUGINWATCHER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tov/tovExport.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvsWatchNote.h>

namespace TOV {

class tvcWatchThread; // the watch itself, private to the library

/// Which thread applies the changes (q: where the queue of changes is taken).
enum tveWatchDelivery : std::int32_t {
    tvqOwnThread = 0, ///< the watcher's own thread, under the server's lock, as soon as a file settles
    tvqQueued = 1     ///< the host's thread, in ApplyChanges; the watcher only says when there is work
};
// The former names, which shared their prefix with tveDescription's values.
[[deprecated("use tvqOwnThread")]] constexpr tveWatchDelivery tvdOwnThread = tvqOwnThread; ///< tvqOwnThread
[[deprecated("use tvqQueued")]] constexpr tveWatchDelivery tvdQueued = tvqQueued;          ///< tvqQueued

/// Watches one folder for the files that match one pattern and keeps the server's plug-ins equal
/// to them: a new file is loaded, a removed one is unloaded (tovShutdown first), a changed one is
/// replaced by its new build. Notifications come from the system (inotify on Linux,
/// ReadDirectoryChangesW on Windows); when its queue overflows, the folder is read again whole.
///
/// Only complete files. A file renamed into the folder was written elsewhere and is complete at
/// once: it is applied without waiting, unless its name changed within the settle time before
/// (a burst of builds settles as a whole) or anything but the rename happened to it since. (On
/// Windows only a rename within the folder: the system tells a file moved in from another folder
/// as a new one, and it settles.) Any
/// other change is applied once the file was closed after writing and has then stayed unchanged
/// for the settle time (SetSettleTime). A file that is still open for writing is never loaded (on Windows: while a writer holds it open, as far as an
/// open that shuts writers out can tell). After a lost queue only the settle time tells.
///
/// Private copies. A module is never loaded from the watched folder itself but from a copy in a
/// folder only this user may enter, made through one open descriptor and checked against the
/// file before and after. The reason is measured: a loaded module whose file is rewritten in
/// place (cp onto it, or a linker writing the old file) crashes the host on its next call, with
/// SIGSEGV for a rewrite and SIGBUS for a truncation, in every trial, because the system maps
/// the file's pages; truncating discards even the pages the loader relocated, so writing back
/// the very same bytes crashes too. Refusing such a write comes too late: the mapping is damaged
/// by the write itself. Loaded from a private copy, every trial ran on. A copy costs about
/// 0.3 ms for a module of 460 KB. The copies live in the system's folder for temporary files
/// ($TMPDIR, else /tmp; where that is mounted noexec, point TMPDIR elsewhere) until the watcher
/// is destroyed (on Windows, a copy still loaded then stays behind). The record's file
/// (GetPluginFile) is the copy; FileOf gives the watched file. Without copies
/// (SetPrivateCopies(false), for a module that finds a library beside itself through $ORIGIN),
/// rename every new build into place: a module rewritten in place while loaded is refused with a
/// reason that says so, and cannot be kept safely.
///
/// The same answer as a scan. Every build passes the server's load gate as the watched file
/// (its bytes, its place, its build note; strict when the server is) before it is copied or the
/// old build goes, and is then loaded as a scan loads a file: a library that exports no
/// tovInitialize is never loaded, and a plug-in is recorded once its tovInitialize returned. A
/// refused or declining build's reason is the one LoadPlugin gives for that file.
///
/// Never worse than before. With copies, the new build of a changed file is loaded beside the
/// old one, and only when its tovInitialize answers true is the old one shut down and released:
/// for a moment both builds are loaded (a plug-in that holds something only one may hold must
/// give it up in tovShutdown and may decline until it is free). A new build that is refused
/// (damaged, not a plug-in, a missing symbol) or declines leaves the old build loaded with
/// outcome tvoKeptOld and the reason; SetKeepOldBuild(false) drops the old build instead, so
/// that the server holds what a fresh scan of the folder would. Without copies the old build is
/// unloaded first (the loader would otherwise answer with the module it holds under that path),
/// and only a refusal of the load gate keeps it.
///
/// Indices. A new build is recorded last; removing a plug-in moves every one above it down by
/// one. Each change is one tvsWatchNote: erase lRemovedIndex from an index-ordered list, then
/// the file's plug-in is at lIndex. Apply the notes in order, as they come to the change
/// callback or from ApplyChanges. IndexOf and FileOf answer by file at any time.
///
/// The host's own calls. Plug-ins the host loads itself stay as they are; one of the watcher's
/// that the host unloads is loaded again at its file's next change. Do not scan or Refresh the
/// watched folder on the same server: those load the files themselves, beside the watcher's.
///
/// Threads and locks. Start starts the watcher's own thread (no other part of the library starts
/// one), in either delivery: it waits for the system's notifications (and with tvqQueued applies
/// nothing); Stop ends it. Every change is applied under the server's lock; a host that holds
/// that lock delays the changes, never sees one half done, and may call ApplyChanges while it
/// holds it. The watcher's own locks are taken after the server's and held for a look alone.
/// The change callback runs on the applying thread with the server's lock held: it may call the
/// server and this watcher's queries, but must not wait for a thread that needs the server. The
/// ready callback runs on the watcher's thread with no lock held. Settings are made before Start.
class TOV_EXPORT tvcPluginWatcher {
public:
    /// Watches for pServer, which must outlive the watcher. Nothing starts yet.
    explicit tvcPluginWatcher(tvcPluginServer& server);
    /// Stop; the plug-ins stay loaded in the server.
    ~tvcPluginWatcher();

    tvcPluginWatcher(const tvcPluginWatcher&) = delete;
    tvcPluginWatcher& operator=(const tvcPluginWatcher&) = delete;

    /// How long a file must stay unchanged before its change is applied; 200 ms unless set. A
    /// file renamed in after a quiet settle time does not wait for it.
    void SetSettleTime(int iMilliseconds);
    /// Whether a refused or declining new build leaves the old one loaded; true unless set.
    void SetKeepOldBuild(bool bKeep);
    /// Whether modules are loaded from private copies; true unless set.
    void SetPrivateCopies(bool bCopies);
    /// At most this many notifications are taken in one at a time; more, and the folder is read
    /// again whole, as when the system's own queue overflows. 0 (the default): the system's limit.
    void SetQueueLimit(std::size_t nEvents);
    /// The lists handed to tovInitialize and tovShutdown; null (the default) means the server's
    /// empty list. The host owns them; they must live until Stop.
    void SetArgs(const tvcPluginArgs* pInitArgs, const tvcPluginArgs* pShutdownArgs);
    /// Called with every applied change, on the applying thread, with the server's lock held.
    void SetChangeCallback(std::function<void(const tvsWatchNote&)> fnChanged);
    /// tvqQueued: called on the watcher's thread when ApplyChanges has work (post an event to the
    /// host's thread from here; do not apply here).
    void SetReadyCallback(std::function<void()> fnReady);

    /// Starts watching strDirectory (resolved now) for strPattern (empty: "*" and the module
    /// suffix). The folder's matching files are loaded at once, on the calling thread, each one
    /// a tvwAdded note (see GetLastChanges). false, with GetLastReason, when the folder cannot
    /// be watched or the watcher runs already.
    bool Start(const std::string& strDirectory, const std::string& strPattern, tveWatchDelivery eDelivery);
    /// Ends the watching thread and waits for it; changes not yet applied are dropped (a change
    /// being applied is finished first). The plug-ins stay loaded. Safe to call twice.
    void Stop();
    /// Whether the watching thread runs (between a successful Start and Stop).
    bool IsRunning() const;

    /// tvqQueued: applies every change that has settled, on the calling thread, and returns the
    /// notes; empty when there is nothing to apply, in tvqOwnThread mode, or when called from
    /// inside the change callback.
    std::vector<tvsWatchNote> ApplyChanges();
    /// True while ApplyChanges has settled changes to apply.
    bool HasReadyChanges() const;

    /// The notes of the last batch of changes applied (by either thread).
    std::vector<tvsWatchNote> GetLastChanges() const;
    /// Every note since Start, oldest first, up to the last 1000.
    std::vector<tvsWatchNote> GetAllChanges() const;
    /// Why Start failed, or why the watch ended on its own (the folder was removed: on Windows
    /// that shows only as the removal of its files, and the watch goes on); else empty.
    std::string GetLastReason() const;
    /// The folder being watched, as resolved by Start.
    std::string GetDirectory() const;

    /// The server's index of the plug-in loaded from strFile (the watched file, folder and
    /// name), or -1. Takes the server's lock.
    std::int32_t IndexOf(const std::string& strFile);
    /// The watched file of the server's plug-in lIndex, or empty when the watcher did not load it.
    /// Takes the server's lock.
    std::string FileOf(std::int32_t lIndex);

private:
    std::unique_ptr<tvcWatchThread> m_pImpl;
};

} // namespace TOV

#endif
