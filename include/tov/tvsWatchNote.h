/// \file
/// tvsWatchNote: what a plug-in folder watcher did about one changed file, in words.
///
/// Which of the four records that say what became of a file to read: tvsPluginNote.h.
#ifndef TOV_TVSWATCHNOTE_H
#define TOV_TVSWATCHNOTE_H

#include <cstdint>
#include <string>

namespace TOV {

/// What happened to the file in the folder.
enum tveWatchEvent : std::int32_t {
    tvwAdded = 0,   ///< a matching file appeared that had no plug-in loaded
    tvwChanged = 1, ///< the file of a loaded plug-in was replaced or rewritten
    tvwRemoved = 2  ///< the file of a loaded plug-in is gone
};

/// What the watcher made of it.
enum tveWatchOutcome : std::int32_t {
    tvoLoaded = 0,   ///< the file's (new) build is loaded and its tovInitialize answered true
    tvoDeclined = 1, ///< the new build is recorded, but its tovInitialize answered false (or threw)
    tvoKeptOld = 2,  ///< the new build was refused or declined: the old build stays loaded, unchanged
    tvoRefused = 3,  ///< the file was not loaded (the reason says why) and no build of it is loaded now
    tvoUnloaded = 4, ///< the file is gone: its plug-in was shut down and released
    /// Only for a catalog's watch, which loads a file only when it is acquired: the file
    /// appeared, changed or went, and nothing of it is loaded (the catalog describes it again).
    tvoNotLoaded = 5
};

/// One applied change. Indices follow the server's rule: removing plug-in i moves every plug-in
/// above i down by one; a newly loaded build is always recorded last.
struct tvsWatchNote {
    std::string strFile;                   ///< the file in the watched folder (folder and name)
    tveWatchEvent eEvent = tvwAdded;       ///< what happened to the file
    tveWatchOutcome eOutcome = tvoRefused; ///< what the watcher made of it
    std::string strReason; ///< a sentence for a person; empty when there is nothing to explain
    /// The index that this change took out of the server, -1 for none: the old build of a
    /// changed file that was replaced, or the plug-in of a removed file. Every plug-in above it
    /// moved down by one.
    std::int32_t lRemovedIndex = -1;
    /// The file's plug-in after the change, -1 for none: a new build's index (the last one), or
    /// the old build's index when it was kept.
    std::int32_t lIndex = -1;
};

/// "added", "changed" or "removed".
inline const char* WatchEventText(tveWatchEvent eEvent)
{
    switch (eEvent) {
    case tvwAdded:
        return "added";
    case tvwChanged:
        return "changed";
    case tvwRemoved:
        return "removed";
    }
    return "unknown";
}

/// "loaded", "declined", "kept old", "refused", "unloaded" or "not loaded".
inline const char* WatchOutcomeText(tveWatchOutcome eOutcome)
{
    switch (eOutcome) {
    case tvoLoaded:
        return "loaded";
    case tvoDeclined:
        return "declined";
    case tvoKeptOld:
        return "kept old";
    case tvoRefused:
        return "refused";
    case tvoUnloaded:
        return "unloaded";
    case tvoNotLoaded:
        return "not loaded";
    }
    return "unknown";
}

} // namespace TOV

#endif
