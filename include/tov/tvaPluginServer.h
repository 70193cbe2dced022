/// \file
/// tvaPluginServer: the abstract plug-in server; owns the registry and its read-only queries.
#ifndef TOV_TVAPLUGINSERVER_H
#define TOV_TVAPLUGINSERVER_H

#include <cstdint>
#include <string>

#include <tov/tovEntryPoints.h>
#include <tov/tovExport.h>
#include <tov/tvcMutex.h>
#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>
#include <tov/tvcPluginRegistry.h>
#include <tov/tvsPluginEntry.h>

namespace TOV {

/// The results of LoadPlugin.
enum tveLoadResult : std::int32_t {
    tvrRefused = -2,   ///< an empty path, or a file that was not loaded: GetLastReport says why
    tvrNotPlugin = -1, ///< loaded, but exports no tovInitialize; kept and recorded all the same
    tvrDeclined = 0,   ///< recorded, but tovInitialize answered false (or threw)
    tvrReady = 1       ///< recorded, and tovInitialize answered true
};

/// The abstract plug-in server: the registry of loaded plug-ins and their saved records. Hosts
/// create tvcPluginServer, which implements the operations; both are documented here, where the
/// virtual slots are declared.
///
/// Indices. The loaded plug-ins are numbered 0 ... GetLoadedPlugins() - 1 in load order. A new
/// plug-in always gets the next index; unloading plug-in i moves every plug-in above i down by
/// one, with its saved record. A bad index (negative, or not below the count) is never an error
/// of its own: the operation answers false, an empty record or -1, and changes nothing. A
/// caller that keeps a plug-in across unloads keeps its serial instead (GetPluginSerial):
/// FindPluginBySerial gives the plug-in's index at any later time, or -1 once it is unloaded.
///
/// Locks and threads. Every operation holds the server's own recursive lock (the tvcMutex it
/// derives from) for its whole duration, calls into plug-ins included, so the plug-ins of one
/// server never run at the same time and a long tovRun delays every other caller. Hosts may
/// hold the lock across several calls (Lock/TryLock/Unlock). The lock order is the server
/// first, then a record or an argument list. An entry point may call back into its own server
/// on the same thread; it must never wait for another thread that needs the server, because
/// that thread waits for the lock the running plug-in's caller holds.
///
/// Argument lists. A null pArgs stands for the server's own empty default list. The host owns
/// every list and what its entries point to; a plug-in borrows them for one call.
///
/// Records. Records leave the server as copies, by value. A plug-in's own information object
/// belongs to the plug-in; the server copies it and never changes or frees it.
///
/// Results are codes, never exceptions: the server throws none of its own, and an exception that
/// leaves an entry point is stopped at the server (see tvcPluginServer).
class TOV_EXPORT tvaPluginServer : public tvcMutex {
public:
    tvaPluginServer();
    /// Releases no module and calls no plug-in.
    ~tvaPluginServer() override;

    tvaPluginServer(const tvaPluginServer&) = delete;
    tvaPluginServer& operator=(const tvaPluginServer&) = delete;

protected:
    /// Forgets every plug-in and record without calling or releasing anything. Only the bulk
    /// operations call it, after they have unloaded everything.
    virtual void Clear();

public:
    /// The number of loaded plug-ins (those without tovInitialize that LoadPlugin kept included).
    virtual std::int32_t GetLoadedPlugins();
    /// A copy of the record saved for lIndex by the first GetPluginInfo or GetAllPluginInfos,
    /// or of the empty default record when none is saved there (also for a bad index). Never
    /// calls into a plug-in: cheap enough for a user-interface thread, but it still waits for
    /// the server's lock.
    virtual tvcPluginInfo GetSafedPluginInfo(std::int32_t lIndex);
    /// The path plug-in lIndex was loaded from, as the server opened it (a scan gives folder and
    /// name); empty for a bad index. Never calls into a plug-in.
    std::string GetPluginFile(std::int32_t lIndex);
    /// The serial of plug-in lIndex: given when it was recorded, never given to another
    /// plug-in of this server, ascending with the indices; 0 for a bad index.
    std::uint64_t GetPluginSerial(std::int32_t lIndex);
    /// The index of the plug-in recorded with uSerial, or -1 once it is unloaded (or for 0).
    std::int32_t FindPluginBySerial(std::uint64_t uSerial);
    /// Asks plug-in lIndex's tovGetInfo (every time), saves a copy of the first answer and
    /// returns a copy of the saved record. A plug-in without tovGetInfo, or one that answers
    /// null or throws, gives the empty record. A bad index gives the empty record, saves nothing
    /// and calls nothing.
    virtual tvcPluginInfo GetPluginInfo(std::int32_t lIndex) = 0;
    /// GetPluginInfo's fetch for every plug-in in index order; saved records stay unchanged.
    virtual void GetAllPluginInfos() = 0;
    /// Loads every plug-in of a folder; see tvcPluginServer for the scan. Returns the number of
    /// plug-ins loaded after the call, those loaded before included. strPattern: "*" any run of
    /// characters, "?" one character, matched against the whole name; empty means "*" plus the
    /// module suffix ("*.so" on Linux). Each plug-in's tovInitialize receives pArgs; its answer
    /// is ignored and the plug-in is recorded either way.
    virtual std::int32_t LoadAllPlugins(const std::string& strDirectory, const std::string& strPattern,
                                        const tvcPluginArgs* pArgs) = 0;
    /// Loads one module, records it under the next index and calls its tovInitialize with
    /// pArgs. Returns a tveLoadResult: tvrRefused (-2) for an empty path or a file that was not
    /// loaded (nothing recorded); tvrNotPlugin (-1) for a module without tovInitialize, which
    /// stays loaded and recorded so that it can be unloaded by its index; otherwise tvrReady (1)
    /// or tvrDeclined (0) as tovInitialize answered, recorded either way. Loading one file twice
    /// records it twice. Hosts read the new record with GetPluginInfo(GetLoadedPlugins() - 1).
    virtual std::int32_t LoadPlugin(const std::string& strPath, const tvcPluginArgs* pArgs) = 0;
    /// Calls plug-in lIndex's tovShutdown with pArgs (its answer is ignored), releases its
    /// module, forgets it and its saved record and moves the ones above down by one. true when
    /// done; false, with nothing changed, for a bad index.
    virtual bool UnloadPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs) = 0;
    /// Unloads every plug-in, lowest index first, each with pArgs, then empties the registry.
    virtual void UnloadAllPlugins(const tvcPluginArgs* pArgs) = 0;
    /// Calls plug-in lIndex's tovRun with pArgs and returns its answer; false, calling nothing,
    /// for a bad index or a plug-in without tovRun, and false when tovRun throws.
    virtual bool RunPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs) = 0;
    /// Runs every plug-in in index order with the same list (each may overwrite what the one
    /// before wrote through it); returns how many runs answered true, 0 when none is loaded.
    virtual std::int32_t RunAllPlugins(const tvcPluginArgs* pArgs) = 0;
    /// UnloadAllPlugins(pShutdownArgs), then LoadAllPlugins(strDirectory, strPattern, pInitArgs),
    /// whose result it returns. The lock is held inside each step only: another thread may use
    /// the server between them. No record is saved until the next fetch.
    virtual std::int32_t Refresh(const std::string& strDirectory, const std::string& strPattern,
                                 const tvcPluginArgs* pShutdownArgs, const tvcPluginArgs* pInitArgs) = 0;

protected:
    /// One loaded module (tvsPluginEntry.h).
    using tvsPlugin = tvsPluginEntry;

    /// The plug-in under lIndex, or null when lIndex names none.
    tvsPlugin* FindPlugin(std::int32_t lIndex) { return m_Registry.Find(lIndex); }
    /// pArgs, or the default list for null.
    const tvcPluginArgs* ArgsOrDefault(const tvcPluginArgs* pArgs) const
    {
        return pArgs != nullptr ? pArgs : &m_DefaultArgs;
    }

    /// The registry: entry i is plug-in index i (the index rules above). What a derived class
    /// may do with it, always while it holds the server's lock:
    /// - read every entry, and use its handle and entry points as the server does (calling an
    ///   entry point with the lock held; the plug-in may load or unload plug-ins meanwhile);
    /// - save a record in pSavedInfo where none is saved yet (the next fetch keeps it);
    /// - keep an entry's uSerial to find the entry again later: IndexOfSerial gives its index
    ///   after any load or unload, or -1 once it is unloaded. An index kept instead holds
    ///   only until the next unload: unloading plug-in i leaves the indices below i as they
    ///   are, forgets i, and makes every index j above i j - 1; a load never moves one.
    ///   Pointers and references to entries hold only until the next load or unload, and
    ///   every call into a plug-in may be one: find the entry again after each.
    /// It must not add, remove, reorder or move entries, nor change hModule, the entry points,
    /// strFile or uSerial: the server's operations do that, releasing each module exactly once.
    tvcPluginRegistry m_Registry;
    tvcPluginArgs m_DefaultArgs; ///< stays empty for the server's whole life
    tvcPluginInfo m_DefaultInfo; ///< as its default constructor made it
};

} // namespace TOV

#endif
