/// \file
/// tvsPluginNote: what the server found out about one file or one entry-point call, in words.
///
/// Four records say what became of a file, each as far as its path went; read the one of the
/// call you made. Every path asks the same gate first, so where two of them get equally far
/// they give the same verdict and the same reason, word for word:
/// - tvsPluginDescription (DescribePlugin, DescribePlugins): what the file's bytes and build note
///   say, without loading it; refused and not a plug-in are final, described means not loaded.
/// - tvsPluginNote (the server's and the journal's GetLastReport): what a load in this process
///   made of it: refused, not a plug-in, declined, failed (an entry point threw) or loaded.
/// - tvsProbeResult (tvcPluginProbe): the same load made in a child process, or what became of
///   the child (crashed, hung, exited, ...).
/// - tvsWatchNote (tvcPluginWatcher): what a watcher did about a change to the file; its reason
///   is the load's note, and it says which build stayed.
#ifndef TOV_TVSPLUGINNOTE_H
#define TOV_TVSPLUGINNOTE_H

#include <cstdint>
#include <string>

namespace TOV {

/// What became of a file or a call.
enum tveVerdict : std::int32_t {
    tvvLoaded = 0,    ///< loaded, recorded, and tovInitialize answered true
    tvvDeclined = 1,  ///< loaded and recorded, but tovInitialize answered false
    tvvNotPlugin = 2, ///< exports no tovInitialize: a scan skips it unloaded, LoadPlugin keeps it (-1)
    tvvRefused = 3,   ///< not loaded at all; the reason says why
    tvvFailed = 4     ///< an entry point threw; the call counted as failed
};

/// One file or call the server reported on: which file, what became of it, and why.
struct tvsPluginNote {
    std::string strFile;              ///< the file as the library opened it (a scan gives folder and name)
    tveVerdict eVerdict = tvvRefused; ///< what became of it
    std::string strReason;            ///< a sentence for a person; empty when there is nothing to explain
    std::int32_t lIndex = -1;         ///< the plug-in's index when it was recorded, else -1
};

/// "loaded", "declined", "not a plug-in", "refused" or "failed".
inline const char* VerdictText(tveVerdict eVerdict)
{
    switch (eVerdict) {
    case tvvLoaded:
        return "loaded";
    case tvvDeclined:
        return "declined";
    case tvvNotPlugin:
        return "not a plug-in";
    case tvvRefused:
        return "refused";
    case tvvFailed:
        return "failed";
    }
    return "unknown";
}

} // namespace TOV

#endif
