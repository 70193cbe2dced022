/// \file
/// The four entry points of a plug-in module and the plain function types the server calls.
#ifndef TOV_TOVENTRYPOINTS_H
#define TOV_TOVENTRYPOINTS_H

#include <tov/tvcPluginArgs.h>
#include <tov/tvcPluginInfo.h>

extern "C" {

/// The contract of the four entry points, as the server calls them:
///
/// - Every call comes from a host thread inside a server operation and holds that server's
///   lock, so the plug-ins of one server never run at the same time. The lock is recursive:
///   an entry point may call its own server from the same thread (even to unload itself; the
///   module is released once the outermost entry-point call has returned). It must never make
///   another thread call that server and wait for it: that thread waits for the lock this
///   call holds, and both wait for good.
/// - The argument list is never null (the server's own empty list stands in when the host gave
///   none). The list and everything it points to belong to the host and are lent for this one
///   call: read them, write only into the buffers the host meant for it, keep no pointer into
///   them after returning, and hand back nothing the host would have to free.
/// - An exception that leaves an entry point stops at the server and costs the call (false, the
///   empty record, done; the reason is in the server's report). Do not throw on purpose.
/// - Any of the four may be missing: no tovInitialize means the file is not a plug-in (a scan
///   skips it, LoadPlugin keeps it with -1); no tovGetInfo gives the empty record; no tovRun
///   makes every run false; no tovShutdown is not missed.
/// - Leave nothing running behind. Right after tovShutdown returns the module is unmapped, and
///   whatever still points into its code then jumps into memory that is gone and kills the
///   host: before it returns, tovShutdown must stop and join every thread the plug-in started,
///   and remove every handler and callback it installed (atexit, on_exit and at_quick_exit
///   handlers, signal handlers, pthread_atfork handlers, thread-local destructors of threads it
///   does not own, callbacks given to the host or to other libraries). A plug-in without
///   tovShutdown must start and install none of these.
/// - A thread of the plug-in's own may unload its plug-in (UnloadPlugin, UnloadAllPlugins,
///   Refresh, or destroying the server, called directly from the module's code): the plug-in is
///   shut down (tovShutdown then runs on that thread and must not wait for it) and forgotten,
///   but its module stays mapped for the rest of the process, because the call returns into its
///   code and nothing tells when the thread has left it. Loading the file again then finds that
///   module with its static state as it was.
/// - One file is one module, whatever name it is loaded under: the same path twice, a hard link
///   or a symbolic link to it. The loader maps it once; every load gets an index of its own and
///   its own tovInitialize and tovShutdown calls, but all of them share the module's static
///   state and its information object, and the module is unmapped only when the last of them is
///   unloaded. So tovShutdown must undo what its own tovInitialize started and must not assume
///   the module is going away: count the initialisations when something is process-wide, and
///   stop it when the count comes back to zero.

/// The module's own information object. Called for every record fetch, at any time while the
/// module is loaded, before tovInitialize and after tovShutdown too; the record must be
/// complete from loading on. Takes no argument list. Must return the same object every time
/// and keep it valid while the module is loaded; the server copies it at once and never
/// changes or frees it. A null answer counts as the empty record.
typedef TOV::tvcPluginInfo* (*tovGetInfoFunc)();
/// Called once, right after loading, with the host's list (LoadPlugin, LoadAllPlugins, Refresh).
/// true: the plug-in is ready (LoadPlugin gives 1); false: it declined (LoadPlugin gives 0).
/// The plug-in is recorded either way, and later shut down.
typedef bool (*tovInitializeFunc)(const TOV::tvcPluginArgs* pArgs);
/// Called for every RunPlugin (and RunAllPlugins); the result is RunPlugin's. By the text
/// convention, argument 0 is the input text and argument 1 a zero-filled buffer of
/// strlen(input) + 1 bytes for the zero-terminated result.
typedef bool (*tovRunFunc)(const TOV::tvcPluginArgs* pArgs);
/// Called once, right before the module is released (UnloadPlugin, UnloadAllPlugins, Refresh,
/// the server's destructor); also after a declining tovInitialize. The result is never read.
/// Must leave no thread, handler or callback of the plug-in behind (see above).
typedef bool (*tovShutdownFunc)(const TOV::tvcPluginArgs* pArgs);

} // extern "C"

namespace TOV {

/// The names the server looks up in every module it loads.
///@{
constexpr char tovGetInfoName[] = "tovGetInfo";
constexpr char tovInitializeName[] = "tovInitialize";
constexpr char tovRunName[] = "tovRun";
constexpr char tovShutdownName[] = "tovShutdown";
///@}

/// One entry point: its name, and the bit that stands for it in a set of entry points (those a
/// module file exports, as the inspection before loading finds them).
struct tvsEntryPoint {
    const char* pszName; ///< the exported name the server looks up
    unsigned uBit;       ///< its bit in a set of entry points
};

/// Positions in g_aEntryPoints (x: an export of a module).
enum tveEntryPoint : int { tvxGetInfo = 0, tvxInitialize = 1, tvxRun = 2, tvxShutdown = 3 };
// The former names, which shared their prefix with tveProbeVerdict's values.
[[deprecated("use tvxGetInfo")]] constexpr tveEntryPoint tvpGetInfo = tvxGetInfo;          ///< tvxGetInfo
[[deprecated("use tvxInitialize")]] constexpr tveEntryPoint tvpInitialize = tvxInitialize; ///< tvxInitialize
[[deprecated("use tvxRun")]] constexpr tveEntryPoint tvpRun = tvxRun;                      ///< tvxRun
[[deprecated("use tvxShutdown")]] constexpr tveEntryPoint tvpShutdown = tvxShutdown;       ///< tvxShutdown

/// The four entry points, the one table that the server and the module checks read.
constexpr tvsEntryPoint g_aEntryPoints[4] = {
    {tovGetInfoName, 1u}, {tovInitializeName, 2u}, {tovRunName, 4u}, {tovShutdownName, 8u}};

} // namespace TOV

#endif
