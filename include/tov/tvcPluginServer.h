/// \file
/// tvcPluginServer: the plug-in server hosts create; loads, describes, runs and unloads plug-ins.
#ifndef TOV_TVCPLUGINSERVER_H
#define TOV_TVCPLUGINSERVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tov/tovExport.h>
#include <tov/tvaPluginServer.h>
#include <tov/tveSignaturePolicy.h>
#include <tov/tvsPluginNote.h>

namespace TOV {

namespace Sign {
class tvcKeyRing;
}

/// The file-name ending of a plug-in module on this platform: ".so" on Linux.
TOV_EXPORT extern const char* const g_szModuleSuffix;

/// The plug-in server hosts create; the contract of every operation is in tvaPluginServer.h.
///
/// Finding out why. Every file a load or a scan considers, and every entry point that throws,
/// leaves a note (file, verdict, reason) in the report of the calling thread's current call;
/// GetLastReport hands it out, GetLastReason the last reason. With the environment variable
/// TOV_DEBUG_PLUGINS=1 each note is also printed as one line on standard error
/// ("tov: FILE: VERDICT: REASON"), and "tov: FILE: loading" right before the loader is given a
/// file, so that when a module's constructor kills the process the last line names its file.
/// Names and reasons are printed escaped (EscapedText: "\n", "\x1b", "\xff", "\\"), so a file name
/// cannot forge a line or reach the terminal; the notes keep them as they are. Without the
/// switch the library prints nothing, ever.
///
/// One gate decides what may be loaded. Before the loader sees a file, the library reads it (never
/// maps or runs it) and applies three rules in one order: the inspection of its bytes, the place
/// rule, the build note. DescribePlugin(s), tvcPluginProbe, tvcScanJournal and tvcPluginWatcher
/// ask the same gate, so one file gets the same verdict and reason from each of them as far as
/// each goes (the four records that say so: tvsPluginNote.h).
///
/// Nothing runs before it was inspected. A file is read before the loader sees it: anything that is not a regular file, not a module for this process's format and
/// machine, or damaged (headers, segments or the loader's tables outside the file or the loaded
/// image) is refused with a reason, and so is a module whose build note (tovBuildNote.h) says it
/// was built incompatibly with this library, the reason naming both sides (BuildKeyFits); a
/// module without a note loads, and its note in the report says its compatibility was not
/// checked. DescribePlugin and DescribePlugins (tvsPluginDescription.h) answer from the same
/// inspection without loading anything. A scan never loads a file that does not export
/// tovInitialize, so no constructor of a library that is not a plug-in runs during a scan;
/// LoadPlugin, asked for one file by name, loads such a library and keeps it (tvrNotPlugin).
/// After loading, an entry point that does not lie in the module's own code refuses the module.
///
/// Only from trusted places. A file that any local user could replace is refused with a reason:
/// one writable by everyone, or one in a folder writable by everyone that lacks the sticky bit
/// (the bit of /tmp, which lets only a file's owner rename or remove it). Strict mode
/// (SetStrictPlugins) also refuses files that others than root and this process's user own or
/// may write. Windows checks neither rule: who may replace a plug-in there is what the access
/// control lists of the file and its folder allow (under Program Files, administrators only).
///
/// What was inspected is what is recorded. The loader of Linux cannot load from an open file: it
/// opens the path itself after the inspection. So once it has loaded the module, the server asks
/// the kernel which file the module's code was mapped from, and refuses the module unless that
/// is the inspected file, which it still holds open. A file swapped in between the inspection and
/// the load is thus never recorded and none of its entry points is called; but the loader has
/// read it and run its constructors before the swap is noticed, so a swapped-in file's own code
/// runs with the host's rights, and a damaged one may crash the loader. Only someone who may
/// write the plug-in's folder can swap a file: keep plug-in folders writable only by those you
/// trust. The same check refuses a path under which the loader already holds another module
/// (the file was rebuilt while its older version stays loaded): unload the old one first. On
/// Windows the inspected file stays open without write or delete sharing until it is loaded, so
/// the file itself cannot be replaced meanwhile; its folder can, by those allowed to write there.
///
/// Exceptions stop here. An exception that leaves an entry point is caught at the server and
/// counts as that call's failure: tovInitialize as false (tvrDeclined, still recorded), tovRun
/// as false, tovGetInfo as the empty record, tovShutdown as done. The note names the entry point,
/// the exception's type and its what() text. This needs the plug-in to share the host's C++ run
/// time, as tov_add_plugin builds it; a plug-in with a private static run time cannot throw
/// into the host at all.
///
/// Plug-ins that unload themselves. From inside its own tovInitialize or tovRun a plug-in may
/// call UnloadPlugin on its own index, UnloadAllPlugins or Refresh on its server: the plug-in is
/// shut down and forgotten at once, but the release of every module waits until the outermost
/// entry-point call of this server on the stack has returned, so no call returns into code that
/// is gone. Asked by the module's code from a thread of its own, outside any entry point (the
/// caller's return address lies in the module), the unload shuts the plug-in down and forgets
/// it, but never releases the module: that thread goes on in its code (tovEntryPoints.h).
class TOV_EXPORT tvcPluginServer : public tvaPluginServer {
public:
    tvcPluginServer();
    /// Unloads whatever is still loaded, lowest index first, with the default list.
    ~tvcPluginServer() override;

    tvcPluginInfo GetPluginInfo(std::int32_t lIndex) override;
    void GetAllPluginInfos() override;
    /// Resolves strDirectory once (a relative one from the current directory), makes it the
    /// process's current directory and loads every matching regular file there by its full
    /// path, in ascending byte order of the names, so that two servers may scan two folders at
    /// the same time. Changing the current directory is process-wide, seen by every thread
    /// (the hosts rely on it for "../plugins"); no step of the scan depends on it. A folder that
    /// cannot be entered is not scanned at all: the count comes back unchanged, the current
    /// directory stays, and the report says why. Files that are not plug-ins are skipped
    /// without being loaded; plug-ins whose tovInitialize answers false are recorded.
    ///
    /// A scan calls each plug-in's tovInitialize before it records the plug-in. Inside it the
    /// calling thread holds the server's lock (calls on this server from there go through), the
    /// scanned folder is the current directory, and the plug-ins loaded before it, by this scan
    /// or earlier, are recorded and initialised; the plug-in itself is not yet: GetLoadedPlugins
    /// does not count it and it has no index. It is recorded under the next index when its
    /// tovInitialize returns, whatever it answered. (LoadPlugin records first: there its
    /// tovInitialize finds it at GetLoadedPlugins() - 1.)
    std::int32_t LoadAllPlugins(const std::string& strDirectory, const std::string& strPattern,
                                const tvcPluginArgs* pArgs) override;
    /// strPath names the file itself, absolute or relative to the current directory; a name
    /// without "/" names a file in the current directory, never a search of the system's
    /// library path ("libz.so.1" is ./libz.so.1). Results: tveLoadResult.
    std::int32_t LoadPlugin(const std::string& strPath, const tvcPluginArgs* pArgs) override;
    bool UnloadPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs) override;
    void UnloadAllPlugins(const tvcPluginArgs* pArgs) override;
    bool RunPlugin(std::int32_t lIndex, const tvcPluginArgs* pArgs) override;
    std::int32_t RunAllPlugins(const tvcPluginArgs* pArgs) override;
    /// Unloads everything, empties the registry and scans strDirectory again, each step under the
    /// lock on its own, so another thread may use the server between them. A plug-in that thread
    /// loads before the registry is emptied is shut down (with pShutdownArgs) and released too.
    std::int32_t Refresh(const std::string& strDirectory, const std::string& strPattern,
                         const tvcPluginArgs* pShutdownArgs, const tvcPluginArgs* pInitArgs) override;

    /// The notes of the calling thread's most recent call on this server that loads, scans,
    /// runs, describes or unloads, in the order they were made: a load or a scan notes every
    /// file it considered, whatever became of it; the other calls note only an entry point that
    /// threw. Empty when that call had nothing to say, or when the thread's latest call was on
    /// another server. Another thread's calls never show here. Takes no lock.
    std::vector<tvsPluginNote> GetLastReport() const;
    /// The reason of the last note of GetLastReport that is refused or failed; empty when none.
    std::string GetLastReason() const;

    /// Strict mode, off unless set here or by the environment variable TOV_STRICT_PLUGINS=1 (which
    /// turns it on for every server, whatever the program set): a file is loaded only when it and
    /// its folder are owned by root or by this process's user and writable by nobody else, the
    /// rule sudo applies to its plug-ins. Refusals say which of the two broke the rule. On Windows
    /// the setting changes nothing. Takes the server's lock.
    void SetStrictPlugins(bool bStrict);
    /// Whether the strict rule applies to this server (set here or by the environment).
    bool IsStrictPlugins();
    /// Plug-ins that carry their own C++ run time or unwinder (linked with -static-libstdc++ or
    /// -static-libgcc), refused unless allowed here or by the environment variable
    /// TOV_STATIC_RUNTIMES=1: where exceptions unwind with DWARF tables (Linux, 32-bit Windows)
    /// an exception or a standard-library object that crosses between such a module and the
    /// host meets two copies of the run time, which can abort the host, depending on which
    /// module threw first. Allow it only for modules that let no exception out. Takes the
    /// server's lock.
    void SetStaticRunTimes(bool bAllow);
    /// Whether this server admits static run times (set here or by the environment).
    bool IsStaticRunTimes();

    /// The keys whose signatures this server trusts: each of vecPaths a PEM public key file
    /// ("openssl pkey -pubout"), a PEM certificate (its validity bounds its key's), or a folder
    /// whose files ending ".pem" are such files. Read now, once; replaces the keys set before,
    /// and, until set, the server trusts the keys of TOV_TRUSTED_KEYS (paths separated as in
    /// PATH). false, with pstrReason, when a path gave no key; the keys that could be read are
    /// trusted all the same, and the unreadable ones are named in the reason of every file
    /// whose signer is not found. Takes the server's lock.
    bool SetTrustedKeys(const std::vector<std::string>& vecPaths, std::string* pstrReason = nullptr);
    /// What the load gate does with signatures (tveSignaturePolicy.h): off by default, or as the
    /// environment variable TOV_SIGNED_PLUGINS says ("off", "warn", "require"; any other word
    /// counts as require) until set here. Checked before anything of a module is mapped,
    /// through the file the gate holds open; require refuses a module that is unsigned, signed
    /// by a key not trusted (or a certificate out of date), damaged or changed after signing,
    /// and one written in place between its check and its loading. warn loads them, and the
    /// report's note says who signed the module or why nobody trusted did. A file checked
    /// before in this process whose identity, size and change time are unchanged is not hashed
    /// again. Takes the server's lock.
    void SetSignaturePolicy(tveSignaturePolicy ePolicy);
    /// The policy in effect for this server (set here or by the environment).
    tveSignaturePolicy GetSignaturePolicy();

private:
    class tvcCallDepth;
    friend class tvcCallDepth;
    /// The library's journal and watcher load through the one load path (tvcServerAccess.h).
    friend class tvcServerAccess;

    /// Whether a load records the module before or after its tovInitialize: the one difference
    /// between loading one file and a scan.
    enum eLoadOrder {
        /// LoadPlugin: recorded first, then initialised; a module without tovInitialize is
        /// loaded and kept (tvrNotPlugin), so that it can be unloaded by its index.
        kRecordThenInitialize,
        /// LoadAllPlugins: initialised first, recorded after whatever it answered; a module
        /// without tovInitialize is never recorded, and not even loaded when its file shows it.
        kInitializeThenRecord
    };
    /// The one load path: asks the load gate about strFile, opens it, calls its tovInitialize
    /// with pArgs (never null) and records it in eOrder, noting the verdict. A tveLoadResult.
    std::int32_t LoadModule(const std::string& strFile, const tvcPluginArgs* pArgs, eLoadOrder eOrder);
    /// Records the opened plugin of strFile and calls its tovInitialize, in the order bRecordFirst
    /// says, noting the verdict (strRemark: what the gate adds). A tveLoadResult; lIndex is the
    /// plug-in's index then, or -1 when it was not recorded.
    std::int32_t Initialize(const std::string& strFile, tvsPlugin&& plugin, const tvcPluginArgs* pArgs,
                            bool bRecordFirst, const std::string& strRemark, std::int32_t& lIndex);
    /// The file of plug-in lIndex while it is still the module hModule, else empty.
    std::string FileOf(std::int32_t lIndex, const void* hModule);
    /// Calls plug-in lIndex's tovGetInfo and saves a copy of the answer unless one is saved;
    /// the saved record, or null when the plug-in unloaded itself while answering.
    const tvcPluginInfo* FetchAndSaveInfo(std::int32_t lIndex);
    /// Releases a module now, or once the outermost entry-point call has returned.
    void ReleaseModule(void* hModule);
    void ReleaseDeferredModules();

    std::vector<void*> m_vecDeferredReleases; ///< modules to release when its outermost call returns
    bool m_bStrictPlugins = false;            ///< SetStrictPlugins
    bool m_bStaticRunTimes = false;           ///< SetStaticRunTimes
    std::int32_t m_lSignaturePolicy = -1;     ///< SetSignaturePolicy; -1: the environment's
    std::shared_ptr<const Sign::tvcKeyRing> m_pTrustedKeys; ///< SetTrustedKeys; null: the environment's
};

} // namespace TOV

#endif
