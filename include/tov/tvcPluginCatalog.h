/// \file
/// tvcPluginCatalog: every plug-in of a folder known at start, from what its file says, and each
/// one loaded the first time it is asked for.
#ifndef TOV_TVCPLUGINCATALOG_H
#define TOV_TVCPLUGINCATALOG_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tov/tovExport.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginProbe.h>
#include <tov/tvcPluginServer.h>
#include <tov/tvcPluginWatcher.h>
#include <tov/tvsCatalogEntry.h>
#include <tov/tvsPluginVersion.h>
#include <tov/tvsWatchNote.h>

namespace TOV {

class tvcCatalogBook;        // the entries, private to the library
struct tvsProbeHooks;        // the host's hooks on the probe, private to the library
class tvcWatchThread;        // the watch, private to the library
struct tvsCatalogItem;       // one entry with what only the library sees of it

/// A catalog of the plug-ins of one folder for one server: Describe reads every file a scan
/// would consider (the same pattern rules, the same order) without loading any, a host finds
/// the plug-ins it needs by name, interface or version, and Acquire loads one the first time it
/// is asked for. A host that uses a few of many plug-ins pays at start only for reading their
/// files, and no module's code runs in the host until the module is acquired.
///
/// How a file is described. Every file passes the server's load gate (its bytes, its place,
/// strict when the server is, its build note), as LoadPlugin would judge it now: what the gate
/// refuses is tvkRefused with LoadPlugin's reason, a module without tovInitialize tvkNotPlugin.
/// A module whose note holds its record is tvkDescribed from the note alone. A module without
/// a note, or whose note holds no record, is checked by the probe (tvcPluginProbe: in a child
/// process, never in the host); its record, argument descriptions included, is the probe's,
/// and a module that crashes, hangs or ends its child is tvkBroken and never loaded here. With
/// probing off (SetProbeNoteless(false)) such a module is tvkUnchecked: Acquire loads it
/// blind, as LoadPlugin does.
///
/// Acquire. The first Acquire of an entry loads and initialises its file through the server's
/// one load path, with LoadPlugin's semantics and result codes (recorded under the next index,
/// then tovInitialize), and returns its index; every later Acquire returns the same index
/// without loading anything. A load that fails (the loader refuses the file, the gate refuses
/// it now) makes the entry tvkFailed with the load's reason: it is not tried again until its
/// file changes. A plug-in whose tovInitialize answers false is recorded, as LoadPlugin records
/// it: Acquire returns its index and the result tvrDeclined. Entries that are refused, broken or
/// no plug-in are never loaded.
///
/// Never loaded unchecked. The catalog keeps the identity of every file as the gate read it
/// (its device and inode, size and modification time). When the file that Acquire is about to
/// load is not that file any more (rebuilt, swapped, rewritten), nothing of it is loaded: the
/// entry is described again from the new file, and Acquire refuses (tvrRefused, reason "the
/// file changed since the catalog described it: ..."); acquire it again for the new build, whose
/// entry may now say something else. The comparison is made with the very file the gate
/// inspected and holds open, and the server then checks that the loader mapped that file.
///
/// Indices. Acquired plug-ins are the server's like any other: a host runs them with
/// RunPlugin(index). Unloading plug-in i moves every plug-in above i down by one; the catalog
/// follows: Unload(file) unloads an acquired plug-in and moves the catalog's indices with the
/// server's; a plug-in the host unloads itself (UnloadPlugin, UnloadAllPlugins, Refresh) is
/// found again by its serial (GetPluginSerial) at the catalog's next call that takes the
/// server's lock (Acquire, IndexOf, Unload), or counts as no longer acquired once it is gone,
/// and the next Acquire loads it again.
/// Entries' lIndex are as of that last look; IndexOf is exact. Keep the index from Acquire only
/// as long as nothing is unloaded, or ask IndexOf again.
///
/// Watching. Watch keeps the catalog equal to the folder while files are added, rebuilt and
/// removed, without loading anything that was not acquired: a new or changed file is described
/// again (probed when it has no note), a removed one leaves the catalog. An acquired plug-in is
/// replaced as tvcPluginWatcher replaces a plug-in (from a private copy, the old build kept
/// when the new one is refused or declines, tvsWatchNote's indices), and an acquired plug-in
/// whose file is removed is unloaded. While the catalog watches, Acquire loads through the
/// watch, from a private copy, so that the later builds can replace it safely.
///
/// Threads and locks. Every call may come from any thread. Describe, Acquire, IndexOf, Unload,
/// Watch and the changes of the watch take the server's lock (Acquire holds it for the whole
/// load, so two threads acquiring one entry load it once and both get its index); the
/// catalog's entries have a lock of their own, taken after the server's and held for a look
/// alone, so the queries (GetEntries, Find...) never wait for a running plug-in. Describe reads
/// the folder and runs the probe's children without the server's lock, and then replaces the
/// entries at once; a single file described again (changed before Acquire, or told of by the
/// watch) is read, and probed when it has no note, with the server's lock held. Nothing is
/// printed.
///
/// Signatures. The gate applies the server's signature policy and keys (SetSignaturePolicy,
/// SetTrustedKeys, else the environment's) when it describes a file, as when it loads it: a file
/// the policy refuses is tvkRefused, and strSigner names the trusted key of a signed one. The
/// probe's children follow the probe's own settings (Probe()).
///
/// \code
/// TOV::tvcPluginServer server;
/// TOV::tvcPluginCatalog catalog(server);
/// catalog.Describe("plugins", "");            // reads the files; loads nothing
/// for (const TOV::tvsCatalogEntry& entry : catalog.FindByApi("TextExampleAPI"))
///     std::printf("%s %d.%d\n", entry.strName.c_str(), entry.Version.lMajor, entry.Version.lMinor);
/// const std::vector<TOV::tvsCatalogEntry> vecUpper = catalog.FindByName("plUpcase");
/// const std::int32_t lIndex = vecUpper.empty() ? -1 : catalog.Acquire(vecUpper[0].strFile);
/// if (lIndex >= 0)
///     server.RunPlugin(lIndex, &args);        // loaded now, and only this one
/// \endcode
class TOV_EXPORT tvcPluginCatalog {
public:
    /// A catalog for server, which must outlive it. Empty until Describe.
    explicit tvcPluginCatalog(tvcPluginServer& server);
    /// Stops the watch; acquired plug-ins stay loaded in the server.
    ~tvcPluginCatalog();

    tvcPluginCatalog(const tvcPluginCatalog&) = delete;
    tvcPluginCatalog& operator=(const tvcPluginCatalog&) = delete;

    /// Whether modules without a record in a build note are probed in a child; true unless set.
    void SetProbeNoteless(bool bProbe);
    /// The probe that checks them, for its settings (helper, timeout, children at once). Its
    /// lock is its own; the catalog calls it without the server's lock except from the watch.
    tvcPluginProbe& Probe();
    /// Asked before a file is probed, on the thread that describes: false, with a reason,
    /// keeps the file out of the probe (no child starts), and its entry is tvkRefused with that
    /// reason. For a host that remembers which files crashed a child before (tvcScanJournal).
    /// Null (the default) probes every such file. Set before Describe.
    void SetProbeFilter(std::function<bool(const std::string& strFile, std::string& strReason)> fnProbe);
    /// Called with every probe's result, on the thread that describes (to remember a crash).
    /// Set before Describe.
    void SetProbeCallback(std::function<void(const tvsProbeResult&)> fnProbed);

    /// Describes every file of strDirectory that LoadAllPlugins would consider (strPattern as
    /// there; empty means "*" plus the module suffix), in the order it would load them, and
    /// makes those the catalog's entries. An entry whose file is unchanged and acquired keeps
    /// its plug-in. Loads nothing. false, with GetLastReason and no entries, when the folder
    /// cannot be entered. Leaves the current directory alone.
    bool Describe(const std::string& strDirectory, const std::string& strPattern);
    /// The folder of the last Describe, resolved; empty before.
    std::string GetDirectory() const;
    /// Why the last Describe, Acquire, Unload or Watch failed; empty when it did not.
    std::string GetLastReason() const;

    /// Every entry, in the order of the scan (ascending byte order of the names).
    std::vector<tvsCatalogEntry> GetEntries() const;
    /// The entry of strFile (as GetEntries names it) in entry; false when there is none.
    bool GetEntry(const std::string& strFile, tvsCatalogEntry& entry) const;
    /// The queries offer plug-ins: entries with a record that are described, probed,
    /// unchecked or failed (the verdict tells which); never what is refused, broken or no
    /// plug-in. The entries whose record's name is strName, in the order of the scan.
    std::vector<tvsCatalogEntry> FindByName(const std::string& strName) const;
    /// The entries whose record's interface identifier is strApi, the highest version first;
    /// entries of one version in the order of the scan. The same folder gives the same order.
    std::vector<tvsCatalogEntry> FindByApi(const std::string& strApi) const;
    /// FindByApi's entries whose version lies between lowest and highest, both included
    /// (tvsPluginVersion::Lowest() and Highest() leave a side open), in the same order.
    std::vector<tvsCatalogEntry> FindByVersion(const std::string& strApi, const tvsPluginVersion& lowest,
                                               const tvsPluginVersion& highest) const;

    /// The server's index of strFile's plug-in, loading it first when it is not acquired yet
    /// (pArgs for its tovInitialize; null: the server's empty list); -1 when it cannot be had.
    /// plResult, when not null, receives the tveLoadResult: tvrReady or tvrDeclined with an
    /// index; tvrNotPlugin for an entry that is no plug-in; tvrRefused for a file that is not in
    /// the catalog, refused, broken, failed before, or changed since it was described (then it
    /// is described again), with GetLastReason. Takes the server's lock.
    std::int32_t Acquire(const std::string& strFile, const tvcPluginArgs* pArgs = nullptr,
                         std::int32_t* plResult = nullptr);
    /// The server's index of strFile's acquired plug-in, or -1; loads nothing. Takes the
    /// server's lock.
    std::int32_t IndexOf(const std::string& strFile);
    /// Unloads strFile's acquired plug-in (tovShutdown with pArgs) and moves the catalog's other
    /// indices as the server moves them; the entry stays, to be acquired again. false when it is
    /// not acquired. Takes the server's lock.
    bool Unload(const std::string& strFile, const tvcPluginArgs* pArgs = nullptr);

    /// How long a changed file must stay unchanged before the watch applies it; 200 ms unless
    /// set. Set before Watch.
    void SetSettleTime(int iMilliseconds);
    /// Called with every change the watch applied, on the applying thread with the server's
    /// lock held, after the catalog took it in (it may call the catalog and the server). Set
    /// before Watch.
    void SetChangeCallback(std::function<void(const tvsWatchNote&)> fnChanged);
    /// tvqQueued: called on the watch's thread when ApplyChanges has work. Set before Watch.
    void SetReadyCallback(std::function<void()> fnReady);
    /// Starts watching the folder of the last Describe, with its pattern (see Watching above).
    /// false, with GetLastReason, before Describe, when the folder cannot be watched or the
    /// watch runs already.
    bool Watch(tveWatchDelivery eDelivery);
    /// Ends the watch; acquired plug-ins stay loaded. Safe to call twice.
    void StopWatching();
    /// tvqQueued: applies every change that has settled, on the calling thread, and returns the
    /// notes; empty when there is nothing to apply or in tvqOwnThread mode.
    std::vector<tvsWatchNote> ApplyChanges();
    /// True while ApplyChanges has settled changes to apply.
    bool HasReadyChanges() const;

private:
    /// Finds the acquired plug-ins again after the host's own unloads. Under the server's lock.
    void Follow();
    /// Describes strFile again into the book (probing it when it needs it); the item stored.
    tvsCatalogItem Redescribe(const std::string& strFile);
    /// Takes in one change of the watch. Under the server's lock.
    void TakeChange(const tvsWatchNote& note);
    /// The server's index of the plug-in just loaded from strLoadedPath, or -1.
    std::int32_t FindLoaded(const std::string& strLoadedPath);

    tvcPluginServer& m_Server;
    std::unique_ptr<tvcCatalogBook> m_pBook;
    std::unique_ptr<tvsProbeHooks> m_pHooks;
    tvcPluginProbe m_Probe;
    std::unique_ptr<tvcWatchThread> m_pWatch;
    std::function<void(const tvsWatchNote&)> m_fnChanged;
    bool m_bProbe = true;
};

} // namespace TOV

#endif
